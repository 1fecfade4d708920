// kestra-langcheck: refuses incomplete or broken translations of the stub's
// texts.
//
//   kestra-langcheck <language folder>
//                    [--catalog catalog.txt --dialog x.dlg ...]
//
// The folder holds en.txt, the English reference, and one <code>.txt per
// language (de.txt, pt-BR.txt). Every language file must give exactly the
// keys of en.txt, each once, and each text must keep the English text's
// placeholders (in the same order), its & accelerator and its trailing
// blank. With the sources named, en.txt must also agree with them: every
// named text of catalog.txt, except the few never translated, and every
// non-empty dialog title and control text, with the same text.
//
// Every problem found is reported as file:line: message on stderr, and any
// problem ends with exit code 1, so the build stops.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/generator/text_lines.h"

namespace fs = std::filesystem;

namespace {

int problems = 0;

void report(const std::string& where, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
    ++problems;
}

std::string at(const std::string& file, int line) { return file + ":" + std::to_string(line); }

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// A text as it would be written in a language file, quoted, for messages.
std::string shown(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "\"";
}

// ---- UTF-8 -----------------------------------------------------------------------

// Decodes the code point at `pos` and advances past it; false (and `pos`
// unchanged) for an invalid, overlong or surrogate sequence.
bool decodeUtf8(const std::string& s, size_t& pos, char32_t& code) {
    unsigned char lead = s[pos];
    if (lead < 0x80) {
        code = lead;
        ++pos;
        return true;
    }
    size_t length;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07, minimum = 0x10000;
    else return false;
    if (pos + length > s.size()) return false;
    for (size_t i = 1; i < length; ++i) {
        unsigned char c = s[pos + i];
        if ((c & 0xC0) != 0x80) return false;
        code = (code << 6) | (c & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    pos += length;
    return true;
}

// Offset of the first byte that is not part of valid UTF-8, or npos.
size_t invalidUtf8(const std::string& s) {
    size_t pos = 0;
    char32_t code;
    while (pos < s.size())
        if (!decodeUtf8(s, pos, code)) return pos;
    return std::string::npos;
}

// Lower case for the letters an accelerator may carry: ASCII, Latin-1,
// Latin Extended-A and Cyrillic.
char32_t foldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// ---- language files ----------------------------------------------------------------

struct Entry {
    std::string key;
    std::string text;  // unescaped
    int line = 0;
    bool broken = false;  // its text had a fault, already reported
};

struct LanguageFile {
    std::string path;
    std::vector<Entry> entries;
    std::map<std::string, size_t> index;  // key -> entry
};

bool validKey(const std::string& key) {
    static const std::regex pattern("[A-Z][A-Z0-9_]*(\\.[A-Z][A-Z0-9_]*)?");
    return std::regex_match(key, pattern);
}

// The text after "KEY =", unescaped; `fault` says what is wrong with it.
std::string unescape(const std::string& raw, std::string& fault) {
    text_lines::Unescaped out = text_lines::unescape(raw, text_lines::Controls::AllEscaped);
    if (out.fault == text_lines::Fault::BackslashAtEnd) {
        fault = "a backslash ends the text; write \\\\ for a backslash";
    } else if (out.fault == text_lines::Fault::UnknownEscape) {
        fault = std::string("unknown escape \\") + (char)out.at + "; the escapes are \\n, \\t and \\\\";
    } else if (out.fault == text_lines::Fault::ControlCharacter) {
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", out.at);
        fault = std::string("control character ") + code + " in the text; write \\t for a tab";
    } else if (out.text.empty()) {
        fault = "empty text";
    }
    return out.text;
}

// Reads `path` as KEY = text lines; every fault is reported. A line whose
// key can be read counts as giving that key even when its text has a fault,
// so the key is not reported a second time as missing.
LanguageFile readLanguageFile(const std::string& path) {
    LanguageFile file;
    file.path = path;
    std::string source;
    if (!readFile(path, source)) {
        report(path, "cannot read the file");
        return file;
    }
    text_lines::Lines lines(source);
    lines.skipByteOrderMark();
    std::string line;
    while (lines.next(line)) {
        const int number = lines.number();
        const std::string where = at(path, number);

        size_t bad = invalidUtf8(line);
        if (bad != std::string::npos) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(line[bad]));
            report(where, std::string("invalid UTF-8 (byte ") + byte + " in column " + std::to_string(bad + 1) +
                              "); save the file as UTF-8");
        }
        if (text_lines::contentStart(line) == std::string::npos) continue;

        text_lines::KeyText split = text_lines::splitKeyText(line);
        if (split.equals == std::string::npos || split.equals > bad) {
            if (bad == std::string::npos)
                report(where, "malformed line; expected KEY = text (or a comment starting with #)");
            continue;
        }
        const std::string& key = split.key;
        if (!validKey(key)) {
            report(where, "malformed key " + shown(key) + "; a key looks like TEXT_OVERWRITE or MAIN_DIALOG.ID_UNZIP");
            continue;
        }

        Entry entry{key, "", number, bad != std::string::npos};
        if (!entry.broken) {
            std::string fault;
            entry.text = unescape(split.raw, fault);
            if (!fault.empty()) {
                report(where, key + ": " + fault);
                entry.broken = true;
            }
        }

        auto known = file.index.find(key);
        if (known != file.index.end()) {
            report(where,
                   key + " given twice (first on line " + std::to_string(file.entries[known->second].line) + ")");
            continue;
        }
        file.index[key] = file.entries.size();
        file.entries.push_back(entry);
    }
    return file;
}

// ---- what a translation must keep ------------------------------------------------------

// The printf conversions of a text, %% included, in order; false when a %
// begins none.
bool placeholders(const std::string& text, std::vector<std::string>& out) {
    static const std::regex conversion(
        "%(%|[-+ #0]*(\\*|[0-9]+)?(\\.(\\*|[0-9]*))?(hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcsp])");
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::smatch match;
        std::string rest = text.substr(i);
        if (!std::regex_search(rest, match, conversion, std::regex_constants::match_continuous)) return false;
        out.push_back(match.str());
        i += match.length() - 1;
    }
    return true;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out.empty() ? "none" : out;
}

// The & accelerators of a label (&& is a plain ampersand): the letters they
// mark, folded to lower case. False when a & ends the text or precedes a
// blank.
bool accelerators(const std::string& text, std::vector<char32_t>& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (i + 1 < text.size() && text[i + 1] == '&') {
            ++i;
            continue;
        }
        size_t next = i + 1;
        char32_t letter;
        if (next == text.size() || !decodeUtf8(text, next, letter) || letter == ' ' || letter == '\n' || letter == '\t')
            return false;
        out.push_back(foldCase(letter));
        i = next - 1;
    }
    return true;
}

std::string encodeUtf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The window whose keyboard accelerators a text shares: a dialog's own
// texts by their dialog, and the one catalogue text that labels a control.
std::string acceleratorGroup(const std::string& key) {
    if (key == "TEXT_RUN_COMMAND_LABEL") return "MAIN_DIALOG";
    size_t dot = key.find('.');
    return dot == std::string::npos ? "" : key.substr(0, dot);
}

bool endsWithBlank(const std::string& text) { return !text.empty() && text.back() == ' '; }

// The rules every file obeys on its own: placeholders that parse,
// at most one accelerator per text, none shared within a dialog.
void checkTextsAlone(const LanguageFile& file) {
    std::map<std::string, std::map<char32_t, const Entry*>> taken;  // group -> letter -> entry
    for (const Entry& entry : file.entries) {
        if (entry.broken) continue;
        const std::string where = at(file.path, entry.line);
        std::vector<std::string> found;
        if (!placeholders(entry.text, found))
            report(where, entry.key + " has a % that begins no placeholder; a placeholder looks like %s or %d");
        std::vector<char32_t> letters;
        if (!accelerators(entry.text, letters)) {
            report(where, entry.key + " has a & that marks no letter; write && for an ampersand");
        } else if (letters.size() > 1) {
            report(where, entry.key + " has " + std::to_string(letters.size()) +
                              " & accelerators; a label has at most one (write && for an ampersand)");
        } else if (letters.size() == 1) {
            std::string group = acceleratorGroup(entry.key);
            if (group.empty()) continue;
            auto [other, fresh] = taken[group].emplace(letters[0], &entry);
            if (!fresh)
                report(where, entry.key + ": accelerator &" + encodeUtf8(letters[0]) + " is also used by " +
                                  other->second->key + " (line " + std::to_string(other->second->line) +
                                  ") in the same dialog");
        }
    }
}

// A translation against the English reference.
void checkTranslation(const LanguageFile& file, const LanguageFile& english) {
    checkTextsAlone(file);
    for (const Entry& entry : file.entries) {
        const std::string where = at(file.path, entry.line);
        auto known = english.index.find(entry.key);
        if (known == english.index.end()) {
            report(where, "unknown key " + entry.key + "; en.txt has no such text");
            continue;
        }
        if (entry.broken || english.entries[known->second].broken) continue;
        const std::string& source = english.entries[known->second].text;

        std::vector<std::string> want, have;
        if (placeholders(source, want) && placeholders(entry.text, have) && want != have) {
            std::vector<std::string> sortedWant = want, sortedHave = have;
            std::sort(sortedWant.begin(), sortedWant.end());
            std::sort(sortedHave.begin(), sortedHave.end());
            if (sortedWant == sortedHave) {
                report(where, entry.key + " has its placeholders in another order (English: " + joined(want) +
                                  "; here: " + joined(have) + "); reword it so that they come in the English order");
            } else {
                std::map<std::string, int> count;
                for (const std::string& p : want) ++count[p];
                for (const std::string& p : have) --count[p];
                for (const auto& [p, n] : count) {
                    if (n > 0)
                        report(where, entry.key + " lacks placeholder " + p + " that the English text has" +
                                          (n > 1 ? " (" + std::to_string(n) + " times)" : ""));
                    else if (n < 0)
                        report(where, entry.key + " has placeholder " + p + " that the English text lacks" +
                                          (n < -1 ? " (" + std::to_string(-n) + " times)" : ""));
                }
            }
        }

        std::vector<char32_t> sourceLetters, letters;
        if (accelerators(source, sourceLetters) && accelerators(entry.text, letters)) {
            if (!sourceLetters.empty() && letters.empty())
                report(where, entry.key + " lacks the & accelerator that the English text has");
            else if (sourceLetters.empty() && !letters.empty())
                report(where,
                       entry.key + " has a & accelerator where the English text has none; write && for an ampersand");
        }

        if (endsWithBlank(source) && !endsWithBlank(entry.text))
            report(where, entry.key + " must end with a blank, as the English text does (has an editor removed it?)");
        else if (!endsWithBlank(source) && endsWithBlank(entry.text))
            report(where, entry.key + " ends with a blank where the English text does not");
    }
    for (const Entry& entry : english.entries)
        if (!file.index.count(entry.key))
            report(file.path, "missing " + entry.key + " (English: " + shown(entry.text) + ")");
}

// ---- the sources en.txt mirrors ----------------------------------------------------------

struct Token {
    bool quoted = false;
    std::string text;
};

struct SourceLine {
    int number = 0;
    bool indented = false;
    std::vector<Token> tokens;
};

// Splits catalog.txt or a dialog template into words and quoted strings
// (escapes \n, \t, \" and \\); '#' outside a string starts a comment.
// Faults are reported and end the reading.
std::vector<SourceLine> tokenize(const std::string& path, const std::string& source, bool& ok) {
    std::vector<SourceLine> lines;
    text_lines::Lines in(source);
    std::string raw;
    ok = true;
    while (in.next(raw)) {
        const int number = in.number();
        SourceLine line;
        line.number = number;
        line.indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
        size_t i = 0;
        while (i < raw.size()) {
            char c = raw[i];
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '"') {
                Token token{true, ""};
                bool closed = false;
                for (++i; i < raw.size();) {
                    char s = raw[i++];
                    if (s == '"') {
                        closed = true;
                        break;
                    }
                    if (s != '\\') {
                        token.text += s;
                        continue;
                    }
                    char e = i < raw.size() ? raw[i++] : '\0';
                    if (e == 'n') token.text += '\n';
                    else if (e == 't') token.text += '\t';
                    else if (e == '"' || e == '\\') token.text += e;
                    else break;
                }
                if (!closed) {
                    report(at(path, number), "cannot read this string");
                    ok = false;
                    return lines;
                }
                line.tokens.push_back(token);
            } else {
                Token token;
                while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '"' && raw[i] != '#')
                    token.text += raw[i++];
                line.tokens.push_back(token);
            }
        }
        if (!line.tokens.empty()) lines.push_back(line);
    }
    return lines;
}

// The named texts of catalog.txt by name (the "unused" ones left out).
bool readCatalog(const std::string& path, std::map<std::string, std::string>& texts) {
    std::string source;
    if (!readFile(path, source)) {
        report(path, "cannot read the file");
        return false;
    }
    bool ok;
    std::vector<SourceLine> lines = tokenize(path, source, ok);
    static const std::regex name("TEXT_[A-Z0-9_]+|unused");
    std::string current, unused;
    for (const SourceLine& line : lines) {
        size_t first = 0;
        if (!(line.indented && line.tokens[0].quoted)) {
            const std::string& word = line.tokens[0].text;
            if (line.tokens[0].quoted || !std::regex_match(word, name)) {
                report(at(path, line.number), "expected a text name (TEXT_...) or unused");
                return false;
            }
            if (word != "unused" && texts.count(word)) {
                report(at(path, line.number), word + " names two texts");
                return false;
            }
            current = word;
            if (word != "unused") texts[current];
            first = 1;
        } else if (current.empty()) {
            report(at(path, line.number), "continuation line before the first text");
            return false;
        }
        for (size_t i = first; i < line.tokens.size(); ++i)
            (current == "unused" ? unused : texts[current]) += line.tokens[i].text;
    }
    return ok;
}

// The non-empty title and control texts of a dialog template, by key
// (MAIN_DIALOG.TITLE, MAIN_DIALOG.ID_UNZIP); the dialog is named after the
// file.
bool readDialog(const std::string& path, std::map<std::string, std::string>& texts, std::string& dialog) {
    std::string source;
    if (!readFile(path, source)) {
        report(path, "cannot read the file");
        return false;
    }
    dialog = fs::path(path).stem().string();
    std::transform(dialog.begin(), dialog.end(), dialog.begin(),
                   [](char c) { return (char)std::toupper((unsigned char)c); });
    bool ok;
    for (const SourceLine& line : tokenize(path, source, ok)) {
        const std::string& word = line.tokens[0].text;
        if (line.tokens[0].quoted || (word != "dialog" && word != "item")) continue;
        const Token& last = line.tokens.back();
        if (!last.quoted || (word == "item" && line.tokens.size() < 3)) {
            report(at(path, line.number), "expected the " + word + " line to end with its quoted text");
            return false;
        }
        if (last.text.empty()) continue;
        texts[dialog + "." + (word == "dialog" ? std::string("TITLE") : line.tokens[1].text)] = last.text;
    }
    return ok;
}

// Catalogue texts that stay English in every language: option keywords
// typed on the command line, and the name of the temporary folder under the
// Windows folder.
const std::set<std::string> kNeverTranslated = {"TEXT_AUTO", "TEXT_NOAUTO", "TEXT_TEMP"};

void checkEnglishAgainstSources(const LanguageFile& english, const std::string& catalogPath,
                                const std::vector<std::string>& dialogPaths) {
    std::map<std::string, std::string> catalog;
    if (!readCatalog(catalogPath, catalog)) return;

    // key -> (source file and its text), for everything en.txt must hold.
    std::map<std::string, std::pair<std::string, std::string>> expected;
    for (const auto& [name, text] : catalog)
        if (!kNeverTranslated.count(name)) expected[name] = {fs::path(catalogPath).filename().string(), text};
    std::set<std::string> dialogs;
    for (const std::string& path : dialogPaths) {
        std::map<std::string, std::string> texts;
        std::string dialog;
        if (!readDialog(path, texts, dialog)) return;
        dialogs.insert(dialog);
        for (const auto& [key, text] : texts) expected[key] = {fs::path(path).filename().string(), text};
    }

    for (const Entry& entry : english.entries) {
        const std::string where = at(english.path, entry.line);
        auto want = expected.find(entry.key);
        if (want != expected.end()) {
            if (!entry.broken && entry.text != want->second.second)
                report(where, entry.key + " differs from " + want->second.first + ": " + shown(want->second.second));
        } else if (kNeverTranslated.count(entry.key)) {
            report(where, entry.key + " is never translated; remove it");
        } else if (entry.key.compare(0, 5, "TEXT_") == 0) {
            // A text on its way into the stub: named here before the catalogue has it.
            std::printf("%s: note: %s is not in %s yet; its text is not compared\n", where.c_str(), entry.key.c_str(),
                        catalogPath.c_str());
        } else if (size_t dot = entry.key.find('.');
                   dot != std::string::npos && dialogs.count(entry.key.substr(0, dot))) {
            report(where, "unknown key " + entry.key + "; that dialog has no such non-empty text");
        } else {
            report(where, "unknown key " + entry.key + "; neither a catalogue name nor a dialog text");
        }
    }
    for (const auto& [key, source] : expected)
        if (!english.index.count(key))
            report(english.path, "missing " + key + " (" + source.first + ": " + shown(source.second) + ")");
}

bool languageFileName(const std::string& name) {
    static const std::regex pattern("[a-z]{2,3}(-[A-Z]{2}|-[A-Z][a-z]{3})?\\.txt");
    return std::regex_match(name, pattern);
}

int usage() {
    std::fprintf(stderr,
                 "usage: kestra-langcheck <language folder> [--catalog catalog.txt --dialog x.dlg ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, catalogPath;
    std::vector<std::string> dialogPaths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--catalog" || arg == "--dialog") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--catalog") catalogPath = value;
            else dialogPaths.push_back(value);
        } else if (folder.empty() && arg.compare(0, 2, "--") != 0) {
            folder = arg;
        } else {
            return usage();
        }
    }
    if (folder.empty()) return usage();

    const std::string englishPath = (fs::path(folder) / "en.txt").string();
    LanguageFile english = readLanguageFile(englishPath);
    if (problems && english.entries.empty()) return 1;  // nothing to check the languages against
    checkTextsAlone(english);
    if (!catalogPath.empty()) checkEnglishAgainstSources(english, catalogPath, dialogPaths);

    std::vector<std::string> languages;
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(folder, error)) {
        std::string name = item.path().filename().string();
        if (item.path().extension() != ".txt" || name == "en.txt") continue;
        if (!languageFileName(name)) {
            report(item.path().string(),
                   "not a language file name; name it after its language, like de.txt or pt-BR.txt");
            continue;
        }
        languages.push_back(item.path().string());
    }
    if (error) report(folder, "cannot list the folder: " + error.message());
    std::sort(languages.begin(), languages.end());
    for (const std::string& path : languages) checkTranslation(readLanguageFile(path), english);

    if (problems) {
        std::fprintf(stderr, "kestra-langcheck: %d problem%s in the translations\n", problems,
                     problems == 1 ? "" : "s");
        return 1;
    }
    return 0;
}
