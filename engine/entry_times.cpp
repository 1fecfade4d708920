// The time an entry's file or folder gets: the exact UTC time of its extra
// field when it has one, else its DOS date and time taken as local time of
// that date, by the time zone rules in force then where the system knows
// them.
#include "engine/entry_times.h"

#include "engine/entry.h"
#include "startup/text.h"

namespace {

enum : unsigned {
    FIELD_NTFS = 0x000A,       // reserved word, then tagged attributes
    NTFS_TIMES_TAG = 0x0001,   // modification, access, creation: FILETIMEs
    NTFS_TIMES_SIZE = 24,
    FIELD_TIMESTAMP = 0x5455,  // flags, then Unix times in UTC
    TIMESTAMP_HAS_MODIFIED = 0x01,
    FIELD_HEADER = 4,
    NTFS_RESERVED = 4,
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
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    sfx.localToUtc = (LocalToUtcFn)(void*)GetProcAddress(kernel, "TzSpecificLocalTimeToSystemTime");
    LocalToUtcExFn ex = (LocalToUtcExFn)(void*)GetProcAddress(kernel, "TzSpecificLocalTimeToSystemTimeEx");
    DynamicZoneFn zone = (DynamicZoneFn)(void*)GetProcAddress(kernel, "GetDynamicTimeZoneInformation");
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

    // A day past the end of its month is refused by each conversion; the
    // file then keeps the times of its writing.
    if (!sfx.zoneLooked) lookForZoneConversions();
    SYSTEMTIME local = {};
    local.wYear = (WORD)(1980 + (date >> 9));
    local.wMonth = (WORD)((date >> 5) & 0x0F);
    local.wDay = (WORD)(date & 0x1F);
    local.wHour = (WORD)(time >> 11);
    local.wMinute = (WORD)((time >> 5) & 0x3F);
    local.wSecond = (WORD)((time & 0x1F) * 2);
    SYSTEMTIME converted;
    if (sfx.localToUtcEx) return sfx.localToUtcEx(sfx.dynamicZone, &local, &converted) &&
                                 SystemTimeToFileTime(&converted, universal);
    if (sfx.localToUtc) return sfx.localToUtc(NULL, &local, &converted) && SystemTimeToFileTime(&converted, universal);
    FILETIME asLocal;
    return SystemTimeToFileTime(&local, &asLocal) && LocalFileTimeToFileTime(&asLocal, universal);
}

}  // namespace

void scanTimeFields(const unsigned char* extra, unsigned length) {
    sfx.entryUtcKnown = FALSE;
    bool fromNtfs = false;
    // Fields that run past what was read are not used.
    for (unsigned at = 0; at + FIELD_HEADER <= length;) {
        unsigned tag = readLe16(extra + at);
        unsigned size = readLe16(extra + at + 2);
        const unsigned char* data = extra + at + FIELD_HEADER;
        at += FIELD_HEADER + size;
        if (at > length) break;
        if (tag == FIELD_NTFS) {
            for (unsigned a = NTFS_RESERVED; a + FIELD_HEADER <= size;) {
                unsigned attribute = readLe16(data + a);
                unsigned attributeSize = readLe16(data + a + 2);
                a += FIELD_HEADER;
                if (attributeSize > size - a) break;
                if (attribute == NTFS_TIMES_TAG && attributeSize >= NTFS_TIMES_SIZE) {
                    sfx.entryUtcTime.dwLowDateTime = readLe32(data + a);
                    sfx.entryUtcTime.dwHighDateTime = readLe32(data + a + 4);
                    sfx.entryUtcKnown = TRUE;
                    fromNtfs = true;
                }
                a += attributeSize;
            }
        } else if (tag == FIELD_TIMESTAMP && !fromNtfs && size >= 5 && (data[0] & TIMESTAMP_HAS_MODIFIED)) {
            // Seconds since 1970 as a signed 32-bit count, as Unix writes them.
            int64_t seconds = (int32_t)readLe32(data + 1);
            sfx.entryUtcTime = fileTimeOf((uint64_t)(kUnixEpochTicks + seconds * kTicksPerSecond));
            sfx.entryUtcKnown = TRUE;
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
