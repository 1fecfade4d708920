// Files of texts in the form of resources/lang/: "KEY = text" lines in
// UTF-8, # comments, the escapes \n, \t and \\. A maker's file (--texts)
// groups its lines under "[CODE]" lines, one section per language.
#pragma once

#include <string>
#include <vector>

namespace kpack {

struct TextLine {
    std::string key;
    std::string text;  // unescaped
    int line = 0;
};

struct TextsSection {
    std::string code;  // "de", "pt-BR"
    std::vector<TextLine> lines;
};

// Reads `source`; `name` is the file's name in messages. With `sections`
// every text must follow a [CODE] line; without, the whole file is one
// section coded `code`. Throws kpack::Error naming the file and line of a
// malformed line, a key given twice in one section or invalid UTF-8.
std::vector<TextsSection> parseTextsFile(const std::string& source, const std::string& name, bool sections,
                                         const std::string& code = "");

}  // namespace kpack
