/*
 * Refuses packages and spanned volumes that exceed the stub's loading and seeking bounds, with an
 * error that gives the size, the bound and what limits it.
 */
#include "builder/package_size.h"

#include <algorithm>
#include <string>

#include "builder/package_builder.h"

namespace kpack::detail {

void checkPackageSize(uint64_t fileSize, uint64_t imageSize) {
    if (fileSize <= MAX_PACKAGE_SIZE && imageSize <= MAX_PACKAGE_SIZE) return;
    // The larger of the two sizes is named. For example, a 1000 MiB file with a 1010 MiB image
    // reports the memory it would take; equal sizes report the file.
    std::string what = fileSize >= imageSize
                           ? "the package would be " + std::to_string(fileSize) + " bytes"
                           : "the package would take " + std::to_string(imageSize) + " bytes of memory when loaded";
    throw Error(what + "; the largest package the stub can load is " + std::to_string(MAX_PACKAGE_SIZE) +
                " bytes (" + std::to_string(MAX_PACKAGE_SIZE >> 20) +
                " MiB: Windows maps the whole package into the stub's 32-bit address space)");
}

void checkVolumeSize(const std::string& name, uint64_t size) {
    // A volume of exactly MAX_VOLUME_SIZE bytes passes.
    if (size <= MAX_VOLUME_SIZE) return;
    throw Error("the volume " + name + " would be " + std::to_string(size) + " bytes; the stub reads volumes of at most " +
                std::to_string(MAX_VOLUME_SIZE) + " bytes (its seeks take signed 32-bit offsets): give a smaller --span");
}

}  // namespace kpack::detail
