// The extended timestamp extra field (0x5455) that the packager writes for
// each entry it makes from a folder: the modification time as Unix time,
// UTC, which unzippers take before the DOS date and time (local time of the
// machine that zipped).
#pragma once

#include <cstdint>
#include <filesystem>

#include "builder/package_builder.h"
#include "builder/zip_archive.h"

namespace kpack::detail {

// The field with only the modification time (flags bit 0), the same in the
// local and the central header; empty when the time lies before 1970 or
// past the field's signed 32 bits (early 2038), where the DOS time alone
// stands.
Bytes extendedTimestampField(int64_t unixSeconds);

// An entry that carries its time only in Info-ZIP's old Unix field (0x5855,
// as the macOS Finder writes it) gets the extended timestamp field with
// that time, in both headers, so that the stub need not read the old field.
// True when it did.
bool timeFromOldUnixField(ZipEntry& entry);

// The file's modification time as Unix time.
int64_t modificationUnixTime(const std::filesystem::path& path);

}  // namespace kpack::detail
