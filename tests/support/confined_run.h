// A package's whole life on the host desktop, shut in one scratch folder:
// drive Z: is that folder and the only drive, the package is Z:\package.exe
// and the target Z:\out. Afterwards everything the run made is checked to
// lie in the target and the package file to be unchanged. The fuzz target
// and the corruption sweep both run packages this way.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host_control.h"

namespace kestra_test {

struct ConfinedRun {
    int exitCode = 0;
    std::vector<host::MessageBoxRecord> boxes;
    // Every file or folder made outside Z:\out, or a change of the package
    // file, one line each; empty when the run kept to its target.
    std::vector<std::string> escapes;
};

// Empties Z:\out, writes `package` and runs it: with autoMode started as
// "/AUTO Z:\out", else Z:\out is typed into the dialog's folder field and
// Unzip pressed. Every message box gets its first button; the password
// dialog, whenever it shows, gets `password` and OK.
// `before` runs after the desktop is set up and before the package starts:
// it may put things in the target's way or script faults.
ConfinedRun runConfined(const std::string& scratchFolder, const std::string& package, bool autoMode,
                        const std::string& password, const std::function<void()>& before = {});

// A spanned set, shut in the same way: its disks are folders of the scratch
// folder, one at a time in the removable drive A: under the labels
// "PKBACK# 001", ...; the package is A:\SETUP.EXE and the target Z:\out,
// drive Z: holding nothing else. `files[0]` is the package; with exeVolumes
// `files[i]` is disk i + 1's SETUP.EXE, else disk i's SETUP.ZIP (disk 1
// holds both). Whenever the stub asks for a disk of the set, the user
// inserts it and presses OK or Retry; a disk the set does not have, or a
// sixteenth request, is answered Abort or Cancel. Other boxes and the
// dialogs are answered as in runConfined. Every volume must be unchanged
// afterwards.
ConfinedRun runConfinedSet(const std::string& scratchFolder, const std::vector<std::string>& files, bool exeVolumes,
                           bool autoMode, const std::string& password);

// A spanned set in the layout the span_fuzz target reads (fuzz/span_fuzz.cpp
// describes it); false when the bytes are too short to hold one.
struct SetInput {
    std::vector<std::string> files;
    bool exeVolumes = false;
    bool autoMode = false;
};
bool decodeSetInput(const uint8_t* data, size_t size, SetInput& set);

// The target's tree after a confined run: each file's path below Z:\out
// ("docs/a.txt", folders ending in '/') with its bytes.
std::map<std::string, std::string> confinedTree(const std::string& scratchFolder);

}  // namespace kestra_test
