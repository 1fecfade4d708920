/*
 * Takes snapshots of a host folder tree as sorted maps keyed by path relative to the root, reading
 * each file through readFile, and gives gtest a short printer so that a mismatch between two
 * snapshots prints digests instead of raw bytes.
 */
#include "tests/support/trees.h"

#include <sys/stat.h>

#include "tests/support/zip_fixture.h"

namespace fs = std::filesystem;

namespace kestra_test {

// A folder prints as the word folder with its time, which treeWithDates leaves at 0.
void PrintTo(const TreeEntry& entry, std::ostream* out) {
    *out << (entry.folder ? "folder" : digest(entry.bytes)) << " at " << entry.modified;
}

std::map<std::string, TreeEntry> treeWithDates(const fs::path& root) {
    std::map<std::string, TreeEntry> found;
    if (!fs::exists(root)) return found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        TreeEntry entry;
        entry.folder = item.is_directory();
        // Only files get bytes and a time, so folders compare equal however their real times
        // differ.
        if (!entry.folder) {
            entry.bytes = readFile(item.path().string());
            struct stat s {};
            stat(item.path().c_str(), &s);
            entry.modified = s.st_mtime;
        }
        found[fs::relative(item.path(), root).string()] = entry;
    }
    return found;
}

std::map<std::string, std::string> treeContents(const fs::path& root) {
    std::map<std::string, std::string> found;
    std::error_code ignored;
    // The error_code overload makes a missing root give an empty map instead of throwing.
    for (const auto& item : fs::recursive_directory_iterator(root, ignored)) {
        std::string name = fs::relative(item.path(), root).string();
        // The trailing slash keeps an empty folder apart from an empty file of the same name.
        if (item.is_directory()) found[name + "/"] = "";
        else found[name] = readFile(item.path().string());
    }
    return found;
}

}  // namespace kestra_test
