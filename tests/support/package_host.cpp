/*
 * Runs a whole package through the real start-up path on the host desktop: the package file is
 * searched for its header record, which is copied into sfxHeaderImage, then the module path and
 * command line are set and sfxStartup runs under host::runProcess.
 */
#include "tests/support/package_host.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "startup/startup.h"

namespace kestra_test {

bool loadHeaderImage(const std::string& packagePath) {
    std::ifstream in(packagePath, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Scans every offset where a full header still fits and takes the first match; a missing or
    // short file leaves bytes empty and gives false.
    for (size_t p = 0; p + SFX_HEADER_SIZE <= bytes.size(); ++p) {
        if (std::memcmp(&bytes[p], SFX_MAGIC, SFX_MAGIC_SIZE) == 0) {
            std::memcpy(sfxHeaderImage, &bytes[p], SFX_HEADER_SIZE);
            return true;
        }
    }
    return false;
}

PackageRun runPackage(const std::string& packagePath, const std::string& commandTail,
                      const std::function<void()>& prepare) {
    host::reset();
    std::memset(&sfx, 0, sizeof sfx);
    PackageRun run;
    if (!loadHeaderImage(packagePath)) {
        run.exitCode = -1;
        return run;
    }
    std::string windowsPath = host::toWindowsPath(packagePath);
    host::setModulePath(windowsPath);
    host::setCommandLine("\"" + windowsPath + "\"" + (commandTail.empty() ? "" : " " + commandTail));
    if (prepare) prepare();
    std::vector<char> tail(commandTail.begin(), commandTail.end());
    tail.push_back(0);
    run.exitCode = host::runProcess([&] { return sfxStartup(GetModuleHandleA(NULL), tail.data()); });
    run.boxes = host::messageBoxes();
    return run;
}

}  // namespace kestra_test
