// The options of `kestra-pack build`, written once as a table. The parser,
// the build's part of the usage text and the list that the CMake package
// makes its keywords of (`build --list-options`) are all made from it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "builder/package_builder.h"

namespace kpack {

// Wrong usage: the message, then the usage text, and exit code 2.
struct UsageError {
    std::string message;
};

// Everything the build command was told.
struct BuildRequest {
    std::string stub;  // empty: looked for (KESTRA_STUB, beside kestra-pack, installed)
    std::string output;
    std::string zip;
    std::string folder;  // --from
    Options options;
    FolderOptions folderOptions;
    bool passwordGiven = false;
    bool passwordFileGiven = false;
    bool encryptionGiven = false;
    SpanOptions span;
    bool spanGiven = false;
    std::string depfile;
    bool quiet = false;
};

struct BuildOption {
    const char* shortName;    // "-o", or nullptr
    const char* name;         // "--output"
    const char* placeholder;  // "FILE"; nullptr for a flag
    // Lines of the usage text, apart by '\n'; "{limit}" shows `limit`.
    const char* help;
    // The longest value the package can hold, from the package format; 0
    // for none. Checked when the package is made, where the text's stored
    // bytes are known.
    unsigned limit;
    // Stores the value (empty for a flag); throws UsageError for a value
    // the option does not take.
    void (*store)(BuildRequest& request, const std::string& value);
    // The paragraph the usage text puts before this option; nullptr for none.
    const char* opensGroup = nullptr;
};

std::span<const BuildOption> buildOptions();

// The row of `word` ("-o" or "--output"); nullptr for none.
const BuildOption* findBuildOption(const std::string& word);

enum class BuildArguments { Build, Help };

// Reads the build's arguments into `request` in order (an option that
// reads a file reads it here). Help (--help, -h) stops there: nothing is
// built. Throws UsageError for wrong usage.
BuildArguments parseBuildArguments(const std::vector<std::string>& arguments, BuildRequest& request);

// "  kestra-pack build [--stub STUB] -o PACKAGE ...": the build's line of the synopsis.
std::string buildSynopsis();
// The build's part of the usage text: from "build:" to the end of its notes.
std::string buildUsagePart();

// One line per option, by its long name: "--folder value" or "--auto flag".
std::string buildOptionList();

// Arguments are UTF-8 (on Windows converted from the wide command line), so
// a path given as one is made from UTF-8.
std::filesystem::path pathOf(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace kpack
