// The file calls over POSIX: the _l* family, FindFirstFileA, folders,
// drives and volumes, the environment, and file times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/desktop.h"

namespace host::detail {

namespace {

// FILETIME counts 100-nanosecond ticks, so there are 10,000,000 ticks per second.
const int64_t kTicksPerSecond = 10000000;
const int64_t kUnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01

// A null path counts as empty and so has no trailing separator.
bool endsWithSeparator(const char* path) {
    size_t length = path ? std::strlen(path) : 0;
    return length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
}

// Read-only means no write bit for anyone: 0444 is read-only, 0644 is not.
bool readOnly(const struct stat& info) { return (info.st_mode & 0222) == 0; }

OpenFile* findFile(HFILE file) {
    auto it = desk().files.find(file);
    return it == desk().files.end() ? nullptr : &it->second;
}

// Handles come from the nextFile counter; the file table maps each handle to its descriptor and
// Windows path.
HFILE addFile(int fd, const std::string& windowsPath) {
    Desktop& d = desk();
    HFILE handle = d.nextFile++;
    d.files[handle] = OpenFile{fd, windowsPath};
    return handle;
}

FILETIME toFileTime(int64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = (DWORD)(uint64_t)ticks;
    time.dwHighDateTime = (DWORD)((uint64_t)ticks >> 32);
    return time;
}

int64_t ticksOf(const FILETIME& time) {
    return (int64_t)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

// Example: the Unix epoch, 0 seconds and 0 nanoseconds, gives 116444736000000000 ticks.
// Nanoseconds are truncated to whole ticks.
FILETIME fromTimespec(const timespec& t) {
    return toFileTime((t.tv_sec + kUnixEpochSeconds) * kTicksPerSecond + t.tv_nsec / 100);
}

// A null time becomes UTIME_OMIT, so futimens leaves that timestamp unchanged.
timespec toTimespec(const FILETIME* time) {
    timespec t{};
    if (!time) {
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    int64_t ticks = ticksOf(*time);
    t.tv_sec = ticks / kTicksPerSecond - kUnixEpochSeconds;
    t.tv_nsec = (long)(ticks % kTicksPerSecond) * 100;
    return t;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so the leap day falls last. An era is 400 years, or 146097
    // days, and 719468 is the day count from 0000-03-01 to 1970-01-01. Trace for 1970-01-01: year
    // 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, giving 584388 + 135080 - 719468
    // = 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = (unsigned)(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + (int64_t)dayOfEra - 719468;
}

// month must be 1 to 12, and every caller checks this first. 1900 is not a leap year and gets 28
// days in February; 2000 is one and gets 29.
unsigned daysInMonth(unsigned year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "X:", "X:\" or a share's root; the drive's record or null.
const Drive* rootDrive(LPCSTR root, std::string* share) {
    Desktop& d = desk();
    std::string text = root ? root : d.currentDirectory.substr(0, 3);
    for (char& c : text) c = c == '/' ? '\\' : c;
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
        while (text.size() > 2 && text.back() == '\\') text.pop_back();
        if (d.shares.count(upper(text))) *share = text;
        return nullptr;
    }
    if (text.size() < 2 || text[1] != ':' || text.size() > 3 || (text.size() == 3 && text[2] != '\\')) {
        return nullptr;
    }
    auto it = d.drives.find((char)std::toupper((unsigned char)text[0]));
    return it == d.drives.end() ? nullptr : &it->second;
}

// Local time to UTC: by the named zone's rules for that date (the C
// library's mktime under that TZ), or by the fixed offset.
BOOL WINAPI localToUtc(const void*, const SYSTEMTIME* local, SYSTEMTIME* universal) {
    Desktop& d = desk();
    FILETIME asIf;
    // SystemTimeToFileTime also validates every field of the local time.
    if (!local || !universal || !SystemTimeToFileTime(local, &asIf)) return FALSE;
    int64_t ticks;
    if (d.timeZoneName.empty()) {
        ticks = ticksOf(asIf) - (int64_t)d.timeZoneMinutes * 60 * kTicksPerSecond;
    } else {
        const char* previous = std::getenv("TZ");
        std::string saved = previous ? previous : "";
        // TZ is swapped only for the mktime call and restored, or removed again, before returning.
        // tzset after each change makes the C library reload its zone.
        setenv("TZ", d.timeZoneName.c_str(), 1);
        tzset();
        struct tm t {};
        t.tm_year = local->wYear - 1900;
        t.tm_mon = local->wMonth - 1;
        t.tm_mday = local->wDay;
        t.tm_hour = local->wHour;
        t.tm_min = local->wMinute;
        t.tm_sec = local->wSecond;
        // -1 lets mktime decide from the zone's rules whether daylight saving applies on that
        // date.
        t.tm_isdst = -1;
        time_t seconds = mktime(&t);
        if (previous) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        ticks = ((int64_t)seconds + kUnixEpochSeconds) * kTicksPerSecond;
    }
    // Times that fall before 1601 fail.
    if (ticks < 0) return FALSE;
    int64_t seconds = ticks / kTicksPerSecond - kUnixEpochSeconds;
    time_t asTime = (time_t)seconds;
    struct tm u {};
    gmtime_r(&asTime, &u);
    *universal = SYSTEMTIME{(WORD)(u.tm_year + 1900), (WORD)(u.tm_mon + 1), (WORD)u.tm_wday, (WORD)u.tm_mday,
                            (WORD)u.tm_hour, (WORD)u.tm_min, (WORD)u.tm_sec, local->wMilliseconds};
    return TRUE;
}

// Reports no zone rules: the caller's structure is zeroed.
DWORD WINAPI dynamicZone(void* zone) {
    if (zone) std::memset(zone, 0, 432);
    return 0;  // TIME_ZONE_ID_UNKNOWN
}

}  // namespace

// Looks up by exact name. Both TzSpecific variants share localToUtc, and any other name gives
// null.
FARPROC kernelTimeFunction(const char* name) {
    std::string wanted = name;
    if (wanted == "TzSpecificLocalTimeToSystemTime" || wanted == "TzSpecificLocalTimeToSystemTimeEx")
        return (FARPROC)(void*)&localToUtc;
    if (wanted == "GetDynamicTimeZoneInformation") return (FARPROC)(void*)&dynamicZone;
    return nullptr;
}

// pendingEnd is at least 0 only after writeHole moved the position past the real end. The file is
// extended with ftruncate if it is still shorter, and the mark is then cleared. Every read, seek,
// truncate, close and SetFileTime settles first, so no caller sees the short size.
void settleFile(OpenFile& file) {
    if (file.pendingEnd < 0) return;
    struct stat info;
    if (fstat(file.fd, &info) == 0 && info.st_size < file.pendingEnd) (void)ftruncate(file.fd, file.pendingEnd);
    file.pendingEnd = -1;
}

namespace {

bool allZero(const char* bytes, UINT count) {
    // Compares the buffer with itself shifted by one byte, so equality plus a zero first byte
    // means every byte is zero. A count of 0 is false, and a count of 1 checks only the first
    // byte.
    return count > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0;
}

// An all-zero write at or past the file's end becomes a hole: the position
// moves on and the size follows before anything can see it. Tests of
// packages of many GiB then write their output without filling the disk.
bool writeHole(OpenFile& file, const char* bytes, UINT count) {
    // Append mode, non-regular files, and positions inside the file or before a pending end all
    // take the normal write path.
    if (!allZero(bytes, count) || (fcntl(file.fd, F_GETFL) & O_APPEND)) return false;
    struct stat info;
    off_t position = lseek(file.fd, 0, SEEK_CUR);
    if (position < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (position < info.st_size || position < file.pendingEnd) return false;
    if (lseek(file.fd, count, SEEK_CUR) < 0) return false;
    // Example: a 100-byte file at position 100 takes a 4096-byte zero write as position 4196 and a
    // pending end of 4196, while the file itself stays at 100 bytes until it is settled.
    file.pendingEnd = position + count;
    return true;
}

// The new position of a seek, or -1 when it would be negative or the
// file's end cannot be found.
int64_t seekTarget(OpenFile& file, int64_t distance, DWORD origin) {
    // FILE_BEGIN, or any other origin, seeks from 0. Example: from position 10, a distance of -20
    // gives -1.
    int64_t base = 0;
    if (origin == FILE_CURRENT) {
        base = lseek(file.fd, 0, SEEK_CUR);
    } else if (origin == FILE_END) {
        struct stat info;
        base = fstat(file.fd, &info) == 0 ? (int64_t)info.st_size : -1;
    }
    if (base < 0 || (distance < 0 && base < -distance)) return -1;
    return base + distance;
}

}  // namespace

// Every open file is settled before it is closed, so pending hole sizes reach the disk.
void resetFiles() {
    for (auto& [handle, file] : desk().files) {
        settleFile(file);
        close(file.fd);
    }
    desk().files.clear();
}

}  // namespace host::detail

using namespace host::detail;

// Opens only existing regular files. The low two bits of mode choose the access, and a request to
// write to a read-only file fails.
HFILE _lopen(LPCSTR path, int mode) {
    HOST_TRACE("_lopen " + hex((unsigned long)mode) + " " + escapeText(path));
    ResolvedPath resolved = resolvePath(path);
    struct stat info;
    if (!resolved.ok || endsWithSeparator(path) || !statResolved(resolved, &info) || !S_ISREG(info.st_mode)) {
        return HFILE_ERROR;
    }
    int access = mode & 3;
    int flags = access == OF_WRITE ? O_WRONLY : access == OF_READWRITE ? O_RDWR : O_RDONLY;
    if (flags != O_RDONLY && readOnly(info)) return HFILE_ERROR;
    int fd = open(resolved.hostPath.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return HFILE_ERROR;
    return addFile(fd, resolved.windowsPath);
}

// Truncates an existing writable regular file or creates a new one; folderChanged is told whether
// the open succeeded. Attribute bit 1 applies read-only after the open.
HFILE _lcreat(LPCSTR path, int attributes) {
    HOST_TRACE("_lcreat " + escapeText(path));
    ResolvedPath resolved = resolvePath(path);
    if (!resolved.ok || resolved.isRoot || endsWithSeparator(path)) return HFILE_ERROR;
    struct stat info;
    if (statResolved(resolved, &info) && (!S_ISREG(info.st_mode) || readOnly(info))) {
        return HFILE_ERROR;
    }
    int fd = open(resolved.hostPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    folderChanged(resolved, fd >= 0);
    if (fd < 0) return HFILE_ERROR;
    if (attributes & 1) fchmod(fd, 0444);  // read-only: the handle stays writable
    return addFile(fd, resolved.windowsPath);
}

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    HOST_TRACE("_lread " + std::to_string(count));
    Desktop& d = desk();
    // Every call takes a new index, even one that fails later. A fault registered for that index
    // is returned without touching the file.
    unsigned index = d.readIndex++;
    auto fault = d.readFaults.find(index);
    if (fault != d.readFaults.end()) return fault->second;
    OpenFile* open = findFile(file);
    // A null buffer is accepted only with a count of 0.
    if (!open || (!buffer && count)) return (UINT)HFILE_ERROR;
    settleFile(*open);
    UINT done = 0;
    // Reads until count bytes have arrived or the end of the file; a short result means the end
    // was reached.
    while (done < count) {
        ssize_t n = read(open->fd, (char*)buffer + done, count - done);
        if (n < 0) return (UINT)HFILE_ERROR;
        if (n == 0) break;
        done += (UINT)n;
    }
    return done;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
    HOST_TRACE("_lwrite " + std::to_string(count));
    Desktop& d = desk();
    unsigned index = d.writeIndex++;
    auto fault = d.writeFaults.find(index);
    if (fault != d.writeFaults.end()) return fault->second;
    OpenFile* open = findFile(file);
    if (!open || (!buffer && count)) return (UINT)HFILE_ERROR;
    // A zero-byte write then finds nothing to write below and returns 0, but the write hook still
    // runs.
    if (count == 0) {
        // As on Windows, a write of nothing cuts the file at the position.
        settleFile(*open);
        off_t position = lseek(open->fd, 0, SEEK_CUR);
        if (position < 0 || ftruncate(open->fd, position) != 0) return (UINT)HFILE_ERROR;
    }
    // A hole counts as fully written.
    UINT done = writeHole(*open, buffer, count) ? count : 0;
    while (done < count) {
        ssize_t n = write(open->fd, buffer + done, count - done);
        // A write of 0 bytes is treated as a failure, which keeps the loop from spinning.
        if (n <= 0) return (UINT)HFILE_ERROR;
        done += (UINT)n;
    }
    // The hook runs after each write that succeeds, with the call's index, and the folder index is
    // forgotten afterwards.
    if (d.writeHook) {
        auto hook = d.writeHook;  // the hook may replace itself
        hook(index);
        forgetFolderIndex();
    }
    return done;
}

// Results are limited to 32 bits. A target above 0xFFFFFFFF fails, and one above 0x7FFFFFFF comes
// back as a negative LONG.
LONG _llseek(HFILE file, LONG offset, int origin) {
    HOST_TRACE("_llseek " + std::to_string(offset) + " " + std::to_string(origin));
    OpenFile* open = findFile(file);
    if (!open || origin < 0 || origin > 2) return HFILE_ERROR;
    settleFile(*open);
    int64_t target = seekTarget(*open, offset, (DWORD)origin);
    if (target < 0 || target > 0xFFFFFFFFLL || lseek(open->fd, target, SEEK_SET) < 0) return HFILE_ERROR;
    return (LONG)(DWORD)target;
}

// With high, the distance is high:offset as a 64-bit number, e.g. high 1 and offset 0 give 4 GiB.
// Without high, offset is sign-extended and the target must fit in 32 bits.
DWORD SetFilePointer(HANDLE handle, LONG offset, LONG* high, DWORD origin) {
    HOST_TRACE("SetFilePointer " + std::to_string(offset) + (high ? " " + std::to_string(*high) : "") + " " +
               std::to_string(origin));
    Desktop& d = desk();
    OpenFile* open = findFile((HFILE)(intptr_t)handle);
    if (!open || origin > FILE_END) {
        d.children.lastError = open ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
        return INVALID_SET_FILE_POINTER;
    }
    settleFile(*open);
    // Example: high -1 with offset -10 gives a distance of -10.
    int64_t distance = high ? (int64_t)((uint64_t)(DWORD)*high << 32 | (DWORD)offset) : (int64_t)offset;
    int64_t target = seekTarget(*open, distance, origin);
    if (target < 0) {
        d.children.lastError = ERROR_NEGATIVE_SEEK;
        return INVALID_SET_FILE_POINTER;
    }
    if ((!high && target > 0xFFFFFFFFLL) || lseek(open->fd, target, SEEK_SET) < 0) {
        d.children.lastError = ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    // The target's upper 32 bits go back through high.
    if (high) *high = (LONG)(target >> 32);
    // Success sets the last error only where the result could be taken for
    // a failure.
    if ((DWORD)target == INVALID_SET_FILE_POINTER) d.children.lastError = NO_ERROR;
    return (DWORD)target;
}

// The file is settled before close, so a pending end is written. The handle is then removed and 0
// returned.
HFILE _lclose(HFILE file) {
    HOST_TRACE("_lclose");
    OpenFile* open = findFile(file);
    if (!open) return HFILE_ERROR;
    settleFile(*open);
    close(open->fd);
    desk().files.erase(file);
    return 0;
}

namespace {

// Converts to UTF-8 only for the trace; a null path or a failed conversion prints "(invalid)".
std::string traced(LPCWSTR path) {
    std::string text;
    size_t length = 0;
    while (path && path[length]) ++length;
    if (!path || !utf8FromWide(path, length, &text)) return "(invalid)";
    return escapeText(text.c_str());
}

bool endsWithSeparator(LPCWSTR path) {
    size_t length = 0;
    while (path && path[length]) ++length;
    return length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
}

}  // namespace

namespace {

// A named stream ("file:Zone.Identifier") lives in a host file of that name
// beside its file, and only while its file exists.
HANDLE openStream(const std::string& text, size_t colon, DWORD access, DWORD disposition) {
    ResolvedPath resolved = resolveText(text.substr(0, colon));
    struct stat info;
    if (!resolved.ok || !statResolved(resolved, &info) || !S_ISREG(info.st_mode)) return INVALID_HANDLE_VALUE;
    std::string stream = resolved.hostPath + text.substr(colon);
    int flags = (access & GENERIC_WRITE) ? O_WRONLY : O_RDONLY;
    if (disposition == CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
    else if (disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
    int fd = open(stream.c_str(), flags | O_CLOEXEC, 0666);
    return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(intptr_t)addFile(fd, resolved.windowsPath + text.substr(colon));
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD attributes,
                   HANDLE) {
    HOST_TRACE("CreateFile " + traced(path));
    std::string text;
    size_t length = 0;
    while (path && path[length]) ++length;
    if (path && utf8FromWide(path, length, &text)) {
        // A colon counts only after index 1 and after the last separator. So "C:\a\b.txt:s" names
        // a stream, while "C:\a" does not.
        size_t colon = text.rfind(':');
        size_t separator = text.find_last_of("\\/");
        if (colon != std::string::npos && colon > 1 && (separator == std::string::npos || colon > separator))
            return openStream(text, colon, access, disposition);
    }
    ResolvedPath resolved = resolveWidePath(path);
    if (!resolved.ok || resolved.isRoot || endsWithSeparator(path)) return INVALID_HANDLE_VALUE;
    struct stat info;
    // A link opened as itself: only its attributes can be asked for.
    if ((attributes & FILE_FLAG_OPEN_REPARSE_POINT) && disposition == OPEN_EXISTING &&
        lstat(resolved.hostPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // The O_PATH descriptor refers to the link itself and not its target.
        int fd = open(resolved.hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(intptr_t)addFile(fd, resolved.windowsPath);
    }
    bool exists = statResolved(resolved, &info);
    // FILE_APPEND_DATA without GENERIC_WRITE opens for writing in append mode.
    bool appending = (access & FILE_APPEND_DATA) && !(access & GENERIC_WRITE);
    bool writing = (access & GENERIC_WRITE) || appending;
    // A folder opens, for its times only, with backup semantics.
    if (exists && S_ISDIR(info.st_mode) && (attributes & FILE_FLAG_BACKUP_SEMANTICS) && disposition == OPEN_EXISTING) {
        int fd = open(resolved.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(intptr_t)addFile(fd, resolved.windowsPath);
    }
    // An existing target must be a regular file, and it must be writable when writing is asked
    // for.
    if (exists && (!S_ISREG(info.st_mode) || (writing && readOnly(info)))) return INVALID_HANDLE_VALUE;
    int flags = writing ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (appending) flags |= O_APPEND;
    // OPEN_ALWAYS creates without truncating. OPEN_EXISTING needs the file to exist, CREATE_NEW
    // refuses an existing one, and CREATE_ALWAYS truncates. Any other disposition fails.
    if (disposition == OPEN_ALWAYS) {
        flags |= O_CREAT;
    } else if (disposition == OPEN_EXISTING) {
        if (!exists) return INVALID_HANDLE_VALUE;
    } else if (disposition == CREATE_NEW && exists) {
        return INVALID_HANDLE_VALUE;
    } else if (disposition == CREATE_ALWAYS || disposition == CREATE_NEW) {
        flags |= O_CREAT | O_TRUNC;
    } else {
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(resolved.hostPath.c_str(), flags | O_CLOEXEC, 0666);
    // The folder is reported as changed only when the open could have created the file.
    if (flags & O_CREAT) folderChanged(resolved, fd >= 0);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    if (attributes & FILE_ATTRIBUTE_READONLY) fchmod(fd, 0444);  // the handle stays writable
    return (HANDLE)(intptr_t)addFile(fd, resolved.windowsPath);
}

namespace {

// CreateDirectoryA and CreateDirectoryW once the path is resolved.
BOOL makeFolder(const ResolvedPath& resolved) {
    // Roots are refused, and mkdir fails when the name already exists.
    if (!resolved.ok || resolved.isRoot) return FALSE;
    BOOL made = mkdir(resolved.hostPath.c_str(), 0777) == 0 ? TRUE : FALSE;
    folderChanged(resolved, made);
    return made;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    HOST_TRACE("CreateDirectory " + traced(path) +
               (security && security->lpSecurityDescriptor
                    ? " " + std::string((const char*)security->lpSecurityDescriptor)
                    : std::string()));
    return makeFolder(resolveWidePath(path));
}

// A root or a folder given with a trailing separator is found, as on
// Windows; a file with one is not.
DWORD GetFileAttributesW(LPCWSTR path) {
    HOST_TRACE("GetFileAttributes " + traced(path));
    ResolvedPath resolved = resolveWidePath(path);
    struct stat info;
    if (!resolved.ok || !statResolved(resolved, &info)) return INVALID_FILE_ATTRIBUTES;
    // A folder gets the read-only bit when it has no write bits; a file gets ARCHIVE.
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | (readOnly(info) ? FILE_ATTRIBUTE_READONLY : 0);
    if (endsWithSeparator(path)) return INVALID_FILE_ATTRIBUTES;
    return FILE_ATTRIBUTE_ARCHIVE | (readOnly(info) ? FILE_ATTRIBUTE_READONLY : 0);
}

// SetCurrentDirectoryA and W: a folder that exists becomes the current one.
static BOOL makeCurrentFolder(const ResolvedPath& resolved) {
    struct stat info;
    if (!resolved.ok || !statResolved(resolved, &info) || !S_ISDIR(info.st_mode)) return FALSE;
    // The current folder is stored in its Windows form.
    desk().currentDirectory = resolved.windowsPath;
    return TRUE;
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
    HOST_TRACE("SetCurrentDirectory " + traced(path));
    return makeCurrentFolder(resolveWidePath(path));
}

// Reports only the single entry the path names, found by stat. Roots and trailing separators are
// refused. The creation time is the modification time, and the handle is just a key in the finds
// table.
HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data) {
    HOST_TRACE("FindFirstFile " + escapeText(path));
    ResolvedPath resolved = resolvePath(path);
    struct stat info;
    if (!data || !resolved.ok || resolved.isRoot || endsWithSeparator(path) || !statResolved(resolved, &info)) {
        return INVALID_HANDLE_VALUE;
    }
    std::memset(data, 0, sizeof *data);
    if (S_ISDIR(info.st_mode)) {
        data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        data->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        data->nFileSizeLow = (DWORD)info.st_size;
        data->nFileSizeHigh = (DWORD)((uint64_t)info.st_size >> 32);
    }
    if (readOnly(info)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    data->ftCreationTime = fromTimespec(info.st_mtim);
    data->ftLastAccessTime = fromTimespec(info.st_atim);
    data->ftLastWriteTime = fromTimespec(info.st_mtim);
    // At most MAX_PATH - 1 bytes are copied, so the zero set by memset keeps the name terminated.
    std::strncpy(data->cFileName, resolved.lastName.c_str(), MAX_PATH - 1);
    Desktop& d = desk();
    uintptr_t handle = d.nextFind++;
    d.finds[handle] = true;
    return (HANDLE)handle;
}

BOOL FindClose(HANDLE find) {
    // Also drops any wide listing stored under the same handle number. The result is TRUE only if
    // the handle was in the finds table.
    desk().children.wideListings.erase((uintptr_t)find);
    return desk().finds.erase((uintptr_t)find) ? TRUE : FALSE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    HOST_TRACE("CreateDirectory " + escapeText(path));
    return makeFolder(resolvePath(path));
}

UINT GetDriveTypeA(LPCSTR root) {
    HOST_TRACE("GetDriveType " + escapeText(root));
    std::string share;
    const Drive* drive = rootDrive(root, &share);
    // An unknown root that names a known share is reported as remote.
    if (drive) return drive->type;
    return share.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_REMOTE;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    HOST_TRACE("SetCurrentDirectory " + escapeText(path));
    return makeCurrentFolder(resolvePath(path));
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) { return copyOut(desk().currentDirectory, buffer, size); }

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    Desktop& d = desk();
    // Falls back to "C:\WINDOWS" only when a C drive exists; otherwise the result is 0.
    std::string folder = d.windowsDirectory ? *d.windowsDirectory : d.drives.count('C') ? "C:\\WINDOWS" : "";
    if (folder.empty()) return 0;
    return copyOut(folder, buffer, size);
}

// The system folder: SYSTEM32 below the Windows folder, absent with it.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    Desktop& d = desk();
    std::string folder = d.windowsDirectory ? *d.windowsDirectory : d.drives.count('C') ? "C:\\WINDOWS" : "";
    if (folder.empty()) return 0;
    return copyOut(folder + "\\SYSTEM32", buffer, size);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    HOST_TRACE("GetEnvironmentVariable " + escapeText(name));
    if (!name) return 0;
    // Names match in any case, because keys are stored upper-cased.
    auto it = desk().environment.find(upper(name));
    if (it == desk().environment.end()) return 0;
    // An empty value writes an empty string and returns 0, the same return as a missing variable.
    if (it->second.empty()) {
        if (buffer && size) buffer[0] = 0;
        return 0;
    }
    return copyOut(it->second, buffer, size);
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* fsFlags, LPSTR fsName, DWORD fsNameSize) {
    HOST_TRACE("GetVolumeInformation " + escapeText(root));
    std::string share;
    const Drive* drive = rootDrive(root, &share);
    std::string folder, name;
    std::string system = "NTFS";
    if (drive) {
        folder = drive->folder;
        name = drive->label;
        if (drive->type == DRIVE_REMOVABLE) system = "FAT";
        if (drive->type == DRIVE_CDROM) system = "CDFS";
    } else if (!share.empty()) {
        folder = desk().shares[upper(share)];
    } else {
        return FALSE;
    }
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return FALSE;  // no disk
    // Each buffer must hold the text and its terminator, or the call fails before anything is
    // written.
    if (label && labelSize <= name.size()) return FALSE;
    if (fsName && fsNameSize <= system.size()) return FALSE;
    if (label) std::memcpy(label, name.c_str(), name.size() + 1);
    if (fsName) std::memcpy(fsName, system.c_str(), system.size() + 1);
    // The drive letter is upper-cased into the low byte, e.g. root "d:\" gives 0x4B530044.
    if (serial) *serial = drive ? 0x4B530000u | (unsigned char)std::toupper((unsigned char)root[0]) : 0x4B530000u;
    if (maxComponent) *maxComponent = 255;
    if (fsFlags) *fsFlags = 0;
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME fileTime) {
    // The date packs the year since 1980 into 7 bits, the month into 4 and the day into 5; the
    // time packs the hour into 5 bits, the minute into 6 and half the seconds into 5. Example:
    // date 0x5021 is 2020-01-01. The result gets no zone shift.
    unsigned year = 1980 + (date >> 9);
    unsigned month = (date >> 5) & 0x0F;
    unsigned day = date & 0x1F;
    unsigned hour = time >> 11;
    unsigned minute = (time >> 5) & 0x3F;
    unsigned second = (time & 0x1F) * 2;
    if (!fileTime || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return FALSE;
    }
    int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    *fileTime = toFileTime((seconds + kUnixEpochSeconds) * kTicksPerSecond);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
    if (!local || !utc) return FALSE;
    // Only the fixed offset is used here, never timeZoneName. An offset of 120 subtracts two
    // hours.
    int64_t ticks = ticksOf(*local) - (int64_t)desk().timeZoneMinutes * 60 * kTicksPerSecond;
    if (ticks < 0) return FALSE;
    *utc = toFileTime(ticks);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime) {
    // wDayOfWeek is neither checked nor used.
    if (!time || !fileTime || time->wMonth < 1 || time->wMonth > 12 || time->wYear < 1601 || time->wDay < 1 ||
        time->wDay > daysInMonth(time->wYear, time->wMonth) || time->wHour > 23 || time->wMinute > 59 ||
        time->wSecond > 59 || time->wMilliseconds > 999)
        return FALSE;
    int64_t seconds = daysFromCivil(time->wYear, time->wMonth, time->wDay) * 86400 + time->wHour * 3600 +
                      time->wMinute * 60 + time->wSecond;
    *fileTime = toFileTime((seconds + kUnixEpochSeconds) * kTicksPerSecond + time->wMilliseconds * 10000);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time) {
    // A FILETIME with its top bit set is negative here and is refused.
    if (!fileTime || !time || ticksOf(*fileTime) < 0) return FALSE;
    int64_t ticks = ticksOf(*fileTime);
    time_t seconds = (time_t)(ticks / kTicksPerSecond - kUnixEpochSeconds);
    struct tm u {};
    gmtime_r(&seconds, &u);
    *time = SYSTEMTIME{(WORD)(u.tm_year + 1900), (WORD)(u.tm_mon + 1), (WORD)u.tm_wday, (WORD)u.tm_mday,
                       (WORD)u.tm_hour,          (WORD)u.tm_min,       (WORD)u.tm_sec,
                       (WORD)(ticks % kTicksPerSecond / 10000)};
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    // Handles of child processes are tried first, and anything else is closed as a file.
    if (closeChildHandle(handle)) return TRUE;
    return _lclose((HFILE)(intptr_t)handle) == 0 ? TRUE : FALSE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
    HOST_TRACE("SetFileTime");
    OpenFile* open = findFile((HFILE)(intptr_t)file);
    if (!open) return FALSE;
    settleFile(*open);  // a later change of size would move the times
    // The creation time is ignored.
    timespec times[2] = {toTimespec(access), toTimespec(write)};
    return futimens(open->fd, times) == 0 ? TRUE : FALSE;
}

namespace host {

void setEnvironment(const std::string& name, const std::string& value) { desk().environment[upper(name)] = value; }
void clearEnvironment(const std::string& name) { desk().environment.erase(upper(name)); }
void setWindowsDirectory(const std::string& windowsPath) { desk().windowsDirectory = windowsPath; }
void setTimeZoneOffsetMinutes(int minutes) { desk().timeZoneMinutes = minutes; }
void setTimeZone(const std::string& name) { desk().timeZoneName = name; }
// The _lwrite call that takes writeIndex returns result without writing.
void failWrite(unsigned writeIndex, UINT result) { desk().writeFaults[writeIndex] = result; }
void failRead(unsigned readIndex, UINT result) { desk().readFaults[readIndex] = result; }
void setWriteHook(std::function<void(unsigned writeIndex)> hook) { desk().writeHook = std::move(hook); }
unsigned openFiles() { return (unsigned)desk().files.size(); }
unsigned openSearches() { return (unsigned)desk().finds.size(); }

}  // namespace host

void GetLocalTime(SYSTEMTIME* time) {
    // The machine's clock, in the zone set with setTimeZoneOffsetMinutes.
    time_t now = std::time(nullptr) + (time_t)desk().timeZoneMinutes * 60;
    struct tm t {};
    gmtime_r(&now, &t);
    *time = SYSTEMTIME{(WORD)(t.tm_year + 1900), (WORD)(t.tm_mon + 1), (WORD)t.tm_wday, (WORD)t.tm_mday,
                       (WORD)t.tm_hour, (WORD)t.tm_min, (WORD)t.tm_sec, 0};
}
