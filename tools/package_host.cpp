#include "tools/package_host.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "startup/startup.h"

namespace kestra_test {

namespace {

uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Where the stub's part of a package ends: the end of the PE image's last
// section in the file; 0 when the headers do not say.
uint64_t stubPartEnd(std::ifstream& in) {
    unsigned char dos[64];
    if (!in.seekg(0) || !in.read((char*)dos, sizeof dos)) return 0;
    uint32_t nt = le32(dos + 60);
    unsigned char file[24];
    if (!in.seekg(nt) || !in.read((char*)file, sizeof file) || std::memcmp(file, "PE\0\0", 4) != 0) return 0;
    unsigned sections = file[6] | file[7] << 8;
    unsigned optionalSize = file[20] | file[21] << 8;
    std::vector<unsigned char> table(sections * 40u);
    if (!in.seekg(nt + 24 + optionalSize) || !in.read((char*)table.data(), (std::streamsize)table.size())) return 0;
    uint64_t end = 0;
    for (unsigned i = 0; i < sections; ++i) {
        const unsigned char* section = &table[i * 40u];
        end = std::max(end, (uint64_t)le32(section + 20) + le32(section + 16));
    }
    return end;
}

}  // namespace

bool loadHeaderImage(const std::string& packagePath) {
    // Only the stub's part is read, a block at a time: the package's size
    // costs neither time nor memory here.
    std::ifstream in(packagePath, std::ios::binary);
    if (!in) return false;
    uint64_t limit = stubPartEnd(in);
    in.clear();
    in.seekg(0);
    std::vector<unsigned char> window;
    uint64_t consumed = 0;  // bytes of the file before window[0]
    std::vector<char> block(64 * 1024);
    while (limit == 0 || consumed + window.size() < limit) {
        in.read(block.data(), (std::streamsize)block.size());
        size_t got = (size_t)in.gcount();
        if (got == 0) break;
        window.insert(window.end(), block.begin(), block.begin() + (std::ptrdiff_t)got);
        if (limit && consumed + window.size() > limit) window.resize((size_t)(limit - consumed));
        for (size_t p = 0; p + SFX_HEADER_SIZE <= window.size(); ++p) {
            if (std::memcmp(&window[p], SFX_MAGIC, SFX_MAGIC_SIZE) == 0) {
                std::memcpy(sfxHeaderImage, &window[p], SFX_HEADER_SIZE);
                return true;
            }
        }
        // Keep what a record starting in it would still need.
        size_t keep = std::min(window.size(), (size_t)SFX_HEADER_SIZE - 1);
        consumed += window.size() - keep;
        window.erase(window.begin(), window.end() - (std::ptrdiff_t)keep);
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
    // As the process entry starts it: the tail behind the program's name.
    run.exitCode = host::runProcess([] { return sfxStartup(GetModuleHandleW(NULL), findCommandTail(GetCommandLineW())); });
    run.boxes = host::messageBoxes();
    return run;
}

}  // namespace kestra_test
