#include "builder/texts_file.h"

#include <set>

#include "builder/code_pages.h"
#include "builder/package_builder.h"

namespace kpack {

namespace {

std::string unescape(const std::string& raw, const std::string& where) {
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            if ((unsigned char)c < 0x20 && c != '\t') throw Error(where + ": a control character in the text");
            text += c;
            continue;
        }
        char next = i + 1 < raw.size() ? raw[++i] : 0;
        if (next == 'n') text += '\n';
        else if (next == 't') text += '\t';
        else if (next == '\\') text += '\\';
        else throw Error(where + ": unknown escape; the escapes are \\n, \\t and \\\\");
    }
    return text;
}

bool keyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

std::vector<TextsSection> parseTextsFile(const std::string& source, const std::string& name, bool sections,
                                         const std::string& code) {
    std::vector<TextsSection> out;
    if (!sections) out.push_back({code, {}});
    std::set<std::string> seen;
    size_t pos = source.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    while (pos < source.size()) {
        size_t end = source.find('\n', pos);
        if (end == std::string::npos) end = source.size();
        std::string line = source.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        const std::string where = name + ":" + std::to_string(number);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!detail::isValidUtf8(line)) throw Error(where + ": invalid UTF-8; save the file as UTF-8");
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (sections && line[first] == '[') {
            size_t close = line.find(']', first);
            if (close == std::string::npos || line.find_first_not_of(" \t", close + 1) != std::string::npos)
                throw Error(where + ": malformed section line; expected [CODE], for instance [de]");
            std::string section = line.substr(first + 1, close - first - 1);
            for (const TextsSection& s : out)
                if (s.code == section) throw Error(where + ": [" + section + "] given twice");
            out.push_back({section, {}});
            seen.clear();
            continue;
        }
        size_t equals = line.find('=');
        std::string key = equals == std::string::npos ? "" : line.substr(first, equals - first);
        key.erase(key.find_last_not_of(" \t") + 1);
        bool wellFormed = !key.empty();
        for (char c : key) wellFormed = wellFormed && keyCharacter(c);
        if (!wellFormed) throw Error(where + ": malformed line; expected KEY = text (or a comment starting with #)");
        if (out.empty()) throw Error(where + ": a text before the first [CODE] line");
        if (!seen.insert(key).second) throw Error(where + ": " + key + " given twice");
        size_t start = line.find_first_not_of(" \t", equals + 1);
        std::string text = unescape(start == std::string::npos ? "" : line.substr(start), where);
        if (text.empty()) throw Error(where + ": " + key + " has an empty text");
        out.back().lines.push_back({key, text, number});
    }
    return out;
}

}  // namespace kpack
