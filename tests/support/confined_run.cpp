#include "tests/support/confined_run.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "tests/support/package_host.h"

namespace fs = std::filesystem;

namespace kestra_test {
namespace {

const char PASSWORD_TITLE[] = "Kestra Self-Extractor - Password";

bool isBelow(const fs::path& path, const fs::path& folder) {
    std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

}  // namespace

ConfinedRun runConfined(const std::string& scratchFolder, const std::string& package, bool autoMode,
                        const std::string& password, const std::function<void()>& before) {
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
        // The user's side: each time a dialog waits for input, one step.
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
                act(host::Action::SetText, 402, password);
                act(host::Action::Click, IDOK);
            } else if (!autoMode && (*steps)++ == 0) {
                act(host::Action::SetText, 106, "Z:\\out");
                act(host::Action::Click, IDOK);  // Unzip
            } else {
                act(host::Action::Click, IDCANCEL);  // Close
            }
        };
        for (int i = 0; i < 8; ++i) {
            host::Action call{host::Action::Call};
            call.call = step;
            host::queueAction(call);
        }
        if (before) before();
    });
    result.exitCode = run.exitCode;
    result.boxes = run.boxes;

    // What the system created or opened for writing, by its own calls ...
    for (const std::string& line : host::trace()) {
        std::string path;
        if (line.rfind("CreateFile ", 0) == 0) path = line.substr(11);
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
