// The temporary folder and taking a tree apart: GetTempPathA,
// RemoveDirectoryA and DeleteFileA (the wide forms and the listing of a
// folder are in wide.cpp). Host symbolic links stand for junctions and Windows
// symbolic links: they are listed as reparse points, and removing one
// removes the link, never what it points to.
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>

#include "platform/host/desktop.h"

using namespace host::detail;

namespace {

// A reparse point is a folder link when it points to a folder.
bool linkToFolder(const std::string& hostPath) {
    struct stat target;
    return stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

}  // namespace

namespace host::detail {

bool isListingPattern(const char* path) {
    size_t length = path ? std::strlen(path) : 0;
    return length >= 2 && path[length - 1] == '*' && path[length - 2] == '\\';
}

}  // namespace host::detail

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    HOST_TRACE("GetTempPath");
    Desktop& d = desk();
    std::string folder;
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        auto it = d.environment.find(name);
        if (it != d.environment.end() && !it->second.empty()) {
            folder = it->second;
            break;
        }
    }
    if (folder.empty()) folder = d.windowsDirectory ? *d.windowsDirectory : "C:\\WINDOWS";
    if (folder.back() != '\\') folder += '\\';
    return copyOut(folder, buffer, size);
}

// A folder, or a link to one (removed as a link).
BOOL RemoveDirectoryA(LPCSTR path) {
    HOST_TRACE("RemoveDirectory " + escapeText(path));
    ResolvedPath resolved = resolvePath(path);
    struct stat info;
    if (!resolved.ok || resolved.isRoot || lstat(resolved.hostPath.c_str(), &info) != 0) return FALSE;
    bool removed = S_ISLNK(info.st_mode) ? linkToFolder(resolved.hostPath) && unlink(resolved.hostPath.c_str()) == 0
                   : S_ISDIR(info.st_mode) ? rmdir(resolved.hostPath.c_str()) == 0
                                           : false;
    forgetFolderIndex();
    return removed ? TRUE : FALSE;
}

// A file, or a link to one (removed as a link); a locked file stays.
BOOL DeleteFileA(LPCSTR path) {
    HOST_TRACE("DeleteFile " + escapeText(path));
    ResolvedPath resolved = resolvePath(path);
    struct stat info;
    if (!resolved.ok || lstat(resolved.hostPath.c_str(), &info) != 0) return FALSE;
    if (desk().children.locked.count(upper(resolved.windowsPath))) return FALSE;
    bool removed = S_ISLNK(info.st_mode) ? !linkToFolder(resolved.hostPath) && unlink(resolved.hostPath.c_str()) == 0
                   : S_ISDIR(info.st_mode) ? false
                                           : unlink(resolved.hostPath.c_str()) == 0;
    forgetFolderIndex();
    return removed ? TRUE : FALSE;
}

namespace host {

void lockFile(const std::string& windowsPath) {
    desk().children.locked.insert(upper(resolvePath(windowsPath.c_str()).windowsPath));
}

}  // namespace host
