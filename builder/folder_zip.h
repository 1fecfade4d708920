// A folder's tree as entries of an archive, each written as it is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "builder/byte_stream.h"
#include "builder/zip_archive.h"

namespace kpack::detail {

// A folder or a file of the tree, in the order it goes into the archive.
struct FolderItem {
    ZipEntry entry;  // name, times and extra fields; the rest is known once written
    std::filesystem::path file;
    bool isFile = false;
    uint64_t size = 0;  // the file's size when it was listed
};

// Everything below `folder`, sorted by name.
std::vector<FolderItem> listFolder(const std::filesystem::path& folder, const FolderOptions& options);

// The items' local records, written one after the other at the sink's
// position, each file read a block at a time, deflated at the best level
// (or stored when that is no smaller) and encrypted as `options` say: the
// entries as the central directory needs them, and where their local
// headers lie, counted from `base` at the sink's first byte. Files that
// come next are deflated meanwhile by other threads, into a bounded amount
// of memory; the bytes are those of deflating one file after the other.
struct WrittenItems {
    ZipArchive archive;
    std::vector<uint64_t> offsets;
};
WrittenItems writeFolderItems(std::vector<FolderItem>& items, const FolderOptions& options, Sink& sink,
                              uint64_t base);
// The items as a whole archive that starts at the sink's first byte.
void writeFolderZip(std::vector<FolderItem>& items, const FolderOptions& options, Sink& sink);

}  // namespace kpack::detail
