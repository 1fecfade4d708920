/*
 * Runs a package, or a spanned set of disks, through the host layer with the scratch folder mapped
 * as drive Z:, while queued actions play the user at each dialog. Each run then reports its exit
 * code, message boxes and an escapes list: traced CreateFile or CreateDirectory paths outside the
 * folder the run actually unzipped into, stray entries left in the scratch folder or disk folders,
 * and changed package files. runConfinedSet also swaps disk folders into drive A: whenever a
 * message box asks for a disk. decodeSetInput turns raw bytes into the files and options of a set,
 * and confinedTree reads back what a run extracted. The run fills the global sfx state that
 * actualTarget reads, and host::reset ends each run.
 */
#include "tests/support/wide_text.h"
#include "tests/support/confined_run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "tools/disk_set.h"
#include "base/sfx_state.h"
#include "resources/resource_numbers.h"
#include "tools/package_host.h"

namespace fs = std::filesystem;

namespace kestra_test {
namespace {

// A dialog whose title starts with this text gets the password instead of the folder or Close
// step.
const char PASSWORD_TITLE[] = "Kestra Self-Extractor - Password";

// Compares normalized strings: equal, or p begins with f followed by '/'. So /s/out/a is below
// /s/out and /s/outer is not. Trailing slashes are stripped from path only.
bool isBelow(const fs::path& path, const fs::path& folder) {
    std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

// The user's side: each time a dialog waits for input, one step: the
// password when it is asked for, else the folder and Unzip, then Close.
void queueUserSteps(bool autoMode, const std::string& password) {
    // The counter is shared through a shared_ptr so that every copy of the step sees one count.
    // The first non-password dialog gets the folder and Unzip, and every later one gets Close.
    auto steps = std::make_shared<int>(0);
    auto step = [steps, autoMode, password] {
        HWND dialog = host::topDialog();
        if (!dialog) return;
        auto act = [](host::Action::Kind kind, int id, const std::string& text = "") {
            host::Action a{kind};
            a.id = id;
            a.text = text;
            host::performAction(a);
        };
        if (host::dialogTitle(dialog).rfind(PASSWORD_TITLE, 0) == 0) {
            act(host::Action::SetText, ID_PASSWORD, password);
            act(host::Action::Click, IDOK);
        } else if (!autoMode && (*steps)++ == 0) {
            act(host::Action::SetText, ID_FOLDER, "Z:\\out");
            act(host::Action::Click, IDOK);  // Unzip
        } else {
            act(host::Action::Click, IDCANCEL);  // Close
        }
    };
    // Eight queued calls bound how many dialogs this script answers. When a call finds no dialog,
    // it does nothing.
    for (int i = 0; i < 8; ++i) {
        host::Action call{host::Action::Call};
        call.call = step;
        host::queueAction(call);
    }
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// A Windows path as the run took it: a relative one from the package's
// folder, where start-up puts the current folder.
std::string fromPackageFolder(const std::string& path, const std::string& packageFolder) {
    // Examples with package folder Z:: "C:\x" stays as is, "\x" becomes "Z:\x", "\\srv\x" stays as
    // is, and "a\b" becomes "Z:\a\b".
    bool drive = path.size() >= 2 && path[1] == ':';
    bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (drive) return path;
    if (rooted) return path.size() >= 2 && (path[1] == '\\' || path[1] == '/') ? path : packageFolder.substr(0, 2) + path;
    return packageFolder + "\\" + path;
}

// The folder the run unzipped into, on the host: the one it was given, or
// the package's own default when the package runs unattended by its header.
fs::path actualTarget(const fs::path& given, const std::string& packageFolder) {
    // An empty target in the global sfx state means the run used the folder it was given.
    if (!sfx.targetFolder[0]) return given;
    // The host names files in UTF-8, as the trace does.
    std::string onHost = host::toHostPath(fromPackageFolder(kestra_test::utf8(sfx.targetFolder), packageFolder));
    // A path the host cannot map comes back empty, and the given folder is used instead.
    return onHost.empty() ? given : fs::path(onHost).lexically_normal();
}

// Whether `path` is one of the package's own files (Windows paths), or a
// named stream of one.
bool isPackageFile(const std::string& path, const std::vector<std::string>& packageFiles) {
    for (const std::string& file : packageFiles)
        if (path == file || (path.size() > file.size() && path.compare(0, file.size(), file) == 0 && path[file.size()] == ':'))
            return true;
    return false;
}

// What the system created or opened, by its own calls, outside the target.
// The package's own files (and their streams) are opened the same way to be
// read: that they were not written is checked by their bytes, and a stream
// written to one shows as a new file beside it.
void traceEscapes(const fs::path& target, const std::string& packageFolder, const std::vector<std::string>& packageFiles,
                  std::vector<std::string>& escapes) {
    for (const std::string& line : host::trace()) {
        std::string path;
        if (line.rfind("CreateFile ", 0) == 0) path = line.substr(11);
        else if (line.rfind("CreateDirectory ", 0) == 0) path = line.substr(16);
        else continue;
        // Only CreateFile on the package's own files is passed over. CreateDirectory is checked
        // for every path.
        if (line.rfind("CreateFile ", 0) == 0 && isPackageFile(path, packageFiles)) continue;
        std::string onHost = host::toHostPath(fromPackageFolder(path, packageFolder));
        // Paths that map to nothing on the host are not reported.
        if (!onHost.empty() && !isBelow(onHost, target)) escapes.push_back(line);
    }
}

}  // namespace

ConfinedRun runConfined(const std::string& scratchFolder, const std::string& package, bool autoMode,
                        const std::string& password, const std::function<void()>& before) {
    // The canonical form keeps the scratch paths consistent with the host paths that isBelow
    // compares them to as strings.
    const fs::path scratch = fs::canonical(scratchFolder);
    const fs::path packagePath = scratch / "package.exe";
    const fs::path target = scratch / "out";
    ConfinedRun result;
    std::error_code error;
    // An out folder left by an earlier run would otherwise count toward this run's results.
    fs::remove_all(target, error);
    writeWhole(packagePath, package);

    const std::string tail = autoMode ? "/AUTO Z:\\out" : "";
    PackageRun run = runPackage(packagePath.string(), tail, [&] {
        host::mapDrive('Z', scratch.string());
        host::setWindowsDirectory("Z:\\WINDOWS");
        host::setModulePath("Z:\\package.exe");
        host::setCommandLine("\"Z:\\package.exe\"" + (tail.empty() ? "" : " " + tail));
        host::setCurrentDirectory("Z:\\");
        queueUserSteps(autoMode, password);
        if (before) before();
    });
    result.exitCode = run.exitCode;
    result.boxes = run.boxes;

    const fs::path made = actualTarget(target, "Z:");
    traceEscapes(made, "Z:", {"Z:\\package.exe"}, result.escapes);
    // What lies in the scratch folder now.
    for (const fs::directory_entry& item : fs::directory_iterator(scratch)) {
        // Kept: the package, the given out folder, and any entry on the way to, or inside, the
        // folder actually unzipped into.
        if (item.path() != packagePath && item.path() != target && !isBelow(made, item.path()) && !isBelow(item.path(), made))
            result.escapes.push_back("found " + item.path().filename().string());
    }
    if (readWhole(packagePath) != package) result.escapes.push_back("the package file was changed");
    host::reset();  // closes and frees what the run left behind
    return result;
}

ConfinedRun runConfinedSet(const std::string& scratchFolder, const std::vector<std::string>& files, bool exeVolumes,
                           bool autoMode, const std::string& password) {
    const fs::path scratch = fs::canonical(scratchFolder);
    const fs::path drive = scratch / "z";
    const fs::path target = drive / "out";
    ConfinedRun result;
    std::error_code error;
    // Everything in scratch is removed, since disk folders and z from an earlier run would count
    // as escapes.
    for (const fs::directory_entry& item : fs::directory_iterator(scratch)) fs::remove_all(item.path(), error);
    fs::create_directories(drive);

    // Disk n's folder and what it must still hold afterwards.
    size_t diskCount = exeVolumes ? files.size() : std::max<size_t>(files.size(), 2) - 1;
    std::vector<std::string> folders;
    std::vector<std::pair<fs::path, std::string>> volumes;
    for (size_t d = 1; d <= diskCount; ++d) {
        fs::path folder = scratch / ("disk" + std::to_string(d));
        fs::create_directories(folder);
        folders.push_back(folder.string());
    }
    for (size_t i = 0; i < files.size(); ++i) {
        // File i goes to disk i + 1 as SETUP.EXE with .EXE volumes. Otherwise the first file is
        // disk 1's SETUP.EXE, and file i is disk i's SETUP.ZIP.
        fs::path path = exeVolumes ? fs::path(folders[i]) / "SETUP.EXE"
                        : i == 0   ? fs::path(folders[0]) / "SETUP.EXE"
                                   : fs::path(folders[i - 1]) / "SETUP.ZIP";
        writeWhole(path, files[i]);
        volumes.emplace_back(path, files[i]);
    }

    const std::string tail = autoMode ? "/AUTO Z:\\out" : "";
    PackageRun run = runPackage(volumes[0].first.string(), tail, [&] {
        host::mapDrive('Z', drive.string());
        host::setWindowsDirectory("Z:\\WINDOWS");
        host::insertDisk('A', folders[0], diskLabel(1));
        host::setModulePath("A:\\SETUP.EXE");
        host::setCommandLine("\"A:\\SETUP.EXE\"" + (tail.empty() ? "" : " " + tail));
        host::setCurrentDirectory("Z:\\");
        auto requests = std::make_shared<int>(0);
        // A box that names a disk gets that disk's folder put in A: and an OK or Retry answer. A
        // disk beyond the set, or more than 15 requests, gets Cancel or Abort, so a run that keeps
        // asking still ends.
        host::setMessageBoxHandler([folders, requests](const host::MessageBoxRecord& box) {
            unsigned disk = promptedDisk(box.text);
            if (!disk) return 0;  // the queue, then the first button
            bool okCancel = (box.type & MB_TYPEMASK) == MB_OKCANCEL;
            if (disk > folders.size() || ++*requests > 15) return okCancel ? IDCANCEL : IDABORT;
            host::insertDisk('A', folders[disk - 1], diskLabel(disk));
            return okCancel ? IDOK : IDRETRY;
        });
        queueUserSteps(autoMode, password);
    });
    result.exitCode = run.exitCode;
    result.boxes = run.boxes;

    // Relative paths resolve against A:, where the package was started.
    const fs::path made = actualTarget(target, "A:");
    traceEscapes(made, "A:", {"A:\\SETUP.EXE", "A:\\SETUP.ZIP"}, result.escapes);
    for (const fs::directory_entry& item : fs::directory_iterator(drive))
        if (item.path() != target && !isBelow(made, item.path()) && !isBelow(item.path(), made))
            result.escapes.push_back("found Z:\\" + item.path().filename().string());
    for (const auto& [path, bytes] : volumes)
        if (readWhole(path) != bytes) result.escapes.push_back("changed " + path.filename().string());
    for (const std::string& folder : folders) {
        for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
            std::string name = item.path().filename().string();
            // Any name on a disk folder other than the two volume names counts as an escape,
            // unless it lies on the way to or inside the folder actually unzipped into.
            if (name != "SETUP.EXE" && name != "SETUP.ZIP" && !isBelow(made, item.path()) && !isBelow(item.path(), made))
                result.escapes.push_back("found on a disk " + name);
        }
    }
    host::reset();
    return result;
}

// Byte 0 holds the options: bit 0 for .EXE volumes, bits 1–2 for the disk count, bit 3 for /AUTO.
// Then come little-endian 4-byte lengths for every file but the last, then the files, with the
// last taking what remains. Example: 0x06 gives 5 disks, cut to 2, with .ZIP volumes, so 3 files
// and contents starting at 1 + 8 = 9.
bool decodeSetInput(const uint8_t* data, size_t size, SetInput& set) {
    if (size < 1) return false;
    set.exeVolumes = data[0] & 1;
    unsigned disks = 2 + ((data[0] >> 1) & 3);
    // The two bits give 2 to 5 disks; 5 falls back to 2.
    if (disks > 4) disks = 2;
    set.autoMode = data[0] & 8;
    size_t files = set.exeVolumes ? disks : disks + 1;
    size_t at = 1 + 4 * (files - 1);
    if (size < at) return false;
    set.files.clear();
    for (size_t i = 0; i + 1 < files; ++i) {
        const uint8_t* p = data + 1 + 4 * i;
        size_t length = (size_t)p[0] | (size_t)p[1] << 8 | (size_t)p[2] << 16 | (size_t)p[3] << 24;
        // A length beyond what is left is cut to the rest, so later files may be empty, and the
        // result is still true.
        if (length > size - at) length = size - at;
        set.files.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    set.files.emplace_back(reinterpret_cast<const char*>(data + at), size - at);
    return true;
}

// Reads z/out after a set run and out after a single package. Folders are keyed with a trailing
// '/' and an empty value, and files by their bytes. A missing target ends the iteration through
// error, giving an empty map.
std::map<std::string, std::string> confinedTree(const std::string& scratchFolder) {
    std::map<std::string, std::string> tree;
    fs::path scratch = fs::canonical(scratchFolder);
    fs::path target = fs::exists(scratch / "z") ? scratch / "z" / "out" : scratch / "out";
    std::error_code error;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(target, error)) {
        std::string name = item.path().lexically_relative(target).generic_string();
        if (item.is_directory()) tree[name + "/"] = "";
        else tree[name] = readWhole(item.path());
    }
    return tree;
}

}  // namespace kestra_test
