// A package of 16 GiB with two entries of 5 GiB and 200,000 entries in
// all, written sparse by tests/support/sparse_zip, run by kestra-host-run
// as a child process with "/AUTO": the tree it unzips must be the one
// Info-ZIP unzip lists for the same package (sizes and CRCs; unzip only
// lists it), and the run's peak memory must stay under 8 MiB however large
// the package. The host platform writes the stub's all-zero blocks as
// holes, so the 16 GiB of output take no more disk than the package.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/engine_scene.h"
#include "tests/support/sparse_zip.h"

using namespace kestra_test;

namespace {

const uint64_t kGiB = 1ull << 30;
const unsigned kEntries = 200000;
const unsigned kFolders = 200;
const long kPeakLimitKiB = 8 * 1024;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What `unzip -lv` lists: each entry's name with its size and CRC-32.
SparseTree unzipListing(const std::string& package, unsigned* entries) {
    SparseTree tree;
    *entries = 0;
    FILE* pipe = popen(("unzip -lv '" + package + "' 2>&1").c_str(), "r");
    if (!pipe) return tree;
    char line[1024];
    int separators = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, "--------", 8) == 0) {
            ++separators;
            continue;
        }
        if (separators != 1) continue;
        unsigned long long length = 0, size = 0;
        unsigned crc = 0;
        char method[16], ratio[16], date[16], time[16];
        int nameAt = 0;
        if (std::sscanf(line, "%llu %15s %llu %15s %15s %15s %x %n", &length, method, &size, ratio, date, time, &crc,
                        &nameAt) < 7)
            continue;
        std::string name = line + nameAt;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        tree[name] = {length, crc};
        ++*entries;
    }
    pclose(pipe);
    return tree;
}

// Runs the package as a child and returns its exit status; the child's
// peak resident memory in KiB goes to *peakKiB. That peak also counts what
// the child held between the fork and its exec, a copy of this process's
// memory: this process gives back what it freed first, and holds little.
int runChild(const std::vector<std::string>& arguments, long* peakKiB) {
    malloc_trim(0);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LargePackage, SixteenGiBUnzipsAsUnzipListsItInSmallMemory) {
    TempFolder folder;
    const std::string path = folder.host("large.exe");
    auto start = std::chrono::steady_clock::now();
    uint64_t size = 0;
    {
        SparsePackage package(path);
        package.add(folderEntry("big/"));
        package.add(sparseStored("big/first.bin", "the first of the two\n", 5 * kGiB));
        // Data at its end too: its last block is written, not a hole.
        SparseEntry second = sparseStored("big/second.bin", "", 5 * kGiB);
        second.zeros -= 16;
        second.tail = "the second ends.";
        second.crc = crc32_combine(crcOfZeros(second.zeros), crc32(0, (const Bytef*)second.tail.data(), 16), 16);
        package.add(second);
        unsigned added = 3;
        for (unsigned f = 0; f < kFolders; ++f, ++added) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03u/", f);
            package.add(folderEntry(name));
        }
        // Zeros of sizes up to 64 KiB, about 6 GiB together; one in a
        // thousand opens with its own name.
        for (unsigned i = 0; added < kEntries; ++i, ++added) {
            char name[32];
            // Folder by folder, as archivers order them.
            std::snprintf(name, sizeof name, "f%03u/%06u.dat", i / 1000, i);
            uint64_t bytes = 1 + (uint64_t)i * 7919 % 65536;
            package.add(sparseStored(name, i % 1000 == 0 && bytes >= 16 ? std::string(name, 15) : "", bytes));
        }
        size = package.finish();
    }
    std::cout << "package of " << size << " bytes written in " << secondsSince(start) << " s\n";
    EXPECT_GE(size, 16 * kGiB);

    start = std::chrono::steady_clock::now();
    long peakKiB = 0;
    int code = runChild({KESTRA_HOST_RUN, "--quiet", path, "/AUTO", folder.windows("out")}, &peakKiB);
    std::cout << "the run took " << secondsSince(start) << " s, peak memory " << peakKiB << " KiB\n";
    EXPECT_EQ(code, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory would dwarf what is measured.
    EXPECT_LT(peakKiB, kPeakLimitKiB);
#endif

    start = std::chrono::steady_clock::now();
    unsigned listed = 0;
    SparseTree expected = unzipListing(path, &listed);
    std::cout << "unzip listed " << listed << " entries in " << secondsSince(start) << " s\n";
    EXPECT_EQ(listed, kEntries);


    start = std::chrono::steady_clock::now();
    SparseTree made = sparseTree(folder.host("out"));
    std::cout << "tree of " << made.size() << " read in " << secondsSince(start) << " s\n";
    EXPECT_EQ(made.size(), expected.size());
    EXPECT_TRUE(made == expected) << "first difference: " << firstDifference(made, expected);
}

}  // namespace
