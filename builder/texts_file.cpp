/*
 * Parses a texts file line by line into sections of key and text pairs. With `sections`, a [CODE]
 * line opens a new section. Any other line with content must be KEY = text, with a non-empty text
 * after unescaping. Each failure throws an Error that begins with the file name and line number.
 * Without `sections`, one section with the given code exists before the first line, and no [CODE]
 * line is recognised.
 */
#include "builder/texts_file.h"

#include <set>

#include "builder/code_pages.h"
#include "builder/package_builder.h"
#include "resources/generator/text_lines.h"

namespace kpack {

namespace {

// Keys take only upper-case ASCII letters, digits, '_' and '.'; a lower-case key is malformed.
bool keyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

std::vector<TextsSection> parseTextsFile(const std::string& source, const std::string& name, bool sections,
                                         const std::string& code) {
    std::vector<TextsSection> out;
    if (!sections) out.push_back({code, {}});
    std::set<std::string> seen;
    text_lines::Lines lines(source);
    lines.skipByteOrderMark();
    std::string line;
    while (lines.next(line)) {
        const int number = lines.number();
        const std::string where = name + ":" + std::to_string(number);
        if (!detail::isValidUtf8(line)) throw Error(where + ": invalid UTF-8; save the file as UTF-8");
        size_t first = text_lines::contentStart(line);
        // Lines for which contentStart finds no content are skipped without any further check.
        if (first == std::string::npos) continue;
        if (sections && line[first] == '[') {
            size_t close = line.find(']', first);
            // Anything other than blanks or tabs after the ']' makes the line malformed, so "[de]
            // x" is refused.
            if (close == std::string::npos || line.find_first_not_of(" \t", close + 1) != std::string::npos)
                throw Error(where + ": malformed section line; expected [CODE], for instance [de]");
            std::string section = line.substr(first + 1, close - first - 1);
            for (const TextsSection& s : out)
                if (s.code == section) throw Error(where + ": [" + section + "] given twice");
            out.push_back({section, {}});
            // Keys need only be unique within a section: the same key may appear again under the
            // next [CODE] line.
            seen.clear();
            continue;
        }
        text_lines::KeyText split = text_lines::splitKeyText(line);
        const std::string& key = split.key;
        bool wellFormed = !key.empty();
        for (char c : key) wellFormed = wellFormed && keyCharacter(c);
        if (!wellFormed) throw Error(where + ": malformed line; expected KEY = text (or a comment starting with #)");
        // This check comes after the key's form is checked, so a malformed line before any section
        // is reported as malformed, not as outside a section.
        if (out.empty()) throw Error(where + ": a text before the first [CODE] line");
        if (!seen.insert(key).second) throw Error(where + ": " + key + " given twice");
        text_lines::Unescaped text = text_lines::unescape(split.raw, text_lines::Controls::TabAllowed);
        // Tabs pass through unescape; other control characters are refused here.
        if (text.fault == text_lines::Fault::ControlCharacter) throw Error(where + ": a control character in the text");
        if (text.fault != text_lines::Fault::None)
            throw Error(where + ": unknown escape; the escapes are \\n, \\t and \\\\");
        if (text.text.empty()) throw Error(where + ": " + key + " has an empty text");
        // Each text keeps the line number it was read from.
        out.back().lines.push_back({key, text.text, number});
    }
    return out;
}

}  // namespace kpack
