/*
 * Turns the usage text that `--help` prints into the list of build options, so adding an option to
 * the text is enough for `--list-options` to print it. formatOptionList then writes one line per
 * option for that command to print.
 */
#include "builder/option_list.h"

#include <sstream>

namespace kpack {

std::vector<ListedOption> buildOptionsFromUsage(const std::string& usage) {
    std::vector<ListedOption> options;
    std::istringstream lines(usage);
    std::string line;
    bool inBuild = false;
    while (std::getline(lines, line)) {
        // Each command's part starts with "NAME:" at the start of a line.
        if (!line.empty() && line[0] != ' ') {
            // A heading line opens or closes the scan. "build:" starts it, and the next unindented
            // line whose first ':' comes before its first blank ends it. For example, "inspect:
            // prints..." has ':' at 7 and its first blank at 8, so the loop stops there.
            if (line.rfind("build:", 0) == 0) inBuild = true;
            else if (line.find(':') != std::string::npos && line.find(':') < line.find(' ') && inBuild) break;
        }
        // Only option lines, indented two blanks and starting with a dash, are read. Description
        // lines and lines outside the build part are passed over.
        if (!inBuild || line.rfind("  -", 0) != 0) continue;
        size_t at = 2;
        // "-o, --output FILE": the long name.
        size_t comma = line.find(", --", at);
        // The comma has to come before the first blank, or a ", --" inside the description would
        // be taken. For "  -o, --output FILE" the comma is at 4 and the blank at 5, so `at`
        // becomes 6 and the name is "--output".
        if (comma != std::string::npos && comma < line.find(' ', at)) at = comma + 2;
        size_t end = line.find(' ', at);
        ListedOption option;
        option.name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // An option with only a short name such as "-q" is not listed, and neither is a bare "--".
        if (option.name.rfind("--", 0) != 0 || option.name.size() < 3) continue;
        // The option takes a value when a single blank is followed by text: "--output FILE" does.
        // "--auto  unzip" does not, because two blanks start the description.
        option.takesValue = end != std::string::npos && end + 1 < line.size() && line[end + 1] != ' ';
        options.push_back(option);
    }
    return options;
}

std::string formatOptionList(const std::vector<ListedOption>& options) {
    std::string text;
    for (const ListedOption& option : options) text += option.name + (option.takesValue ? " value\n" : " flag\n");
    return text;
}

}  // namespace kpack
