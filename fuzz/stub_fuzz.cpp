// Fuzz target: a whole package's life on the host desktop, from the
// fuzzer's bytes as the package file. Start-up checks, the dialog, the walk
// and the extraction into a scratch folder run as for a user; every message
// box gets its first button. After each run nothing may have been made
// outside the target folder and the package file must be unchanged.
//
// Drive Z: is the scratch folder and the only drive, so no name in a
// package can reach the rest of the machine. An even-sized input is started
// with "/AUTO Z:\out"; an odd-sized one opens the dialog, where Z:\out is
// typed into the folder field and Unzip pressed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/scratch_folder.h"
#include "tests/support/confined_run.h"

namespace fs = std::filesystem;
using kestra_fuzz::kPassword;
using kestra_fuzz::scratchFolder;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestra_fuzz::makeScratchFolder("stub_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string package(reinterpret_cast<const char*>(data), size);
    kestra_test::ConfinedRun run = kestra_test::runConfined(scratchFolder(), package, size % 2 == 0, kPassword);
    if (std::getenv("KESTRA_FUZZ_SHOW")) {  // for looking at one input: what the user saw and got
        for (const host::MessageBoxRecord& box : run.boxes)
            std::fprintf(stderr, "box \"%s\": %s\n", box.caption.c_str(), box.text.c_str());
        std::error_code ignored;
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(scratchFolder() + "/out", ignored))
            std::fprintf(stderr, "made %s\n", item.path().c_str());
    }
    if (!run.escapes.empty()) {
        for (const std::string& escape : run.escapes) std::fprintf(stderr, "stub_fuzz: outside the target: %s\n", escape.c_str());
        std::abort();
    }
    return 0;
}
