// Reading the project's line-based text sources: the catalogue, the dialog
// templates and the language files ("KEY = text" lines, # comments, the
// escapes \n, \t and \\). Shared by the resource generator, the translation
// check and kestra-pack, so that all three split and unescape a line alike;
// each says in its own words what is wrong with one.
#pragma once

#include <cstddef>
#include <string>

namespace text_lines {

// The lines of a source one at a time, numbered from 1, without their line
// break (\n or \r\n).
class Lines {
public:
    explicit Lines(const std::string& source) : source_(source) {}

    // Skips a UTF-8 byte order mark at the start (an editor's, in a file
    // of texts).
    void skipByteOrderMark() {
        if (pos_ == 0 && source_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }

    // The next line; false after the last.
    bool next(std::string& line) {
        if (pos_ >= source_.size()) return false;
        size_t end = source_.find('\n', pos_);
        if (end == std::string::npos) end = source_.size();
        line.assign(source_, pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos_ = end + 1;
        ++number_;
        return true;
    }

    // The number of the line `next` gave last.
    int number() const { return number_; }

private:
    const std::string& source_;
    size_t pos_ = 0;
    int number_ = 0;
};

// Where a line of texts begins past its blanks; npos for a blank line or a
// comment, which carry nothing.
inline size_t contentStart(const std::string& line) {
    size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#' ? std::string::npos : first;
}

// A "KEY = text" line split at its first '=': the key without the blanks
// around it, the text without those before it and still escaped. `equals`
// is where the '=' stands, npos (and both empty) when there is none.
struct KeyText {
    std::string key;
    std::string raw;
    size_t equals = std::string::npos;
};

inline KeyText splitKeyText(const std::string& line) {
    KeyText out;
    size_t first = line.find_first_not_of(" \t");
    out.equals = line.find('=');
    if (first == std::string::npos || out.equals == std::string::npos) return out;
    if (first < out.equals) out.key = line.substr(first, out.equals - first);
    out.key.erase(out.key.find_last_not_of(" \t") + 1);
    size_t start = line.find_first_not_of(" \t", out.equals + 1);
    if (start != std::string::npos) out.raw = line.substr(start);
    return out;
}

// Which raw control characters a text may hold: a maker's file may keep a
// tab (and DEL) as typed; the built-in translations write every control
// character as an escape.
enum class Controls { TabAllowed, AllEscaped };

enum class Fault { None, BackslashAtEnd, UnknownEscape, ControlCharacter };

struct Unescaped {
    std::string text;
    Fault fault = Fault::None;
    unsigned char at = 0;  // the escape's letter or the control character
};

// The text of a "KEY = text" line with its escapes replaced; it stops at
// the first fault.
inline Unescaped unescape(const std::string& raw, Controls controls) {
    Unescaped out;
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = raw[i];
        if (c == '\\') {
            if (i + 1 == raw.size()) {
                out.fault = Fault::BackslashAtEnd;
                return out;
            }
            char next = raw[++i];
            if (next == 'n') out.text += '\n';
            else if (next == 't') out.text += '\t';
            else if (next == '\\') out.text += '\\';
            else {
                out.fault = Fault::UnknownEscape;
                out.at = (unsigned char)next;
                return out;
            }
        } else if (controls == Controls::TabAllowed ? c < 0x20 && c != '\t' : c < 0x20 || c == 0x7F) {
            out.fault = Fault::ControlCharacter;
            out.at = c;
            return out;
        } else {
            out.text += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace text_lines
