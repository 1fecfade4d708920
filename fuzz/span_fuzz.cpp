// Fuzz target: a spanned set's whole life on the host desktop. The fuzzer's
// bytes are cut into the files of a set of 2 to 4 labelled disks, the disks
// are swapped in the removable drive A: at every prompt, and the run unzips
// into a scratch folder as a user's would. Afterwards nothing may have been
// made outside the target and every volume must be unchanged.
//
// Input layout (fuzz/make_seeds.py writes the seeds in it):
//   byte 0     bit 0: the volumes are NAME.EXE files (else NAME.ZIP beside
//              the package on disk 1); bits 1-2: the number of disks less 2
//              (3 counts as 2); bit 3: started with "/AUTO Z:\out", else
//              through the dialog
//   then       one 4-byte little-endian length for each file but the last
//   then       the files' bytes in order: the package SETUP.EXE, then each
//              further volume; the last file takes what is left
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
    kestra_fuzz::makeScratchFolder("span_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestra_test::SetInput set;
    if (!kestra_test::decodeSetInput(data, size, set)) return 0;
    kestra_test::ConfinedRun run = kestra_test::runConfinedSet(scratchFolder(), set.files, set.exeVolumes, set.autoMode, kPassword);
    if (std::getenv("KESTRA_FUZZ_SHOW")) {  // for looking at one input: what the user saw and got
        std::fprintf(stderr, "exit code %d\n", run.exitCode);
        for (const host::MessageBoxRecord& box : run.boxes)
            std::fprintf(stderr, "box \"%s\": %s\n", box.caption.c_str(), box.text.c_str());
        for (const auto& [name, bytes] : kestra_test::confinedTree(scratchFolder()))
            std::fprintf(stderr, "made %s (%zu bytes)\n", name.c_str(), bytes.size());
    }
    if (!run.escapes.empty()) {
        for (const std::string& escape : run.escapes) std::fprintf(stderr, "span_fuzz: %s\n", escape.c_str());
        std::abort();
    }
    return 0;
}
