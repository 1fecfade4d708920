// What kestra-pack read, written as a Makefile-style dependency file so that
// a build system remakes the package when any of it changes: every file read
// (stub, archive, text and password files) and every folder listed (a file
// added to or removed from a folder changes the folder).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kpack {

// Starts noting inputs; readFile and zipFolder note theirs only after this.
void startInputLog();
// Notes one input (absolute, each once); nothing before startInputLog().
void noteInput(const std::filesystem::path& path);
const std::vector<std::filesystem::path>& inputsRead();

// "TARGET: \\\n  INPUT \\\n  INPUT\n", names escaped for make and ninja.
std::string depfileText(const std::filesystem::path& target, const std::vector<std::filesystem::path>& inputs);

}  // namespace kpack
