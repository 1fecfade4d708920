// The time an entry's file or folder gets: the exact UTC time of its extra
// field when it has one, else its DOS date and time taken as local time of
// that date, by the time zone rules in force then where the system knows
// them.
#include "engine/entry_times.h"

#include "engine/entry.h"
#include "base/system_calls.h"
#include "base/text.h"

namespace {

enum : unsigned {
    NTFS_TIMES_TAG = 0x0001,   // modification, access, creation: FILETIMEs
    NTFS_TIMES_SIZE = 24,
    NTFS_RESERVED = 4,
    NTFS_TAG_OFF_SIZE = 2,
    NTFS_TAG_HEADER = 4,  // an attribute's tag and size
};

// 100-nanosecond ticks from 1601 to 1970.
const int64_t kUnixEpochTicks = 116444736000000000LL;
const int64_t kTicksPerSecond = 10000000;

FILETIME fileTimeOf(uint64_t ticks) {
    FILETIME t;
    t.dwLowDateTime = (DWORD)ticks;
    t.dwHighDateTime = (DWORD)(ticks >> 32);
    return t;
}

void lookForZoneConversions() {
    sfx.zoneLooked = TRUE;
    sfx.localToUtc = (LocalToUtcFn)(void*)systemFunction(kKernelLibrary, "TzSpecificLocalTimeToSystemTime");
    LocalToUtcExFn ex = (LocalToUtcExFn)(void*)systemFunction(kKernelLibrary, "TzSpecificLocalTimeToSystemTimeEx");
    DynamicZoneFn zone = (DynamicZoneFn)(void*)systemFunction(kKernelLibrary, "GetDynamicTimeZoneInformation");
    if (ex && zone && zone(sfx.dynamicZone) != TIME_ZONE_ID_INVALID) sfx.localToUtcEx = ex;
}

// The clamped DOS date and time as UTC.
bool dosTimeToUtc(FILETIME* universal) {
    WORD time = sfx.entry.modTime;
    if ((time & 0x1F) > 29) time = (WORD)((time & ~0x1F) | 29);
    if ((time & 0x7E0) > 0x760) time = (WORD)((time & ~0x7E0) | 0x760);
    if ((time & 0xF800) > 0xB800) time = (WORD)((time & ~0xF800) | 0xB800);

    WORD date = sfx.entry.modDate;
    if ((date & 0x1F) == 0) date = (WORD)(date | 1);
    if ((date & 0x1E0) < 0x20) date = (WORD)((date & ~0x1E0) | 0x20);
    if ((date & 0x1E0) > 0x180) date = (WORD)((date & ~0x1E0) | 0x180);

    // A day past the end of its month is refused here; the file then keeps
    // the times of its writing.
    FILETIME local;
    SYSTEMTIME fields, converted;
    if (!DosDateTimeToFileTime(date, time, &local)) return false;
    if (!sfx.zoneLooked) lookForZoneConversions();
    if (sfx.localToUtcEx || sfx.localToUtc) {
        FileTimeToSystemTime(&local, &fields);
        BOOL done = sfx.localToUtcEx ? sfx.localToUtcEx(sfx.dynamicZone, &fields, &converted)
                                     : sfx.localToUtc(NULL, &fields, &converted);
        return done && SystemTimeToFileTime(&converted, universal);
    }
    return LocalFileTimeToFileTime(&local, universal);
}

}  // namespace

void scanTimeFields(const unsigned char* extra, unsigned length) {
    sfx.entryUtcKnown = FALSE;
    sfx.aes.strength = 0;
    bool fromNtfs = false;
    // Fields that run past what was read are not used.
    for (unsigned at = 0; at + EXTRA_FIELD_HEADER_SIZE <= length;) {
        unsigned tag = readLe16(extra + at + EXTRA_OFF_ID);
        unsigned size = readLe16(extra + at + EXTRA_OFF_SIZE);
        const unsigned char* data = extra + at + EXTRA_FIELD_HEADER_SIZE;
        at += EXTRA_FIELD_HEADER_SIZE + size;
        if (at > length) break;
        // The times are the NTFS field's first attribute.
        if (tag == EXTRA_NTFS && size >= NTFS_RESERVED + NTFS_TAG_HEADER + NTFS_TIMES_SIZE &&
            readLe16(data + NTFS_RESERVED) == NTFS_TIMES_TAG &&
            readLe16(data + NTFS_RESERVED + NTFS_TAG_OFF_SIZE) >= NTFS_TIMES_SIZE) {
            sfx.entryUtcTime.dwLowDateTime = readLe32(data + NTFS_RESERVED + NTFS_TAG_HEADER);
            sfx.entryUtcTime.dwHighDateTime = readLe32(data + NTFS_RESERVED + NTFS_TAG_HEADER + 4);
            sfx.entryUtcKnown = TRUE;
            fromNtfs = true;
        } else if (tag == EXTRA_TIMESTAMP && !fromNtfs && size >= EXTRA_TIMESTAMP_MODIFIED_SIZE &&
                   (data[0] & EXTRA_TIMESTAMP_HAS_MODIFIED)) {
            // Seconds since 1970 as a signed 32-bit count, as Unix writes them.
            int64_t seconds = (int32_t)readLe32(data + EXTRA_TIMESTAMP_OFF_MODIFIED);
            sfx.entryUtcTime = fileTimeOf((uint64_t)(kUnixEpochTicks + seconds * kTicksPerSecond));
            sfx.entryUtcKnown = TRUE;
        } else if (tag == EXTRA_AES && size >= AES_EXTRA_DATA_SIZE && data[AES_EXTRA_OFF_ID] == 'A' &&
                   data[AES_EXTRA_OFF_ID + 1] == 'E') {
            sfx.aes.vendor = readLe16(data + AES_EXTRA_OFF_VENDOR);
            sfx.aes.strength = data[AES_EXTRA_OFF_STRENGTH];
            sfx.aes.method = readLe16(data + AES_EXTRA_OFF_METHOD);
        } else if (tag == EXTRA_ZIP64 && size >= ZIP64_EXTRA_BOTH_SIZES && sfx.entry.zip64 == ZIP64_MARKED) {
            // A local header's field holds both sizes, whichever were marked.
            const unsigned char* wide = data + ZIP64_EXTRA_OFF_UNCOMPRESSED;
            sfx.entry.uncompressedSize = (uint64_t)readLe32(wide + 4) << 32 | readLe32(wide);
            wide = data + ZIP64_EXTRA_OFF_COMPRESSED;
            sfx.entry.compressedSize = (uint64_t)readLe32(wide + 4) << 32 | readLe32(wide);
            sfx.entry.zip64 = ZIP64_READ;
        }
    }
}

bool entryTime(FILETIME* universal) {
    if (sfx.entryUtcKnown) {
        *universal = sfx.entryUtcTime;
        return true;
    }
    return dosTimeToUtc(universal);
}

void setEntryTimes() {
    FILETIME t;
    if (entryTime(&t)) SetFileTime((HANDLE)(intptr_t)sfx.outputFile, &t, &t, &t);
}
