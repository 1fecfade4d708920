// kestra-resgen: turns the readable catalogue and dialog sources into the
// compressed data that the stub carries.
//
//   kestra-resgen <resources folder> <output .cpp> <output .h>
//
// Reads catalog.txt, main_dialog.dlg and password_dialog.dlg from the
// folder, lays out the catalogue block (the texts in their order, then the
// main dialog template), compresses it and the password template as raw
// DEFLATE and writes a C++ file defining the symbols of
// resources/resources.h, and a header numbering the texts by their names
// (included by base/catalog.h). Any fault in the sources or any limit
// exceeded is reported and ends with exit code 1, so the build stops. The
// output depends only on the sources and zlib.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/package_format.h"
#include "resources/generator/text_lines.h"
#include "resources/resource_numbers.h"

namespace {

// Limits the stub's buffers impose.
constexpr size_t kMaxCatalogBlock = CATALOG_MAX_BLOCK;
constexpr size_t kMainTemplateCopy = MAIN_TEMPLATE_BLOCK;  // start-up copies this much of the template
constexpr size_t kMaxMainTemplateOffset = CATALOG_BUFFER - kMainTemplateCopy;
constexpr size_t kMaxPasswordTemplate = PASSWORD_TEMPLATE_BUFFER;

constexpr uint32_t DS_SETFONT = 0x40;

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "kestra-resgen: %s\n", message.c_str());
    std::exit(1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- line tokens -------------------------------------------------------------

struct Token {
    bool quoted = false;
    std::string text;  // unescaped for quoted strings
};

struct Line {
    std::string file;
    int number = 0;
    bool indented = false;
    std::vector<Token> tokens;

    [[noreturn]] void error(const std::string& message) const {
        fail(file + ":" + std::to_string(number) + ": " + message);
    }
};

// Splits a source into lines of words and quoted strings; '#' outside a
// string starts a comment. Blank and comment-only lines are dropped.
std::vector<Line> tokenize(const std::string& file, const std::string& source) {
    std::vector<Line> lines;
    text_lines::Lines reader(source);
    std::string raw;
    while (reader.next(raw)) {
        Line line;
        line.file = file;
        line.number = reader.number();
        line.indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
        size_t i = 0;
        while (i < raw.size()) {
            unsigned char c = raw[i];
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '"') {
                Token token;
                token.quoted = true;
                ++i;
                bool closed = false;
                while (i < raw.size()) {
                    unsigned char s = raw[i++];
                    if (s == '"') {
                        closed = true;
                        break;
                    }
                    if (s < 0x20 || s > 0x7E) line.error("only printable ASCII is allowed in a string");
                    if (s != '\\') {
                        token.text += static_cast<char>(s);
                        continue;
                    }
                    if (i >= raw.size()) break;
                    switch (raw[i++]) {
                        case 'n': token.text += '\n'; break;
                        case 't': token.text += '\t'; break;
                        case '"': token.text += '"'; break;
                        case '\\': token.text += '\\'; break;
                        default: line.error(std::string("unknown escape \\") + raw[i - 1]);
                    }
                }
                if (!closed) line.error("string not closed");
                line.tokens.push_back(token);
            } else {
                Token token;
                while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '"' && raw[i] != '#') {
                    unsigned char w = raw[i++];
                    if (w < 0x20 || w > 0x7E) line.error("only printable ASCII is allowed");
                    token.text += static_cast<char>(w);
                }
                line.tokens.push_back(token);
            }
        }
        if (!line.tokens.empty()) lines.push_back(line);
    }
    return lines;
}

// A decimal or 0x-hexadecimal number within [low, high].
long long number(const Line& line, const Token& token, long long low, long long high, const char* what) {
    const std::string& t = token.text;
    bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    bool negative = !hex && !t.empty() && t[0] == '-';
    size_t start = hex ? 2 : (negative ? 1 : 0);
    if (token.quoted || start >= t.size() || t.size() - start > 10)
        line.error(std::string("expected a number for ") + what + ", found \"" + t + "\"");
    long long value = 0;
    for (size_t i = start; i < t.size(); ++i) {
        char c = t[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else line.error(std::string("expected a number for ") + what + ", found \"" + t + "\"");
        value = value * (hex ? 16 : 10) + digit;
    }
    if (negative) value = -value;
    if (value < low || value > high)
        line.error(std::string(what) + " " + t + " is out of range " + std::to_string(low) + ".." +
                   std::to_string(high));
    return value;
}

const std::string& quoted(const Line& line, const Token& token, const char* what) {
    if (!token.quoted) line.error(std::string("expected a quoted string for ") + what);
    return token.text;
}

// ---- catalogue -----------------------------------------------------------------

// A text's name, as the stub's code and the language files spell it.
bool validTextName(const std::string& name) {
    if (name.compare(0, 5, "TEXT_") != 0 || name.size() == 5) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

struct Text {
    std::string name;  // "unused" for a text the stub does not show
    std::string text;
};

// The texts in catalogue order: each entry's place is its number.
std::vector<Text> parseCatalog(const std::string& file, const std::string& source) {
    std::vector<Text> texts;
    for (const Line& line : tokenize(file, source)) {
        size_t first = 0;
        if (line.indented && line.tokens[0].quoted) {
            if (texts.empty()) line.error("continuation line before the first text");
        } else {
            const Token& name = line.tokens[0];
            if (name.quoted || (name.text != "unused" && !validTextName(name.text)))
                line.error("expected a text name (TEXT_ and capitals, digits or _) or unused, found \"" + name.text +
                           "\"");
            if (name.text != "unused")
                for (const Text& known : texts)
                    if (known.name == name.text) line.error(name.text + " names two texts");
            if (line.tokens.size() < 2) line.error(name.text + " has no string");
            texts.push_back({name.text, ""});
            first = 1;
        }
        for (size_t i = first; i < line.tokens.size(); ++i)
            texts.back().text += quoted(line, line.tokens[i], "a text");
    }
    if (texts.empty()) fail(file + ": no texts");
    return texts;
}

// ---- dialog templates ------------------------------------------------------------

void put16(Bytes& out, uint32_t value) {
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}

void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putString(Bytes& out, const std::string& text) {
    for (unsigned char c : text) put16(out, c);  // ASCII only, so widening is exact
    put16(out, 0);
}

void alignTo4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

uint16_t classOrdinal(const std::string& name) {
    static const char* const names[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    for (uint16_t i = 0; i < 6; ++i)
        if (name == names[i]) return 0x80 + i;
    return 0;
}

// A dialog's controls as resource_numbers.h lists them.
struct Control {
    const char* name;
    uint16_t id;
};
#define CONTROL_ENTRY(name, number) {#name, number},
const std::vector<Control> kMainControls = {MAIN_DIALOG_CONTROLS(CONTROL_ENTRY)};
const std::vector<Control> kPasswordControls = {PASSWORD_DIALOG_CONTROLS(CONTROL_ENTRY)};
#undef CONTROL_ENTRY

// Builds a classic in-memory DLGTEMPLATE with its DLGITEMTEMPLATEs. Each
// item names its control; every control of `controls` appears exactly once.
Bytes parseDialog(const std::string& file, const std::string& source, const std::vector<Control>& controls) {
    std::vector<Line> lines = tokenize(file, source);
    if (lines.empty() || lines[0].tokens[0].quoted || lines[0].tokens[0].text != "dialog")
        fail(file + ": the first line must be the dialog line");

    const Line& head = lines[0];
    if (head.tokens.size() != 7) head.error("dialog line: expected style x y cx cy \"title\"");
    uint32_t style = static_cast<uint32_t>(number(head, head.tokens[1], 0, 0xFFFFFFFFLL, "style"));
    int16_t pos[4];
    for (int i = 0; i < 4; ++i)
        pos[i] = static_cast<int16_t>(number(head, head.tokens[2 + i], -32768, 32767, "coordinate"));
    const std::string& title = quoted(head, head.tokens[6], "the title");

    size_t next = 1;
    bool hasFont = next < lines.size() && !lines[next].tokens[0].quoted && lines[next].tokens[0].text == "font";
    uint16_t points = 0;
    std::string face;
    if (hasFont) {
        const Line& font = lines[next++];
        if (font.tokens.size() != 3) font.error("font line: expected points \"face\"");
        points = static_cast<uint16_t>(number(font, font.tokens[1], 1, 0xFFFF, "point size"));
        face = quoted(font, font.tokens[2], "the font face");
    }
    if (hasFont != ((style & DS_SETFONT) != 0))
        head.error(hasFont ? "a font line needs DS_SETFONT (0x40) in the style"
                           : "DS_SETFONT (0x40) in the style needs a font line after the dialog line");

    size_t itemCount = lines.size() - next;
    if (itemCount > 0xFFFF) fail(file + ": too many items");

    Bytes out;
    put32(out, style);
    put32(out, 0);  // extended style
    put16(out, static_cast<uint32_t>(itemCount));
    for (int16_t v : pos) put16(out, static_cast<uint16_t>(v));
    put16(out, 0);  // no menu
    put16(out, 0);  // the default dialog class
    putString(out, title);
    if (hasFont) {
        put16(out, points);
        putString(out, face);
    }

    std::vector<bool> placed(controls.size());
    for (; next < lines.size(); ++next) {
        const Line& line = lines[next];
        if (line.tokens[0].quoted || line.tokens[0].text != "item")
            line.error("expected an item line (only one dialog and one font line are allowed, at the top)");
        if (line.tokens.size() != 9) line.error("item line: expected id class style x y cx cy \"text\"");
        const Token& name = line.tokens[1];
        size_t which = 0;
        while (which < controls.size() && (name.quoted || name.text != controls[which].name)) ++which;
        if (which == controls.size())
            line.error("unknown control " + name.text + " (the controls are listed in resource_numbers.h)");
        if (placed[which]) line.error("control " + name.text + " appears twice");
        placed[which] = true;
        uint16_t id = controls[which].id;
        const Token& cls = line.tokens[2];
        uint32_t itemStyle = static_cast<uint32_t>(number(line, line.tokens[3], 0, 0xFFFFFFFFLL, "style"));
        int16_t itemPos[4];
        for (int i = 0; i < 4; ++i)
            itemPos[i] = static_cast<int16_t>(number(line, line.tokens[4 + i], -32768, 32767, "coordinate"));
        const std::string& text = quoted(line, line.tokens[8], "the item text");

        alignTo4(out);
        put32(out, itemStyle);
        put32(out, 0);  // extended style
        for (int16_t v : itemPos) put16(out, static_cast<uint16_t>(v));
        put16(out, id);
        if (cls.quoted) {
            if (cls.text.empty()) line.error("empty class name");
            putString(out, cls.text);
        } else {
            uint16_t ordinal = classOrdinal(cls.text);
            if (ordinal == 0) line.error("unknown class " + cls.text + " (a custom class is given as a quoted name)");
            put16(out, 0xFFFF);
            put16(out, ordinal);
        }
        putString(out, text);
        put16(out, 0);  // no creation data
    }
    for (size_t i = 0; i < controls.size(); ++i)
        if (!placed[i]) fail(file + ": control " + controls[i].name + " is missing");
    return out;
}

// ---- compression -------------------------------------------------------------------

Bytes deflateRaw(const Bytes& input, int level, int strategy) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) fail("deflateInit2 failed");
    Bytes out(deflateBound(&stream, input.size()));
    stream.next_in = const_cast<unsigned char*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) fail("deflate failed");
    return out;
}

Bytes inflateRaw(const Bytes& input, size_t expected) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) fail("inflateInit2 failed");
    Bytes out(expected + 1);
    stream.next_in = const_cast<unsigned char*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) out.clear();
    return out;
}

// Byte patterns the stub must not contain: the ZIP record signatures (a ZIP
// reader scanning the package would take them for records) and the header
// magic (the stub finds its header by it).
bool holdsForbiddenPattern(const Bytes& data) {
    static const std::vector<Bytes> patterns = {
        {0x50, 0x4B, 0x03, 0x04}, {0x50, 0x4B, 0x01, 0x02}, {0x50, 0x4B, 0x05, 0x06},
        {0x50, 0x4B, 0x07, 0x08}, {0x50, 0x4B, 0x30, 0x30}, Bytes(SFX_MAGIC, SFX_MAGIC + SFX_MAGIC_SIZE),
    };
    // A pattern may also be completed by whatever the linker puts next to
    // the array, so a partial match at either end counts as well.
    long long size = static_cast<long long>(data.size());
    for (const Bytes& pattern : patterns) {
        long long length = static_cast<long long>(pattern.size());
        for (long long start = 1 - length; start < size; ++start) {
            bool match = true;
            for (long long k = 0; k < length && match; ++k) {
                long long at = start + k;
                if (at >= 0 && at < size && data[at] != pattern[k]) match = false;
            }
            if (match) return true;
        }
    }
    return false;
}

// Best compression first; other settings only if the output would carry a
// forbidden pattern.
Bytes compress(const Bytes& input, const char* what) {
    static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY};
    for (int strategy : strategies) {
        for (int level = Z_BEST_COMPRESSION; level >= 1; --level) {
            Bytes out = deflateRaw(input, level, strategy);
            if (holdsForbiddenPattern(out)) continue;
            if (inflateRaw(out, input.size()) != input) fail(std::string("the compressed ") + what + " does not inflate back");
            return out;
        }
    }
    fail(std::string("every compression of the ") + what + " contains a ZIP signature or the header magic");
}

// ---- output ------------------------------------------------------------------------

void writeArray(std::ostream& out, const char* declaration, const Bytes& data) {
    out << declaration << " = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 12 == 0) out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x,", data[i]);
        out << hex;
    }
    out << "\n};\n";
}

// The header that numbers the texts by name.
std::string catalogHeader(const std::vector<Text>& texts) {
    std::ostringstream out;
    out << "// Generated by kestra-resgen from resources/catalog.txt. Do not edit.\n"
           "#pragma once\n\n"
           "// The catalogue's named texts as X(name, index), in catalogue order.\n"
           "#define CATALOG_TEXT_NAMES(X)";
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].name != "unused") out << " \\\n    X(" << texts[i].name << ", " << i << ")";
    out << "\n\n"
           "#define CATALOG_TEXT_ENUMERATOR(name, index) name = index,\n"
           "enum CatalogIndex { CATALOG_TEXT_NAMES(CATALOG_TEXT_ENUMERATOR) };\n"
           "#undef CATALOG_TEXT_ENUMERATOR\n\n"
           "// CATALOG_TEXTS texts, then the main dialog template.\n"
           "enum : unsigned {\n"
           "    CATALOG_TEXTS = "
        << texts.size()
        << ",\n"
           "    CATALOG_ENTRIES = CATALOG_TEXTS + 1,\n"
           "    CATALOG_MAIN_TEMPLATE = CATALOG_TEXTS,\n"
           "};\n";
    return out.str();
}

// Written beside the target and renamed, so a failed run leaves no output
// that the build would take as up to date.
void writeOutput(const std::string& output, const std::string& content) {
    std::string temporary = output + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << content;
        if (!file.flush()) fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        fail("cannot write " + output);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: kestra-resgen <resources folder> <output .cpp> <output .h>");
    std::string folder = argv[1];
    std::string output = argv[2];
    std::string header = argv[3];

    std::vector<Text> texts = parseCatalog("catalog.txt", readFile(folder + "/catalog.txt"));
    const size_t kTextCount = texts.size();
    Bytes mainTemplate = parseDialog("main_dialog.dlg", readFile(folder + "/main_dialog.dlg"), kMainControls);
    Bytes passwordTemplate = parseDialog("password_dialog.dlg", readFile(folder + "/password_dialog.dlg"), kPasswordControls);

    Bytes block;
    std::vector<uint32_t> offsets(kTextCount + 1);
    for (size_t i = 0; i < kTextCount; ++i) {
        offsets[i] = static_cast<uint32_t>(block.size());
        block.insert(block.end(), texts[i].text.begin(), texts[i].text.end());
        block.push_back(0);
    }
    offsets[kTextCount] = static_cast<uint32_t>(block.size());
    block.insert(block.end(), mainTemplate.begin(), mainTemplate.end());

    if (mainTemplate.size() > kMainTemplateCopy)
        fail("the main dialog template is " + std::to_string(mainTemplate.size()) + " bytes; the limit is " +
             std::to_string(kMainTemplateCopy));
    if (offsets[kTextCount] > kMaxMainTemplateOffset)
        fail("the texts take " + std::to_string(offsets[kTextCount]) +
             " bytes, so the main dialog template would start above offset " +
             std::to_string(kMaxMainTemplateOffset) + ", the limit");
    if (block.size() > kMaxCatalogBlock)
        fail("the catalogue block is " + std::to_string(block.size()) + " bytes; the limit is " +
             std::to_string(kMaxCatalogBlock));
    if (passwordTemplate.size() > kMaxPasswordTemplate)
        fail("the password dialog template is " + std::to_string(passwordTemplate.size()) +
             " bytes; the limit is " + std::to_string(kMaxPasswordTemplate));

    Bytes catalogStream = compress(block, "catalogue");
    Bytes passwordStream = compress(passwordTemplate, "password dialog template");

    std::ostringstream out;
    out << "// Generated by kestra-resgen from resources/catalog.txt, main_dialog.dlg and\n"
           "// password_dialog.dlg. Do not edit.\n"
           "#include \"resources/resources.h\"\n\n";
    out << "const uint16_t kCatalogOffsets[CATALOG_ENTRIES] = {";
    for (size_t i = 0; i <= kTextCount; ++i) out << (i % 8 == 0 ? "\n   " : "") << " " << offsets[i] << ",";
    out << "\n};\n\n";
    writeArray(out, "const unsigned char kCatalogStream[]", catalogStream);
    out << "const unsigned kCatalogStreamSize = " << catalogStream.size() << ";\n";
    out << "const unsigned kCatalogBlockSize = " << block.size() << ";\n\n";
    writeArray(out, "const unsigned char kPasswordTemplateStream[]", passwordStream);
    out << "const unsigned kPasswordTemplateStreamSize = " << passwordStream.size() << ";\n";
    out << "const unsigned kPasswordTemplateSize = " << passwordTemplate.size() << ";\n";

    writeOutput(header, catalogHeader(texts));
    writeOutput(output, out.str());
    return 0;
}
