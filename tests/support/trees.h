// Snapshots of a folder tree on the host, for comparing what a run extracted
// with what another tool extracted or with what was packed.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace kestra_test {

// One item of a tree: a folder, or a file's bytes and modification time.
struct TreeEntry {
    bool folder = false;
    std::string bytes;
    time_t modified = 0;
    bool operator==(const TreeEntry&) const = default;
};

void PrintTo(const TreeEntry& entry, std::ostream* out);

// Relative path -> folder or file with its time; empty when root is missing.
std::map<std::string, TreeEntry> treeWithDates(const std::filesystem::path& root);

// Relative path -> file bytes; folders end in "/" with no bytes. Items that
// cannot be listed are passed over.
std::map<std::string, std::string> treeContents(const std::filesystem::path& root);

}  // namespace kestra_test
