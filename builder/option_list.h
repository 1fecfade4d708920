// The options of `kestra-pack build` as data, read from the usage text that
// --help prints, so that every option documented there is listed without a
// second table: `kestra-pack build --list-options` prints them for the CMake
// package, which makes a keyword of each.
#pragma once

#include <string>
#include <vector>

namespace kpack {

struct ListedOption {
    std::string name;  // "--start-message"
    bool takesValue = false;
};

// The options described in the "build:" part of `usage`: lines that start
// with two blanks and a dash. An option followed by one blank and a
// placeholder takes a value; one followed by two blanks or the line's end is
// a flag. For "-o, --output FILE" the long name is listed.
std::vector<ListedOption> buildOptionsFromUsage(const std::string& usage);

// One line per option: "--folder value" or "--auto flag".
std::string formatOptionList(const std::vector<ListedOption>& options);

}  // namespace kpack
