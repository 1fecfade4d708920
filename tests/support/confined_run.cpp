#include "tests/support/confined_run.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "startup/sfx_state.h"
#include "tests/support/package_host.h"

namespace fs = std::filesystem;

namespace kestra_test {
namespace {

bool isBelow(const fs::path& path, const fs::path& folder) {
    std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

}  // namespace

ConfinedRun runConfined(const std::string& scratchFolder, const std::string& package, bool autoMode,
                        char* password, const std::function<void()>& before) {
    const fs::path scratch = fs::canonical(scratchFolder);
    const fs::path packagePath = scratch / "package.exe";
    const fs::path target = scratch / "out";
    ConfinedRun result;
    std::error_code error;
    fs::remove_all(target, error);
    {
        std::ofstream out(packagePath, std::ios::binary | std::ios::trunc);
        out.write(package.data(), (std::streamsize)package.size());
    }

    const std::string tail = autoMode ? "/AUTO Z:\\out" : "";
    PackageRun run = runPackage(packagePath.string(), tail, [&] {
        host::mapDrive('Z', scratch.string());
        host::setModulePath("Z:\\package.exe");
        host::setCommandLine("\"Z:\\package.exe\"" + (tail.empty() ? "" : " " + tail));
        host::setCurrentDirectory("Z:\\");
        sfx.password = password;
        if (!autoMode) {
            host::Action set{host::Action::SetText};
            set.id = 106;
            set.text = "Z:\\out";
            host::queueAction(set);
            host::Action unzip{host::Action::Click};
            unzip.id = 1;
            host::queueAction(unzip);
            host::Action close{host::Action::Click};
            close.id = 2;
            host::queueAction(close);
        }
        if (before) before();
    });
    result.exitCode = run.exitCode;
    result.boxes = run.boxes;

    // What the system created or opened for writing, by its own calls ...
    for (const std::string& line : host::trace()) {
        std::string path;
        if (line.rfind("_lcreat ", 0) == 0) path = line.substr(8);
        else if (line.rfind("CreateDirectory ", 0) == 0) path = line.substr(16);
        else continue;
        std::string onHost = host::toHostPath(path);
        if (!onHost.empty() && !isBelow(onHost, target)) result.escapes.push_back(line);
    }
    // ... and what lies in the scratch folder now.
    for (const fs::directory_entry& item : fs::directory_iterator(scratch)) {
        if (item.path() != packagePath && item.path() != target)
            result.escapes.push_back("found " + item.path().filename().string());
    }
    std::ifstream in(packagePath, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after != package) result.escapes.push_back("the package file was changed");
    host::reset();  // closes and frees what the run left behind
    return result;
}

}  // namespace kestra_test
