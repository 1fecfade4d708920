// Runs a package's whole life on the host desktop: the package file plays
// the running executable (its path is modulePath, its header record is
// read from the file since there is no loaded image), the command tail is
// given, and what the user sees is recorded by the host platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_control.h"

namespace kestra_test {

struct PackageRun {
    int exitCode = 0;
    std::vector<host::MessageBoxRecord> boxes;
};

// Copies the header record found by its magic in the stub's part of the
// package (the first one counts) into the stub's header image; false when
// there is none.
bool loadHeaderImage(const std::string& packagePath);

// Resets the state record and the host desktop (drive Z: is "/", the
// current folder the package's folder), lets `prepare` script answers and
// actions, then starts the package with the command tail.
PackageRun runPackage(const std::string& packagePath, const std::string& commandTail,
                      const std::function<void()>& prepare = {});

}  // namespace kestra_test
