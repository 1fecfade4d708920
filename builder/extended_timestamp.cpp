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

}  // namespace kpack::detail
