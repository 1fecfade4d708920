#include "builder/depfile.h"

#include <set>

#include "builder/package_builder.h"

namespace fs = std::filesystem;

namespace kpack {
namespace {

struct InputLog {
    bool on = false;
    std::vector<fs::path> inputs;
    std::set<fs::path> seen;
};

InputLog& inputLog() {
    static InputLog log;
    return log;
}

// One name in Makefile syntax: blanks and '#' escaped with a backslash, '$'
// doubled; forward slashes, which every build tool takes, also on Windows.
std::string escaped(const fs::path& path) {
    std::string name = path.generic_string();
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '\n' || c == '\r') throw Error("cannot name " + name + " in a dependency file (a line break in its name)");
        if (c == ' ' || c == '\t') {
            // Backslashes right before a blank would escape each other; double them.
            for (size_t j = i; j > 0 && name[j - 1] == '\\'; --j) out += '\\';
            out += '\\';
        } else if (c == '#') out += '\\';
        else if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

void startInputLog() {
    InputLog& log = inputLog();
    log.on = true;
    log.inputs.clear();
    log.seen.clear();
}

void noteInput(const fs::path& path) {
    InputLog& log = inputLog();
    if (!log.on) return;
    std::error_code error;
    fs::path absolute = fs::absolute(path, error).lexically_normal();
    if (error) absolute = path;
    // A folder named with a trailing separator is the same folder.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    if (log.seen.insert(absolute).second) log.inputs.push_back(absolute);
}

const std::vector<fs::path>& inputsRead() { return inputLog().inputs; }

std::string depfileText(const fs::path& target, const std::vector<fs::path>& inputs) {
    std::string text = escaped(target) + ":";
    for (const fs::path& input : inputs) text += " \\\n  " + escaped(input);
    return text + "\n";
}

}  // namespace kpack
