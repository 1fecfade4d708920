// Shared helpers of the packager's tests: a scratch folder, shell commands
// for the archivers the packages are made from, and file access.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"

namespace builder_test {

namespace fs = std::filesystem;

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const fs::path& path) {
    kpack::Bytes bytes = kpack::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The packager's command: the one ctest names, or the one beside the tests.
inline std::string packTool() {
    const char* fromEnvironment = std::getenv("KESTRA_PACK");
    if (fromEnvironment != nullptr && fs::exists(fromEnvironment)) return fromEnvironment;
    return std::string(KESTRA_BINARY_DIR) + "/builder/kestra-pack";
}

// A fresh folder per test, removed afterwards.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = fs::temp_directory_path() / ("kestra-pack-test-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path path(const std::string& name) const { return dir / name; }

    // Runs a shell command inside the scratch folder and expects success.
    std::string sh(const std::string& command) {
        CommandResult r = runCommand("cd " + shellQuote(dir.string()) + " && " + command);
        EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
        return r.output;
    }

    // A small tree: text files, an empty file and a subfolder.
    fs::path makeSampleTree(const std::string& name = "tree") {
        fs::path root = path(name);
        writeText(root / "readme.txt", "Hello from the sample tree.\n");
        std::string numbers;
        for (int i = 0; i < 3000; ++i) numbers += std::to_string(i) + "\n";
        writeText(root / "docs/numbers.txt", numbers);
        writeText(root / "empty.txt", "");
        return root;
    }

    fs::path dir;
};

}  // namespace builder_test

namespace builder_test {

inline uint16_t le16(const kpack::Bytes& b, size_t at) { return (uint16_t)(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t le32(const kpack::Bytes& b, size_t at) {
    return (uint32_t)le16(b, at) | ((uint32_t)le16(b, at + 2) << 16);
}
inline void setLe32(kpack::Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = (uint8_t)(v >> (8 * i));
}

inline size_t find(const kpack::Bytes& b, const std::string& what, size_t from = 0) {
    auto at = std::search(b.begin() + from, b.end(), what.begin(), what.end());
    return at == b.end() ? std::string::npos : (size_t)(at - b.begin());
}

}  // namespace builder_test
