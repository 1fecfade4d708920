// The languages block: the translations a package carries, which the stub
// picks from by the user's UI language, and the maker's own texts per
// language. It lies at configOffset + configLength under SFX_LANGUAGES
// (which needs SFX_OFFSETS_64, the flag that gives configLength) and ends
// at or before archiveOffset.
//
//   record (SFX_LANG_RECORD_SIZE bytes, little-endian)
//     0  u16  language count, 1 to SFX_LANG_MAX_LANGUAGES
//     2  u16  zero
//     4  u32  packed size: raw deflate data that follows the record
//     8  u32  unpacked size, at most SFX_LANG_MAX_UNPACKED
//   packed data, inflating to exactly `unpacked size` bytes, all of it
//   16-bit little-endian units:
//     per language
//       the Windows language identifier (LANGID) it serves
//       the widening of the main dialog and of the password dialog, in
//       1/SFX_LANG_SCALE_ONE (that value: none), that its texts need
//       its code ("de", "pt-BR"): 1 to SFX_LANG_CODE_MAX ASCII units, a zero
//       per text: its key, the text in UTF-16, a zero
//       SFX_LANG_END
//   The stub uses the chosen language's texts where they were inflated.
//
// A key below SFX_LANG_KEY_MAIN is a catalogue text's index; the keys
// from SFX_LANG_KEY_MAIN and SFX_LANG_KEY_PASSWORD are a dialog's control
// numbers (the password dialog's title being number 0); the keys from
// SFX_LANG_KEY_MAKER are the configuration texts a maker gave for this
// language (start message, caption, info text). SFX_LANG_FROM_MAKER in a
// key marks a text taken from the maker's file; the stub ignores the bit.
#pragma once

#include <stdint.h>

#include "format/package_format.h"

enum : uint32_t {
    SFX_LANG_RECORD_SIZE = 12,
    SFX_LANG_MAX_LANGUAGES = 64,
    SFX_LANG_MAX_UNPACKED = 256 * 1024,
    SFX_LANG_CODE_MAX = 15,
    SFX_LANG_KEY_MAIN = 0x1000,
    SFX_LANG_KEY_PASSWORD = 0x2000,
    SFX_LANG_KEY_MAKER = 0x3000,  // + SFX_TEXT_START_MESSAGE, SFX_TEXT_CAPTION or SFX_TEXT_INFO
    SFX_LANG_KEY_MASK = 0x7FFF,
    SFX_LANG_FROM_MAKER = 0x8000,
    SFX_LANG_SCALE_ONE = 1024,
    SFX_LANG_END = 0xFFFF,     // ends a language's texts
};

struct SfxLanguagesRecord {
    uint16_t count;
    uint32_t packedSize;
    uint32_t unpackedSize;
};

// Decodes the fixed record; false when a size is out of bounds: the
// unpacked data over its limit, the packed data over it or past `room`,
// the bytes from the record up to archiveOffset. A count beyond the
// languages the data holds is found when they are read.
inline bool decodeLanguagesRecord(const unsigned char* p, uint32_t room, SfxLanguagesRecord* r) {
    r->count = readLe16(p);
    r->packedSize = readLe32(p + 4);
    r->unpackedSize = readLe32(p + 8);
    return r->unpackedSize <= SFX_LANG_MAX_UNPACKED && r->packedSize <= SFX_LANG_MAX_UNPACKED &&
           room >= SFX_LANG_RECORD_SIZE && r->packedSize <= room - SFX_LANG_RECORD_SIZE;
}

inline void encodeLanguagesRecord(const SfxLanguagesRecord& r, unsigned char* p) {
    writeLe16(p, r.count);
    writeLe16(p + 2, 0);
    writeLe32(p + 4, r.packedSize);
    writeLe32(p + 8, r.unpackedSize);
}

// One language of the unpacked data, positions in units.
struct SfxLanguage {
    uint16_t langId;
    uint32_t widening;  // where its two widenings are
    uint32_t code;   // where its code starts
    uint32_t texts;  // where its first text's key starts
    uint32_t end;    // where the next language starts
};

// The position after the zero that ends the text at `at` of `units` units,
// or 0 when no zero comes before the end.
inline uint32_t sfxTextEnd(const unsigned char* data, uint32_t units, uint32_t at) {
    for (; at < units; ++at)
        if (!readLe16(data + 2 * at)) return at + 1;
    return 0;
}

// Reads the language at unit `at` of `units`, every text of it checked to
// end inside; false when one does not.
inline bool sfxReadLanguage(const unsigned char* data, uint32_t units, uint32_t at, SfxLanguage* l) {
    if (at >= units || units - at < 3) return false;
    l->langId = readLe16(data + 2 * at);
    l->widening = at + 1;
    l->code = at + 3;
    uint32_t p = sfxTextEnd(data, units, l->code);
    if (!p || p - l->code < 2 || p - l->code > SFX_LANG_CODE_MAX + 1) return false;
    l->texts = p;
    for (;;) {
        if (p >= units) return false;
        if (readLe16(data + 2 * p) == SFX_LANG_END) break;
        p = sfxTextEnd(data, units, p + 1);
        if (!p) return false;
    }
    l->end = p + 1;
    return true;
}
