/*
 * Builds and reads back the compressed block of translated texts that a package's stub shows.
 * `languagesBlock` gathers built-in translations and maker-supplied texts files, checks each
 * text's key, its placeholders against English and its length limit, and appends any language a
 * texts file names. It then writes every language as little-endian 16-bit units, raw-deflates them
 * and prefixes an encoded record. `readLanguagesBlock` undoes this for inspection. The key tables
 * and lookups here are shared by both directions.
 */
#include "builder/languages.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "builder/code_pages.h"
#include "builder/texts_file.h"
#include "format/languages.h"
#include "resources/generator/text_lines.h"
#include "resources/resource_numbers.h"

namespace kpack {

namespace {

// The configuration texts a maker may give per language.
struct MakerKey {
    const char* name;
    unsigned text;
};
// Maker texts are stored after SFX_LANG_KEY_MAKER, so `languageKey` adds that base to each entry's
// text index.
constexpr MakerKey MAKER_KEYS[] = {
    {"START_MESSAGE", SFX_TEXT_START_MESSAGE}, {"CAPTION", SFX_TEXT_CAPTION}, {"INFO", SFX_TEXT_INFO}};

struct ControlKey {
    const char* name;
    unsigned key;
};
// The # stringizes the control name, so an X-macro entry for OK becomes "MAIN_DIALOG.OK" at
// SFX_LANG_KEY_MAIN plus its number.
#define MAIN_CONTROL_KEY(name, number) {"MAIN_DIALOG." #name, SFX_LANG_KEY_MAIN + number},
#define PASSWORD_CONTROL_KEY(name, number) {"PASSWORD_DIALOG." #name, SFX_LANG_KEY_PASSWORD + number},
// The dialog X-macros expand into one entry per control. The password dialog's title takes the
// bare SFX_LANG_KEY_PASSWORD with no offset.
constexpr ControlKey CONTROL_KEYS[] = {
    MAIN_DIALOG_CONTROLS(MAIN_CONTROL_KEY) PASSWORD_DIALOG_CONTROLS(PASSWORD_CONTROL_KEY){
        "PASSWORD_DIALOG.TITLE", SFX_LANG_KEY_PASSWORD}};
#undef MAIN_CONTROL_KEY
#undef PASSWORD_CONTROL_KEY

// Windows' primary language identifiers, and the regions a code may name.
struct LanguageCode {
    const char* code;
    uint16_t id;
};
// Bare codes give only the primary identifier in the low ten bits. Region codes give a full
// identifier with the sublanguage above those bits, as in 0x0416 = 0x16 | 1 << 10. Some codes
// share an identifier, such as nb and no, or zh-CN and zh-Hans.
constexpr LanguageCode LANGUAGE_IDS[] = {
    {"ar", 0x01},     {"bg", 0x02},     {"ca", 0x03},     {"cs", 0x05},     {"da", 0x06},     {"de", 0x07},
    {"el", 0x08},     {"en", 0x09},     {"es", 0x0A},     {"fi", 0x0B},     {"fr", 0x0C},     {"he", 0x0D},
    {"hu", 0x0E},     {"is", 0x0F},     {"it", 0x10},     {"ja", 0x11},     {"ko", 0x12},     {"nl", 0x13},
    {"nb", 0x14},     {"no", 0x14},     {"pl", 0x15},     {"pt", 0x16},     {"ro", 0x18},     {"ru", 0x19},
    {"hr", 0x1A},     {"sk", 0x1B},     {"sq", 0x1C},     {"sv", 0x1D},     {"th", 0x1E},     {"tr", 0x1F},
    {"ur", 0x20},     {"id", 0x21},     {"uk", 0x22},     {"be", 0x23},     {"sl", 0x24},     {"et", 0x25},
    {"lv", 0x26},     {"lt", 0x27},     {"fa", 0x29},     {"vi", 0x2A},     {"hy", 0x2B},     {"eu", 0x2D},
    {"mk", 0x2F},     {"af", 0x36},     {"ka", 0x37},     {"hi", 0x39},     {"ms", 0x3E},     {"kk", 0x3F},
    {"sw", 0x41},     {"gl", 0x56},     {"pt-BR", 0x0416}, {"pt-PT", 0x0816}, {"zh-CN", 0x0804},
    {"zh-Hans", 0x0804}, {"zh-TW", 0x0404}, {"zh-Hant", 0x0404}, {"en-US", 0x0409}, {"en-GB", 0x0809},
    {"es-ES", 0x0C0A}, {"es-MX", 0x080A}, {"fr-FR", 0x040C}, {"fr-CA", 0x0C0C}, {"de-DE", 0x0407},
    {"de-AT", 0x0C07}, {"de-CH", 0x0807}, {"nl-NL", 0x0413}, {"nl-BE", 0x0813},
};

// Lowers ASCII letters only. The cast to unsigned char keeps bytes above 0x7F from reaching
// tolower as negative values.
std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Compares codes case-insensitively, so "PT-br" finds "pt-BR". Returns null when there is no
// built-in translation.
const EmbeddedLanguage* embedded(const std::string& code) {
    for (size_t i = 0; i < EMBEDDED_LANGUAGE_COUNT; ++i)
        if (lower(EMBEDDED_LANGUAGES[i].code) == lower(code)) return &EMBEDDED_LANGUAGES[i];
    return nullptr;
}

// Parses a built-in translation as a texts file named after its code and returns the lines of its
// first section.
std::vector<TextLine> embeddedTexts(const EmbeddedLanguage& language) {
    return parseTextsFile(std::string(language.text, language.size), std::string(language.code) + ".txt", false,
                          language.code)
        .front()
        .lines;
}

// The conversions of a text in order, as the stub's formatter reads them:
// the letter after %, flags, width and "l".
std::string conversions(const std::string& text) {
    // Each % contributes one character, so "Copy %s, %5ld left" yields "sd", and "%%" yields "%".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // Step past the %, then skip digits and any l to reach the letter that decides the
        // conversion.
        ++i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == 'l')) ++i;
        // A % at the very end records '$', so a trailing % still differs from a text with no
        // placeholders.
        out += i < text.size() ? text[i] : '$';
    }
    return out;
}

// Counts UTF-8 lead bytes, and counts a 4-byte lead twice because it becomes a surrogate pair. For
// example, "é😀" gives 1 + 2 = 3 units.
size_t utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;
        if ((c & 0xF8) == 0xF0) ++units;  // a surrogate pair
    }
    return units;
}

// Negative window bits make a raw deflate stream with no zlib header, matching the raw inflate in
// `readLanguagesBlock`. The output is sized by deflateBound, so a single Z_FINISH call is expected
// to end the stream. Anything else throws after the compressor state is freed.
Bytes deflated(const Bytes& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("cannot start the compressor");
    Bytes out(deflateBound(&stream, (uLong)data.size()));
    stream.next_in = const_cast<uint8_t*>(data.data());
    stream.avail_in = (uInt)data.size();
    stream.next_out = out.data();
    stream.avail_out = (uInt)out.size();
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw Error("the compressor failed");
    return out;
}

// The lead byte decides the length. The mask 0x7F >> length keeps 5, 4 or 3 payload bits for 2-,
// 3- and 4-byte sequences. A sequence cut short by the end of the string uses only the bytes
// present.
std::vector<uint16_t> utf16Of(const std::string& utf8) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
        i += length;
        // Code points above the BMP become surrogates. For example, U+1F600 gives 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            out.push_back((uint16_t)(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back((uint16_t)(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back((uint16_t)code);
        }
    }
    return out;
}

// Texts sit in an ordered map, so they are written in ascending key order. The bool marks a text
// that came from a maker's texts file.
struct Language {
    std::string code;
    std::map<unsigned, std::pair<std::string, bool>> texts;  // key: text, from the maker
};

}  // namespace

unsigned textWidthEstimate(const std::string& utf8) {
    unsigned line = 0, widest = 0;
    for (uint16_t u : utf16Of(utf8)) {
        if (u == '\n') line = 0;
        else if (u != '&') line += u < 0x80 ? 9 : u < 0x1100 ? 10 : 20;
        widest = std::max(widest, line);
    }
    return (widest + 1) / 2;
}

// Walks the built-in dialog description (index 0 for "main", 1 otherwise) and returns a
// fixed-point widening factor, where SFX_LANG_SCALE_ONE means no change. Only "item" lines with
// seven fields, a positive cx and a text in `texts` count.
unsigned dialogWidening(const std::string& dialog, const std::map<unsigned, std::string>& texts) {
    const EmbeddedLanguage& source = EMBEDDED_DIALOGS[dialog == "main" ? 0 : 1];
    std::string text(source.text, source.size);
    unsigned scale = SFX_LANG_SCALE_ONE;
    text_lines::Lines lines(text);
    std::string line;
    while (lines.next(line)) {
        char name[64], kind[64], style[32];
        int x, y, cx, cy;
        if (line.rfind("item ", 0) != 0 ||
            std::sscanf(line.c_str(), "item %63s %63s %31s %d %d %d %d", name, kind, style, &x, &y, &cx, &cy) != 7 ||
            cx <= 0)
            continue;
        int key = languageKey((dialog == "main" ? "MAIN_DIALOG." : "PASSWORD_DIALOG.") + std::string(name));
        if (key < 0) continue;
        auto found = texts.find((unsigned)key);
        if (found == texts.end()) continue;
        // Beside the text: a check box's box and gap, a button's edges, a
        // label's nothing but a little slack.
        unsigned kindStyle = (unsigned)std::strtoul(style, nullptr, 16) & 0xF;
        unsigned beside = std::string(kind) != "BUTTON" ? 2 : kindStyle == 3 ? 14 : 8;
        unsigned wanted = textWidthEstimate(found->second) + beside;
        // Compares scale × cx against wanted to avoid dividing. The +1 rounds the new factor up.
        // For example, cx 50 and wanted 60 give 6·ONE/5 + 1, and a later control raises it only if
        // it needs more.
        if (wanted * SFX_LANG_SCALE_ONE > scale * (unsigned)cx) scale = wanted * SFX_LANG_SCALE_ONE / (unsigned)cx + 1;
    }
    return scale;
}

// Every built-in code except the exact string "en", in table order.
std::vector<std::string> builtInLanguages() {
    std::vector<std::string> codes;
    for (size_t i = 0; i < EMBEDDED_LANGUAGE_COUNT; ++i)
        if (std::string(EMBEDDED_LANGUAGES[i].code) != "en") codes.push_back(EMBEDDED_LANGUAGES[i].code);
    return codes;
}

// Searches catalog keys, then dialog controls, then maker texts. The first name that matches wins,
// and -1 means unknown.
int languageKey(const std::string& name) {
    for (size_t i = 0; i < CATALOG_KEY_COUNT; ++i)
        if (name == CATALOG_KEYS[i].name) return (int)CATALOG_KEYS[i].index;
    for (const ControlKey& c : CONTROL_KEYS)
        if (name == c.name) return (int)c.key;
    for (const MakerKey& m : MAKER_KEYS)
        if (name == m.name) return (int)((unsigned)SFX_LANG_KEY_MAKER + m.text);
    return -1;
}

// Inverse of `languageKey` with the same search order. An unknown key comes back as "key N".
std::string languageKeyName(unsigned key) {
    for (size_t i = 0; i < CATALOG_KEY_COUNT; ++i)
        if (key == CATALOG_KEYS[i].index) return CATALOG_KEYS[i].name;
    for (const ControlKey& c : CONTROL_KEYS)
        if (key == c.key) return c.name;
    for (const MakerKey& m : MAKER_KEYS)
        if (key == (unsigned)SFX_LANG_KEY_MAKER + m.text) return m.name;
    return "key " + std::to_string(key);
}

// A bare "zh" gets its own message because it matches two table entries, zh-CN and zh-TW.
uint16_t languageId(const std::string& code) {
    for (const LanguageCode& l : LANGUAGE_IDS)
        if (lower(l.code) == lower(code)) return l.id;
    if (lower(code) == "zh") throw Error("language zh: say zh-CN (Simplified Chinese) or zh-TW (Traditional Chinese)");
    throw Error("language " + code +
                " is not one kestra-pack knows; give a language code such as nl or sv, or one with its region "
                "such as pt-PT or fr-CA");
}

LanguagesBlock languagesBlock(const Options& options) {
    // The English texts: the keys a translation may give, and the
    // placeholders each must keep.
    std::map<std::string, std::string> english;
    // English defines which non-maker keys exist and which conversions each must keep.
    for (const TextLine& t : embeddedTexts(*embedded("en"))) english[t.key] = t.text;

    std::vector<TextsSection> maker;
    for (const auto& [name, source] : options.textsFiles)
        for (TextsSection& section : parseTextsFile(source, name, true)) {
            // Called only to reject section codes that have no Windows identifier.
            languageId(section.code);
            for (const TextLine& t : section.lines) {
                const std::string where = name + ":" + std::to_string(t.line) + ": ";
                int key = languageKey(t.key);
                auto known = english.find(t.key);
                // Every key must resolve, and a non-maker key must also appear in the English
                // texts.
                if (key < 0 || (key < (int)SFX_LANG_KEY_MAKER && known == english.end()))
                    throw Error(where + "unknown text " + t.key);
                // Maker texts are limited in UTF-16 units, which is what the stub stores.
                // Translations must instead keep English's conversions in the same order.
                if (key >= (int)SFX_LANG_KEY_MAKER) {
                    unsigned text = (unsigned)key - SFX_LANG_KEY_MAKER;
                    if (utf16Units(t.text) > SFX_TEXT_LIMITS[text])
                        throw Error(where + "the " + SFX_TEXT_LABELS[text] + " is " + std::to_string(utf16Units(t.text)) +
                                    " characters long; at most " + std::to_string(SFX_TEXT_LIMITS[text]) + " fit");
                } else if (conversions(t.text) != conversions(known->second)) {
                    throw Error(where + t.key + " must keep the placeholders of the English text (" +
                                (conversions(known->second).empty() ? std::string("none")
                                                                    : "%" + conversions(known->second)) +
                                " in this order)");
                }
            }
            maker.push_back(std::move(section));
        }

    std::vector<std::string> codes;
    if (options.languages == "all") {
        codes = builtInLanguages();
    } else {
        // Splits on commas. Because of `<=`, an empty list or a trailing comma produces an empty
        // code, and that code fails with "(empty)". "en" is never listed here.
        size_t start = 0;
        while (start <= options.languages.size()) {
            size_t comma = options.languages.find(',', start);
            if (comma == std::string::npos) comma = options.languages.size();
            std::string code = options.languages.substr(start, comma - start);
            start = comma + 1;
            if (lower(code) == "en") continue;
            const EmbeddedLanguage* known = embedded(code);
            bool given = std::any_of(maker.begin(), maker.end(),
                                     [&](const TextsSection& s) { return lower(s.code) == lower(code); });
            if (!known && !given) {
                std::string list;
                for (const std::string& c : builtInLanguages()) list += " " + c;
                throw Error("--languages: no translation " + (code.empty() ? "(empty)" : code) +
                            "; built in: en" + list + ", or one a --texts file gives");
            }
            // A built-in match takes the table's spelling of the code, and a code given only by a
            // texts file is kept as typed.
            codes.push_back(known ? known->code : code);
        }
    }
    // A language that a texts file gives is always included, even when the list leaves it out.
    for (const TextsSection& s : maker)
        if (std::none_of(codes.begin(), codes.end(), [&](const std::string& c) { return lower(c) == lower(s.code); }))
            codes.push_back(s.code);

    std::vector<Language> languages;
    LanguagesBlock block;
    for (const std::string& code : codes) {
        Language language{code, {}};
        // Built-in texts go in first and maker lines then overwrite the same keys. English gets
        // only maker texts. `caption` is set if any language's maker file gives a caption.
        if (const EmbeddedLanguage* known = embedded(code); known && lower(code) != "en")
            for (const TextLine& t : embeddedTexts(*known)) language.texts[(unsigned)languageKey(t.key)] = {t.text, false};
        for (const TextsSection& s : maker)
            if (lower(s.code) == lower(code))
                for (const TextLine& t : s.lines) {
                    unsigned key = (unsigned)languageKey(t.key);
                    language.texts[key] = {t.text, true};
                    if (key == (unsigned)SFX_LANG_KEY_MAKER + SFX_TEXT_CAPTION) block.caption = true;
                }
        languages.push_back(std::move(language));
    }
    if (languages.empty()) return block;
    if (languages.size() > SFX_LANG_MAX_LANGUAGES)
        throw Error("at most " + std::to_string(SFX_LANG_MAX_LANGUAGES) + " languages fit a package");

    // For each language the layout is: identifier, main and password widening, code characters, 0,
    // then for each text its key (with SFX_LANG_FROM_MAKER set for maker texts), its UTF-16 units
    // and 0, and finally SFX_LANG_END.
    Bytes data;
    auto unit = [&](uint16_t u) {
        data.push_back((uint8_t)u);
        data.push_back((uint8_t)(u >> 8));
    };
    for (const Language& l : languages) {
        std::map<unsigned, std::string> texts;
        for (const auto& [key, text] : l.texts) texts[key] = text.first;
        unit(languageId(l.code));
        // Widening factors above 0xFFFF are clamped to fit one unit.
        unit((uint16_t)std::min(dialogWidening("main", texts), 0xFFFFu));
        unit((uint16_t)std::min(dialogWidening("password", texts), 0xFFFFu));
        for (char c : l.code) unit((uint8_t)c);
        unit(0);
        for (const auto& [key, text] : l.texts) {
            unit((uint16_t)(key | (text.second ? (unsigned)SFX_LANG_FROM_MAKER : 0u)));
            for (uint16_t u : utf16Of(text.first)) unit(u);
            unit(0);
        }
        unit(SFX_LANG_END);
    }
    // The limit applies to the unpacked size, which is what the stub must inflate.
    if (data.size() > SFX_LANG_MAX_UNPACKED)
        throw Error("the languages take " + std::to_string(data.size()) + " bytes; at most " +
                    std::to_string(SFX_LANG_MAX_UNPACKED) + " fit");
    Bytes packed = deflated(data);
    // The record holds the language count, the packed size and the unpacked size, followed by the
    // deflated bytes.
    block.bytes.resize(SFX_LANG_RECORD_SIZE);
    encodeLanguagesRecord({(uint16_t)languages.size(), (uint32_t)packed.size(), (uint32_t)data.size()},
                          block.bytes.data());
    block.bytes.insert(block.bytes.end(), packed.begin(), packed.end());
    return block;
}

// `room` is how many bytes follow `data`. It is clamped to 32 bits for the decoder, which checks
// the record's counts and sizes. `packedSize` may be null.
std::vector<InspectedLanguage> readLanguagesBlock(const uint8_t* data, uint64_t room, uint32_t* packedSize) {
    SfxLanguagesRecord record;
    if (room < SFX_LANG_RECORD_SIZE || !decodeLanguagesRecord(data, (uint32_t)std::min<uint64_t>(room, 0xFFFFFFFF), &record))
        throw Error("the languages record's counts or sizes are out of bounds");
    if (packedSize) *packedSize = record.packedSize;
    // The spare byte lets output longer than recorded show up as a size mismatch.
    Bytes unpacked(record.unpackedSize + 1);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw Error("cannot start the decompressor");
    stream.next_in = const_cast<uint8_t*>(data + SFX_LANG_RECORD_SIZE);
    stream.avail_in = record.packedSize;
    stream.next_out = unpacked.data();
    stream.avail_out = (uInt)unpacked.size();
    int result = inflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != record.unpackedSize)
        throw Error("the languages' data does not inflate to its recorded size");
    std::vector<InspectedLanguage> out;
    if (record.unpackedSize % 2) throw Error("the languages' data is not whole 16-bit units");
    uint32_t units = record.unpackedSize / 2, at = 0;
    const uint8_t* d = unpacked.data();
    // `sfxReadLanguage` reads the language starting at unit `at` and gives unit offsets for its
    // code, widening pair, texts and end.
    for (unsigned i = 0; i < record.count; ++i) {
        SfxLanguage l;
        if (!sfxReadLanguage(d, units, at, &l))
            throw Error("language " + std::to_string(i + 1) + " runs past the languages' data");
        InspectedLanguage language;
        // The code is read up to its 0 unit, with each unit cast to a char.
        for (uint32_t p = l.code; readLe16(d + 2 * p); ++p) language.code += (char)readLe16(d + 2 * p);
        language.langId = l.langId;
        language.widening[0] = readLe16(d + 2 * l.widening);
        language.widening[1] = readLe16(d + 2 * l.widening + 2);
        // Each step starts at a key unit and uses `sfxTextEnd` to skip that text. The key's flag
        // bit decides whether its name, with the flag masked off, is listed as maker-given.
        for (uint32_t p = l.texts; readLe16(d + 2 * p) != SFX_LANG_END; p = sfxTextEnd(d, units, p + 1)) {
            ++language.texts;
            uint16_t key = readLe16(d + 2 * p);
            if (key & SFX_LANG_FROM_MAKER) language.makerKeys.push_back(languageKeyName(key & SFX_LANG_KEY_MASK));
        }
        out.push_back(language);
        // The next language begins where this one ends.
        at = l.end;
    }
    return out;
}

}  // namespace kpack
