// A package's whole life on the host desktop, shut in one scratch folder:
// drive Z: is that folder and the only drive, the package is Z:\package.exe
// and the target Z:\out. Afterwards everything the run made is checked to
// lie in the target and the package file to be unchanged. The fuzz target
// and the corruption sweep both run packages this way.
#pragma once

#include <functional>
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

}  // namespace kestra_test
