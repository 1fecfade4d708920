// The scratch folder a fuzz target runs its packages in: made once per
// process below /tmp, removed when the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestra_fuzz {

// The password of the encrypted seeds, which the targets type.
inline const char kPassword[] = "secret";

inline std::string& scratchFolder() {
    static std::string folder;
    return folder;
}

inline void removeScratchFolder() {
    std::error_code ignored;
    if (!scratchFolder().empty()) std::filesystem::remove_all(scratchFolder(), ignored);
}

// Exits when no folder can be made: the target cannot run without one.
inline void makeScratchFolder(const char* target) {
    std::string pattern = std::string("/tmp/kestra-") + target + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror(target);
        std::exit(1);
    }
    scratchFolder() = pattern;
    std::atexit(removeScratchFolder);
}

}  // namespace kestra_fuzz
