// The package format, as the stub reads it and kestra-pack writes it: the
// 60-byte header record inside the stub's initialised data, its flag bits,
// the configuration texts between the stub and the archive, and the stretch
// of the file that the stub CRC covers.
//
// Two layouts exist. Under SFX_OFFSETS_64 (what kestra-pack writes) the
// package's last PE section holds only the configuration block, padded with
// zeros so that the archive starts on a SFX_ARCHIVE_ALIGNMENT boundary; the
// archive follows the image in the file, is never mapped and may run to any
// size. Without the flag (packages of earlier packagers) the last section
// holds the block and the archive, and every offset fits 32 bits.
//
// Both sides include this file and nothing else defines these values. It
// uses no Win32 declarations and no library code: constants, plain records
// and small inline functions that decode byte by byte, little-endian.
#pragma once

#include <stdint.h>

// Little-endian field access, used for every binary record.
inline uint16_t readLe16(const unsigned char* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t readLe32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void writeLe16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void writeLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

// Layout of the header record; offsets from its first byte. The bytes from
// SFX_OFF_UNREAD to SFX_OFF_COMPLETE, from SFX_OFF_VERSION to
// SFX_OFF_CODE_PAGE and the last two are never read by the stub (they still
// count in the stub CRC); neither are the high halves and the block length
// without SFX_OFFSETS_64, where earlier packagers wrote zeros.
enum : unsigned {
    SFX_HEADER_SIZE = 60,
    SFX_MAGIC_SIZE = 8,  // the magic opens the record
    SFX_OFF_STUB_CRC = 8,
    SFX_OFF_ARCHIVE = 12,
    SFX_OFF_CONFIG = 16,
    SFX_OFF_END_RECORD = 20,
    SFX_OFF_TOTAL_SIZE = 24,
    SFX_OFF_FLAGS = 28,
    SFX_OFF_END_RECORD_HIGH = 32,  // under SFX_OFFSETS_64: bits 32-63 of endRecordOffset
    SFX_OFF_TOTAL_SIZE_HIGH = 36,  // and of totalSize
    SFX_OFF_UNREAD = 40,
    SFX_OFF_COMPLETE = 42,
    SFX_OFF_VERSION = 44,
    SFX_OFF_CODE_PAGE = 48,      // the configuration texts' code page (0: the machine's ANSI code page)
    SFX_OFF_CONFIG_LENGTH = 50,  // under SFX_OFFSETS_64: the texts' length in bytes, zeros included
    SFX_OFF_ENTRY_POINT = 54,
};

// What a finished package carries in `complete` (0 marks an unfinished
// one) and at SFX_OFF_VERSION: SFX_HEADER_VERSION_LARGE under
// SFX_OFFSETS_64. A stub that reads SFX_OFFSETS_64 carries
// SFX_HEADER_VERSION_LARGE at SFX_OFF_VERSION of its own header record
// already; earlier stubs have zeros there, and kestra-pack refuses them.
enum : uint32_t {
    SFX_COMPLETE_MARK = 0xFFFF,
    SFX_HEADER_VERSION = 8,
    SFX_HEADER_VERSION_LARGE = 9,
    // Where the archive starts under SFX_OFFSETS_64: a sector boundary.
    SFX_ARCHIVE_ALIGNMENT = 512,
};

// The magic: the stub finds its header record in its own file by these
// bytes, and they must occur exactly once before the archive. The stub keeps
// them only as the first bytes of its header record, never as a second
// array; use the elements one by one to initialise that record.
inline constexpr unsigned char SFX_MAGIC[SFX_MAGIC_SIZE] = {'Q', 'R', 'B', 0x01, 's', 'f', 'x', 0x02};

// Flag bits of the header's `flags`. Every other bit means nothing to the
// stub.
enum : uint32_t {
    SFX_DEFAULT_OVERWRITE = 0x2,
    SFX_CUSTOM_CAPTION = 0x10,
    SFX_HAS_ENCRYPTED = 0x100,
    SFX_AUTO = 0x200,
    SFX_CRC_SKIPS_PE_HEADERS = 0x800,
    SFX_SPANNED = 0x1000,
    SFX_SPAN_EXE_PARTS = 0x8000,
    SFX_INSTALL_VERB = 0x20000,
    SFX_SETUP_TITLE = 0x40000,
    SFX_START_ASK = 0x80000,
    SFX_START_OKCANCEL = 0x100000,
    // Unzip into a fresh temporary folder, run the command from there, wait
    // for it and everything it starts, pass its exit code on, remove the folder.
    SFX_TEMP_RUN = 0x200000,
    // The archive follows the image; the header carries the high halves
    // and the configuration texts' length (see the layouts above).
    SFX_OFFSETS_64 = 0x400000,
    // A languages block follows the configuration texts, at configOffset +
    // configLength (format/languages.h); only together with SFX_OFFSETS_64.
    SFX_LANGUAGES = 0x800000,
};

// Every flag bit with its name, in bit order; `kestra-pack inspect` prints
// these names. A new flag goes into the enumeration and into this table.
struct SfxFlagName {
    uint32_t bit;
    const char* name;
};
#define SFX_FLAG_ENTRY(flag) {flag, #flag}
inline constexpr SfxFlagName SFX_FLAG_NAMES[] = {
    SFX_FLAG_ENTRY(SFX_DEFAULT_OVERWRITE), SFX_FLAG_ENTRY(SFX_CUSTOM_CAPTION),
    SFX_FLAG_ENTRY(SFX_HAS_ENCRYPTED),     SFX_FLAG_ENTRY(SFX_AUTO),
    SFX_FLAG_ENTRY(SFX_CRC_SKIPS_PE_HEADERS), SFX_FLAG_ENTRY(SFX_SPANNED),
    SFX_FLAG_ENTRY(SFX_SPAN_EXE_PARTS),    SFX_FLAG_ENTRY(SFX_INSTALL_VERB),
    SFX_FLAG_ENTRY(SFX_SETUP_TITLE),       SFX_FLAG_ENTRY(SFX_START_ASK),
    SFX_FLAG_ENTRY(SFX_START_OKCANCEL),    SFX_FLAG_ENTRY(SFX_TEMP_RUN),
    SFX_FLAG_ENTRY(SFX_OFFSETS_64),        SFX_FLAG_ENTRY(SFX_LANGUAGES),
};
#undef SFX_FLAG_ENTRY
inline constexpr unsigned SFX_FLAG_COUNT = sizeof SFX_FLAG_NAMES / sizeof SFX_FLAG_NAMES[0];

constexpr uint32_t sfxKnownFlags() {
    uint32_t all = 0;
    for (const SfxFlagName& f : SFX_FLAG_NAMES) all |= f.bit;
    return all;
}
inline constexpr uint32_t SFX_KNOWN_FLAGS = sfxKnownFlags();

// The header record's fields that the stub reads. The archive and the
// configuration block lie inside the first 4 GiB in either layout: only the
// end record's offset and the total size take 64 bits.
struct SfxHeader {
    uint32_t stubCrc;
    uint32_t archiveOffset;
    uint32_t configOffset;
    uint64_t endRecordOffset;
    uint64_t totalSize;
    uint32_t flags;
    uint16_t complete;
    uint16_t codePage;  // written by the packager after the other fields
    uint32_t configLength;  // without SFX_OFFSETS_64: archiveOffset - configOffset, as before
    uint32_t entryPoint;
};

// Decodes the fields from a record of SFX_HEADER_SIZE bytes. Without
// SFX_OFFSETS_64 the high halves and the block length are not read, so a
// package of an earlier packager decodes exactly as it always did.
inline void decodeSfxHeader(const unsigned char* record, SfxHeader* h) {
    h->stubCrc = readLe32(record + SFX_OFF_STUB_CRC);
    h->archiveOffset = readLe32(record + SFX_OFF_ARCHIVE);
    h->configOffset = readLe32(record + SFX_OFF_CONFIG);
    h->endRecordOffset = readLe32(record + SFX_OFF_END_RECORD);
    h->totalSize = readLe32(record + SFX_OFF_TOTAL_SIZE);
    h->flags = readLe32(record + SFX_OFF_FLAGS);
    h->complete = readLe16(record + SFX_OFF_COMPLETE);
    h->codePage = readLe16(record + SFX_OFF_CODE_PAGE);
    h->entryPoint = readLe32(record + SFX_OFF_ENTRY_POINT);
    if (h->flags & SFX_OFFSETS_64) {
        h->endRecordOffset |= (uint64_t)readLe32(record + SFX_OFF_END_RECORD_HIGH) << 32;
        h->totalSize |= (uint64_t)readLe32(record + SFX_OFF_TOTAL_SIZE_HIGH) << 32;
        h->configLength = readLe32(record + SFX_OFF_CONFIG_LENGTH);
    } else {
        h->configLength = h->archiveOffset - h->configOffset;
    }
}

// Writes every byte of a record after the magic: the fields, the version,
// and zeros in the bytes the stub does not read. The high halves and the
// block length are written only under SFX_OFFSETS_64.
inline void encodeSfxHeader(const SfxHeader& h, unsigned char* record) {
    for (unsigned i = SFX_MAGIC_SIZE; i < SFX_HEADER_SIZE; ++i) record[i] = 0;
    const bool large = (h.flags & SFX_OFFSETS_64) != 0;
    writeLe32(record + SFX_OFF_STUB_CRC, h.stubCrc);
    writeLe32(record + SFX_OFF_ARCHIVE, h.archiveOffset);
    writeLe32(record + SFX_OFF_CONFIG, h.configOffset);
    writeLe32(record + SFX_OFF_END_RECORD, (uint32_t)h.endRecordOffset);
    writeLe32(record + SFX_OFF_TOTAL_SIZE, (uint32_t)h.totalSize);
    writeLe32(record + SFX_OFF_FLAGS, h.flags);
    writeLe16(record + SFX_OFF_COMPLETE, h.complete);
    writeLe32(record + SFX_OFF_VERSION, large ? SFX_HEADER_VERSION_LARGE : SFX_HEADER_VERSION);
    writeLe32(record + SFX_OFF_ENTRY_POINT, h.entryPoint);
    if (large) {
        writeLe32(record + SFX_OFF_END_RECORD_HIGH, (uint32_t)(h.endRecordOffset >> 32));
        writeLe32(record + SFX_OFF_TOTAL_SIZE_HIGH, (uint32_t)(h.totalSize >> 32));
        writeLe32(record + SFX_OFF_CONFIG_LENGTH, h.configLength);
    }
}

// The configuration block: five zero-terminated texts, or seven when a
// command to run follows, one after another from configOffset, configLength
// bytes (up to archiveOffset without SFX_OFFSETS_64).
enum : unsigned {
    SFX_TEXT_FOLDER = 0,         // default target folder; empty for none
    SFX_TEXT_UNUSED = 1,         // written empty, stepped over by the stub
    SFX_TEXT_START_MESSAGE = 2,  // empty for none
    SFX_TEXT_CAPTION = 3,        // used only under SFX_CUSTOM_CAPTION
    SFX_TEXT_INFO = 4,           // shown for "-info"
    SFX_TEXT_COMMAND = 5,        // the post-extraction command
    SFX_TEXT_ARGUMENTS = 6,      // and its arguments
    SFX_TEXTS_SHORT = 5,         // texts in a block without a command
    SFX_TEXTS_LONG = 7,          // texts in a block with one
};
// Each text's limit in characters, without its terminating zero.
inline constexpr unsigned SFX_TEXT_LIMITS[SFX_TEXTS_LONG] = {260, 103, 513, 64, 511, 256, 256};
// How kestra-pack names each text.
inline constexpr const char* SFX_TEXT_LABELS[SFX_TEXTS_LONG] = {
    "default folder", "unused text", "start message", "caption", "info text", "command", "command arguments",
};
// The whole block's limit in bytes, zeros included: five texts, or five
// texts and the two of the command.
enum : unsigned {
    SFX_BLOCK_LIMIT_SHORT = 1256,
    SFX_BLOCK_LIMIT_LONG =
        SFX_BLOCK_LIMIT_SHORT + SFX_TEXT_LIMITS[SFX_TEXT_COMMAND] + 1 + SFX_TEXT_LIMITS[SFX_TEXT_ARGUMENTS] + 1,
};

// What splitting a block finds.
enum ConfigVerdict : unsigned {
    CONFIG_OK = 0,
    CONFIG_UNTERMINATED,    // the last text has no terminating zero
    CONFIG_TEXT_COUNT,      // neither five texts nor seven
    CONFIG_TEXT_TOO_LONG,   // text number `count` is over its limit
    CONFIG_BLOCK_TOO_LONG,  // the texts together are over the block's limit
};

// Splits a block of `length` bytes into its texts: `texts` gets where each
// starts and `count` how many there are, up to the first fault.
inline ConfigVerdict splitConfigBlock(const char* block, uint32_t length, const char* texts[SFX_TEXTS_LONG],
                                      unsigned* count) {
    *count = 0;
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (block[i]) continue;
        if (*count == SFX_TEXTS_LONG) return CONFIG_TEXT_COUNT;
        if (i - start > SFX_TEXT_LIMITS[*count]) return CONFIG_TEXT_TOO_LONG;
        texts[(*count)++] = block + start;
        start = i + 1;
    }
    if (start != length) return CONFIG_UNTERMINATED;
    if (*count != SFX_TEXTS_SHORT && *count != SFX_TEXTS_LONG) return CONFIG_TEXT_COUNT;
    if (length > (*count == SFX_TEXTS_SHORT ? SFX_BLOCK_LIMIT_SHORT : SFX_BLOCK_LIMIT_LONG))
        return CONFIG_BLOCK_TOO_LONG;
    return CONFIG_OK;
}

// The PE layout the stub relies on: the DOS header's offset of the NT
// headers (e_lfanew), and NT headers of a fixed length (signature, file
// header, 224-byte optional header) whose AddressOfEntryPoint must equal
// the header's entryPoint.
enum : unsigned {
    SFX_PE_DOS_HEADER_SIZE = 64,
    SFX_PE_LFANEW_OFFSET = 60,
    SFX_PE_NT_HEADERS_SIZE = 248,
    SFX_PE_ENTRY_POINT_OFFSET = 40,  // inside the NT headers
};

// The stretch of a package that the stub CRC covers: [start, end). It runs
// up to archiveOffset, from the file's first byte, or under
// SFX_CRC_SKIPS_PE_HEADERS from the section table on (e_lfanew plus the NT
// headers). The four bytes of the header's stubCrc count as zeros wherever
// they lie inside it. The CRC-32 itself is the standard one, computed by
// the caller.
struct SfxCrcStretch {
    uint32_t start;
    uint32_t end;
};

// `file` holds the package's first `available` bytes. False when the
// stretch cannot be formed from them: archiveOffset is 0 or beyond them,
// or, under the flag, the stretch before archiveOffset has no room for the
// DOS header or the section table would start beyond archiveOffset.
inline bool sfxCrcStretch(uint32_t flags, uint32_t archiveOffset, const unsigned char* file, uint32_t available,
                          SfxCrcStretch* stretch) {
    if (archiveOffset == 0 || archiveOffset > available) return false;
    uint32_t start = 0;
    if (flags & SFX_CRC_SKIPS_PE_HEADERS) {
        if (archiveOffset < SFX_PE_DOS_HEADER_SIZE) return false;
        uint32_t lfanew = readLe32(file + SFX_PE_LFANEW_OFFSET);
        if (lfanew > archiveOffset || archiveOffset - lfanew < SFX_PE_NT_HEADERS_SIZE) return false;
        start = lfanew + SFX_PE_NT_HEADERS_SIZE;
    }
    stretch->start = start;
    stretch->end = archiveOffset;
    return true;
}
