// Windows paths over the host's folders: drive letters and shares mapped to
// folders, the current folder, and case-insensitive lookup of names.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/host/desktop.h"

namespace host::detail {

namespace {

struct Root {
    bool ok = false;
    std::string windowsRoot;  // "Z:" or "\\srv\share"
    std::string hostFolder;
};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool validName(const std::string& name) {
    for (unsigned char c : name) {
        if (c < 0x20 || std::strchr("<>:\"|?*", c)) return false;
    }
    return true;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (isSeparator(c)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

Root driveRoot(char letter) {
    Root root;
    letter = (char)std::toupper((unsigned char)letter);
    auto it = desk().drives.find(letter);
    if (it == desk().drives.end()) return root;
    root.ok = true;
    root.windowsRoot = std::string(1, letter) + ":";
    root.hostFolder = it->second.folder;
    return root;
}

// "\\srv\share" and what follows it.
Root shareRoot(const std::string& path, std::string* rest) {
    Root root;
    size_t server = 2;
    size_t serverEnd = path.find_first_of("\\/", server);
    if (serverEnd == std::string::npos || serverEnd == server) return root;
    size_t shareEnd = path.find_first_of("\\/", serverEnd + 1);
    if (shareEnd == std::string::npos) shareEnd = path.size();
    if (shareEnd == serverEnd + 1) return root;
    std::string name = "\\\\" + path.substr(server, serverEnd - server) + "\\" +
                       path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    auto it = desk().shares.find(upper(name));
    if (it == desk().shares.end()) return root;
    root.ok = true;
    root.windowsRoot = name;
    root.hostFolder = it->second;
    *rest = path.substr(shareEnd);
    return root;
}

// The root and components of an absolute Windows path.
Root splitAbsolute(const std::string& path, std::vector<std::string>* parts) {
    std::string rest;
    Root root;
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        root = shareRoot(path, &rest);
    } else if (path.size() >= 2 && path[1] == ':') {
        root = driveRoot(path[0]);
        rest = path.substr(2);
    }
    *parts = split(rest);
    return root;
}

std::string hostJoin(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool sameIgnoringCase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i])) return false;
    }
    return !a[i] && i == b.size();
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameFolderState(const FolderIndex& index, const struct stat& folder) {
    return index.device == folder.st_dev && index.inode == folder.st_ino && sameTime(index.modified, folder.st_mtim) &&
           sameTime(index.changed, folder.st_ctim) && index.size == folder.st_size;
}

void recordFolderState(FolderIndex& index, const struct stat& folder) {
    index.device = folder.st_dev;
    index.inode = folder.st_ino;
    index.modified = folder.st_mtim;
    index.changed = folder.st_ctim;
    index.size = folder.st_size;
}

std::string upperAscii(const std::string& name) {
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return upper;
}

// Lists `folder` into the index; false (index invalid) when it cannot.
bool indexFolder(FolderIndex& index, const std::string& folder) {
    index.valid = false;
    index.byUpperName.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    struct stat state;
    bool stated = fstat(dirfd(dir), &state) == 0;
    while (dirent* entry = readdir(dir)) index.byUpperName.emplace(upperAscii(entry->d_name), entry->d_name);
    closedir(dir);
    if (!stated) return false;
    recordFolderState(index, state);
    index.folder = folder;
    index.valid = true;
    return true;
}

// Looks `name` up in the listing of an open folder: the entry spelt
// exactly so, else the first that equals it without regard to ASCII case.
bool findInListing(DIR* dir, const std::string& name, std::string* match) {
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (name == entry->d_name) {
            *match = name;
            return true;
        }
        if (!found && sameIgnoringCase(entry->d_name, name)) {
            *match = entry->d_name;
            found = true;
        }
    }
    return found;
}

// The on-disk name in `folder` that equals `name` without regard to ASCII
// case, or `name` itself when there is none.
std::string onDiskName(const std::string& folder, const std::string& name, bool* found) {
    struct stat info;
    *found = false;
    if (lstat(hostJoin(folder, name).c_str(), &info) == 0) {
        *found = true;
        return name;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return name;
    std::string match = name;
    *found = findInListing(dir, name, &match);
    closedir(dir);
    return match;
}

// Lexically normal absolute host path, without a trailing slash.
std::string normalHostPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char buffer[PATH_MAX];
        absolute = std::string(getcwd(buffer, sizeof buffer) ? buffer : "/") + "/" + absolute;
    }
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= absolute.size(); i++) {
        if (i == absolute.size() || absolute[i] == '/') {
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += absolute[i];
        }
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

bool underFolder(const std::string& path, const std::string& folder, std::string* rest) {
    if (folder == "/") {
        *rest = path == "/" ? "" : path.substr(1);
        return true;
    }
    if (path == folder) {
        rest->clear();
        return true;
    }
    if (path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
        *rest = path.substr(folder.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

ResolvedPath resolvePath(const char* path) {
    if (!path || std::strlen(path) >= MAX_PATH) return ResolvedPath{};
    return resolveText(path);
}

ResolvedPath resolveWidePath(LPCWSTR path) {
    size_t length = 0;
    while (path && path[length]) ++length;
    std::string text;
    if (!path || length >= MAX_PATH || !utf8FromWide(path, length, &text)) return ResolvedPath{};
    return resolveText(text);
}

ResolvedPath resolveText(const std::string& text) {
    ResolvedPath out;
    if (text.empty()) return out;
    Desktop& d = desk();
    // Only the next look may use the name this one found missing.
    std::string previousMissing = std::move(d.folderIndex.lastMissing);
    d.folderIndex.lastMissing.clear();

    Root root;
    std::vector<std::string> parts;
    std::string rest;
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        root = shareRoot(text, &rest);
    } else if (text.size() >= 2 && text[1] == ':') {
        root = driveRoot(text[0]);
        rest = text.substr(2);
        // "X:name" is relative to the current folder when that is on X:,
        // else to X:'s root (no per-drive current folders here).
        if (rest.empty() || !isSeparator(rest[0])) {
            std::vector<std::string> current;
            Root currentRoot = splitAbsolute(d.currentDirectory, &current);
            if (currentRoot.ok && equalNoCase(currentRoot.windowsRoot, root.windowsRoot)) parts = current;
        }
    } else if (isSeparator(text[0])) {
        std::vector<std::string> current;
        root = splitAbsolute(d.currentDirectory, &current);
        rest = text;
    } else {
        root = splitAbsolute(d.currentDirectory, &parts);
        rest = text;
    }
    if (!root.ok) return out;

    for (const std::string& part : split(rest)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        if (!validName(part)) return out;
        parts.push_back(part);
    }

    out.ok = true;
    out.isRoot = parts.empty();
    out.windowsPath = root.windowsRoot;
    for (const std::string& part : parts) out.windowsPath += "\\" + part;
    if (out.isRoot) {
        out.windowsPath += "\\";
        out.hostPath = root.hostFolder;
        return out;
    }

    std::string parent = root.hostFolder;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent = hostJoin(parent, parts[i]);
    const std::string& last = parts.back();
    out.hostPath = hostJoin(parent, last);
    out.lastName = last;
    // A new file is looked up twice in a row (does it exist? then create
    // it, with nothing of the system's in between): when the look just
    // before found the name missing and its folder is unchanged, a stat of
    // the folder answers.
    FolderIndex& index = d.folderIndex;
    struct stat folder;
    if (index.valid && previousMissing == last && index.folder == parent) {
        if (stat(parent.c_str(), &folder) == 0 && sameFolderState(index, folder)) {
            out.found = ResolvedPath::Missing;
            index.lastMissing = last;
            return out;
        }
    }
    // The path as written: one stat when it exists, the usual case.
    if (stat(out.hostPath.c_str(), &out.info) == 0) {
        out.found = ResolvedPath::Exists;
        return out;
    }
    // Its folder as written: the last name is looked for without regard to
    // case in the folder's index, listed again only when the folder changed
    // other than by this layer.
    if (stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
        ((index.valid && index.folder == parent && sameFolderState(index, folder)) || indexFolder(index, parent))) {
        auto match = index.byUpperName.find(upperAscii(last));
        if (match == index.byUpperName.end()) {
            out.found = ResolvedPath::Missing;
            index.lastMissing = last;
        } else {
            out.hostPath = hostJoin(parent, match->second);
            out.lastName = match->second;
        }
        return out;
    }

    // Some folder on the way differs in case or is missing: name by name.
    out.hostPath = root.hostFolder;
    bool parentExists = true;
    for (const std::string& part : parts) {
        bool found = false;
        std::string name = parentExists ? onDiskName(out.hostPath, part, &found) : part;
        parentExists = found;
        out.hostPath = hostJoin(out.hostPath, name);
        out.lastName = name;
    }
    if (!parentExists) out.found = ResolvedPath::Missing;
    return out;
}

void folderChanged(const ResolvedPath& made, bool added) {
    FolderIndex& index = desk().folderIndex;
    index.lastMissing.clear();
    // Made in another folder, or nothing made: the folder's own times tell.
    size_t slash = made.hostPath.rfind('/');
    if (!added || !index.valid || slash == std::string::npos || made.hostPath.compare(0, slash, index.folder) != 0 ||
        index.folder.size() != slash)
        return;
    // The look just before checked the index against the folder; the name
    // is added and the folder's new times become the index's state.
    struct stat folder;
    if (stat(index.folder.c_str(), &folder) != 0) {
        index.valid = false;
        return;
    }
    index.byUpperName.emplace(upperAscii(made.lastName), made.lastName);
    recordFolderState(index, folder);
}

void forgetFolderIndex() {
    FolderIndex& index = desk().folderIndex;
    index.valid = false;
    index.lastMissing.clear();
}

bool statResolved(const ResolvedPath& resolved, struct stat* info) {
    if (resolved.found == ResolvedPath::Exists) {
        *info = resolved.info;
        return true;
    }
    if (resolved.found == ResolvedPath::Missing) return false;
    return stat(resolved.hostPath.c_str(), info) == 0;
}

}  // namespace host::detail

namespace host {

using namespace detail;

void mapDrive(char letter, const std::string& hostFolder, UINT type, const std::string& label) {
    desk().drives[(char)std::toupper((unsigned char)letter)] = Drive{normalHostPath(hostFolder), type, label};
}

void unmapDrive(char letter) { desk().drives.erase((char)std::toupper((unsigned char)letter)); }

void setVolumeLabel(char letter, const std::string& label) {
    auto it = desk().drives.find((char)std::toupper((unsigned char)letter));
    if (it != desk().drives.end()) it->second.label = label;
}

void mapShare(const std::string& share, const std::string& hostFolder) {
    std::string name = share;
    for (char& c : name) c = c == '/' ? '\\' : c;
    while (name.size() > 2 && name.back() == '\\') name.pop_back();
    desk().shares[upper(name)] = normalHostPath(hostFolder);
}

void filesChangedOutside() { forgetFolderIndex(); }

std::string toHostPath(const std::string& windowsPath) {
    ResolvedPath resolved = resolvePath(windowsPath.c_str());
    return resolved.ok ? resolved.hostPath : "";
}

std::string toWindowsPath(const std::string& hostPath) {
    std::string path = normalHostPath(hostPath);
    std::string best;
    size_t bestLength = 0;
    bool found = false;
    auto consider = [&](const std::string& root, const std::string& folder) {
        std::string rest;
        if (!underFolder(path, folder, &rest) || (found && folder.size() <= bestLength)) return;
        found = true;
        bestLength = folder.size();
        best = root + "\\";
        for (char c : rest) best += c == '/' ? '\\' : c;
    };
    for (const auto& [letter, drive] : desk().drives) consider(std::string(1, letter) + ":", drive.folder);
    for (const auto& [name, folder] : desk().shares) consider(name, folder);
    return best;
}

void setCurrentDirectory(const std::string& windowsPath) {
    ResolvedPath resolved = resolvePath(windowsPath.c_str());
    desk().currentDirectory = resolved.ok ? resolved.windowsPath : windowsPath;
}

std::string currentDirectory() { return desk().currentDirectory; }

}  // namespace host
