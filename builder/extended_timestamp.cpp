#include "builder/extended_timestamp.h"

#include <chrono>

#include "builder/binary.h"
#include "format/zip_records.h"

namespace kpack::detail {

Bytes extendedTimestampField(int64_t unixSeconds) {
    Bytes field;
    // Readers differ on whether the value is signed: only the range both
    // read alike is written.
    if (unixSeconds < 0 || unixSeconds > 0x7FFFFFFF) return field;
    put16(field, EXTRA_TIMESTAMP);
    put16(field, EXTRA_TIMESTAMP_MODIFIED_SIZE);
    field.push_back(EXTRA_TIMESTAMP_HAS_MODIFIED);
    put32(field, (uint32_t)unixSeconds);
    return field;
}

int64_t modificationUnixTime(const std::filesystem::path& path) {
    auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
    return std::chrono::floor<std::chrono::seconds>(written).time_since_epoch().count();
}

bool timeFromOldUnixField(ZipEntry& entry) {
    size_t size = 0;
    if (findExtraField(entry.localExtra, EXTRA_TIMESTAMP, &size) ||
        findExtraField(entry.centralExtra, EXTRA_TIMESTAMP, &size))
        return false;
    // The access time, then the modification time, 32 bits each; in the
    // local and the central header alike.
    const uint8_t* data = findExtraField(entry.centralExtra, EXTRA_UNIX_OLD, &size);
    if (!data || size < 8) data = findExtraField(entry.localExtra, EXTRA_UNIX_OLD, &size);
    if (!data || size < 8) return false;
    int64_t modified = (int32_t)(data[4] | data[5] << 8 | data[6] << 16 | (uint32_t)data[7] << 24);
    Bytes field = extendedTimestampField(modified);
    if (field.empty()) return false;
    entry.localExtra.insert(entry.localExtra.end(), field.begin(), field.end());
    entry.centralExtra.insert(entry.centralExtra.end(), field.begin(), field.end());
    return true;
}

}  // namespace kpack::detail
