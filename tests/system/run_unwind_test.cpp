// Whole runs: positioning, the cursors, and every way a run unwinds, with
// the output file closed on the way out and the start-up point restored.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/abort_point.h"
#include "startup/startup.h"
#include "base/text.h"
#include "tests/support/engine_scene.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"
#include "ui/message_boxes.h"

using namespace kestra_test;

namespace {

const uint32_t kStubSize = 1000;
const size_t kBlock = 32768;  // the unit of the output writes

class RunTest : public ::testing::Test {
protected:
    void SetUp() override { prepareEngine(); }

    // A package: stub bytes, then the archive at archiveOffset.
    void package(const ZipFixture& zip) {
        writeFile(folder.host("setup.exe"), std::string(kStubSize, 'M') + zip.bytes());
        openArchive(folder.host("setup.exe"));
        sfx.header.archiveOffset = kStubSize;
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(folder.windows("out")).c_str());
        sfx.overwriteAll = TRUE;
        host::clearTrace();
    }

    // One run, started with the start-up point armed as it is in the
    // program; the start-up point must be armed again afterwards.
    int run() {
        int result = -1;
        AbortPoint* before = nullptr;
        AbortPoint* after = nullptr;
        EXPECT_EQ(0, guarded([&] {
            before = sfx.abortPoint;
            result = UnzipRun();
            after = sfx.abortPoint;
        }));
        EXPECT_EQ(before, after);
        EXPECT_FALSE(sfx.runActive);
        EXPECT_EQ(0, sfx.outputFile);
        EXPECT_EQ(1u, host::openFiles()) << "only the archive stays open";
        return result;
    }

    std::string out(const std::string& name) { return readFile(folder.host("out/" + name)); }
    bool exists(const std::string& name) { return std::filesystem::exists(folder.host("out/" + name)); }
    std::string onlyBoxText() {
        EXPECT_EQ(1u, host::messageBoxes().size());
        return host::messageBoxes().empty() ? "" : host::messageBoxes()[0].text;
    }

    TempFolder folder;
};

ZipFixture threeFiles() {
    ZipFixture zip;
    zip.local(storedEntry("a.txt", patternBytes(2 * kBlock + 904, 1)))  // three writes
        .local(deflatedEntry("b.txt", patternBytes(100000, 2)))            // three windows and a tail
        .local(storedEntry("c.txt", "third"))
        .centralDirectory()
        .end();
    return zip;
}

TEST_F(RunTest, CompletedRunSeeksToTheArchiveAndRestoresTheCursor) {
    package(threeFiles());
    bool activeWhileWriting = false;
    host::setWriteHook([&](unsigned) { activeWhileWriting = sfx.runActive; });
    EXPECT_EQ(0, run());
    EXPECT_TRUE(activeWhileWriting);
    EXPECT_EQ(3u, sfx.fileCount);
    EXPECT_EQ(digest(patternBytes(100000, 2)), digest(out("b.txt")));
    const std::vector<std::string>& t = host::trace();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ("SetCursor wait", t[0]);
    EXPECT_EQ("SetFilePointer 1000 0 0", t[1]);
    EXPECT_EQ("SetCursor arrow", t.back());
    EXPECT_TRUE(host::messageBoxes().empty());
}

TEST_F(RunTest, SecondRunExtractsEverythingAgain) {
    package(threeFiles());
    EXPECT_EQ(0, run());
    sfx.fileCount = 0;
    EXPECT_EQ(0, run());
    EXPECT_EQ(3u, sfx.fileCount);
    EXPECT_EQ(2u, host::count("SetFilePointer 1000 0 0"));
}

TEST_F(RunTest, FatalWriteErrorClosesTheOutputFile) {
    package(threeFiles());
    host::failWrite(1, (UINT)HFILE_ERROR);
    EXPECT_EQ(2, run());
    EXPECT_EQ("Error writing to " + folder.windows("out") + "\\a.txt.  Possible cause: disk full.", onlyBoxText());
    EXPECT_EQ(digest(patternBytes(kBlock, 1)), digest(out("a.txt")));
    EXPECT_FALSE(exists("b.txt"));
    EXPECT_EQ("SetCursor arrow", host::trace().back());
}

TEST_F(RunTest, UnwindInsideADecodeEndsTheRun) {
    package(threeFiles());
    // a.txt takes three writes; b.txt fails at its second, inside the
    // decoder's hand-over of its second full window.
    host::failWrite(3 + 1, 10);
    const size_t blocks = host::liveAllocations();
    EXPECT_EQ(2, run());
    EXPECT_EQ(blocks, host::liveAllocations()) << "the decoder's memory is released";
    EXPECT_EQ(digest(patternBytes(100000, 2).substr(0, kBlock)), digest(out("b.txt")));
    EXPECT_FALSE(exists("c.txt"));
}

TEST_F(RunTest, ConfirmedAbortKeepsTheBlocksWrittenBeforeIt) {
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        prepareEngine();
        package(threeFiles());
        host::queueAnswer(answer);
        int result = -1;
        runInDialog([&](HWND dialog) {
            host::setWriteHook([dialog](unsigned index) {
                if (index == 4) PostMessageA(dialog, WM_KEYDOWN, VK_RETURN, 0);
            });
            result = run();
        });
        ASSERT_EQ(1u, host::messageBoxes().size());
        EXPECT_EQ("Abort unzip operation?", host::messageBoxes()[0].text);
        if (answer == IDYES) {
            EXPECT_EQ(UNWIND_ABORTED, result);
            EXPECT_EQ(digest(patternBytes(100000, 2).substr(0, 2 * kBlock)), digest(out("b.txt")));
            EXPECT_FALSE(exists("c.txt"));
        } else {
            EXPECT_EQ(0, result);
            EXPECT_EQ("third", out("c.txt"));
        }
    }
}

// An abort in the middle of a large stored entry leaves its file cut at a
// block boundary: every block written before the question, nothing after.
TEST_F(RunTest, AbortInsideALargeStoredEntryLeavesWholeBlocks) {
    const std::string big = patternBytes(6 * kBlock + 1234, 7);
    for (unsigned abortAfter : {0u, 3u}) {
        SCOPED_TRACE(abortAfter);
        prepareEngine();
        package(ZipFixture().local(storedEntry("big.bin", big)).local(storedEntry("after.txt", "after")).centralDirectory().end());
        host::queueAnswer(IDYES);
        int result = -1;
        runInDialog([&](HWND dialog) {
            host::setWriteHook([dialog, abortAfter](unsigned index) {
                if (index == abortAfter) PostMessageA(dialog, WM_KEYDOWN, VK_RETURN, 0);
            });
            result = run();
        });
        EXPECT_EQ(UNWIND_ABORTED, result);
        const std::string kept = out("big.bin");
        EXPECT_EQ((abortAfter + 1) * kBlock, kept.size());
        EXPECT_EQ(digest(big.substr(0, kept.size())), digest(kept));
        EXPECT_FALSE(exists("after.txt"));
    }
}

TEST_F(RunTest, CancelAtTheOverwriteQuestionUnwindsWithOne) {
    package(threeFiles());
    std::filesystem::create_directories(folder.host("out"));
    writeFile(folder.host("out/b.txt"), "keep me");
    sfx.overwriteAll = FALSE;
    host::queueAnswer(IDCANCEL);
    EXPECT_EQ(1, run());
    EXPECT_EQ(digest(patternBytes(2 * kBlock + 904, 1)), digest(out("a.txt")));
    EXPECT_EQ("keep me", out("b.txt"));
    EXPECT_FALSE(exists("c.txt"));
}

TEST_F(RunTest, PositioningFailures) {
    struct Case {
        uint32_t archiveOffset;
        std::string text;
    };
    // Past the end of the package, near or 2 GiB and more away: the seek
    // is made in 64 bits and lands there, and the first read finds nothing.
    const Case cases[] = {
        {0x80000000u, "Error reading Z:\\pkg\\setup.exe.  Possible cause: bad disk or file transfer error. <9>"},
        {kStubSize + 1000000,
         "Error reading Z:\\pkg\\setup.exe.  Possible cause: bad disk or file transfer error. <9>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archiveOffset);
        prepareEngine();
        package(threeFiles());
        sfx.header.archiveOffset = c.archiveOffset;
        EXPECT_EQ(2, run());
        EXPECT_EQ(c.text, onlyBoxText());
        EXPECT_FALSE(exists("a.txt"));
    }
}

// With no run in progress, a fatal error goes to the start-up point.
TEST_F(RunTest, IdleUnwindGoesToTheStartupPoint) {
    package(threeFiles());
    int result = -1;
    bool returned = false;
    EXPECT_EQ(2, guarded([&] {
        result = UnzipRun();
        showFatal(WSTR("after the run"));
        returned = true;
    }));
    EXPECT_EQ(0, result);
    EXPECT_FALSE(returned);
    EXPECT_EQ("after the run", onlyBoxText());

    EXPECT_EQ(2, guarded([] { headerCorrupt(); }));
    EXPECT_EQ("Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error",
              host::messageBoxes().back().text);
    EXPECT_EQ(nullptr, host::messageBoxes().back().owner);
}

// While the main dialog is open between runs, a fatal error ends the
// process where it happens instead of jumping out of the dialog's loop.
TEST_F(RunTest, IdleUnwindWithTheDialogOpenEndsTheProcess) {
    package(threeFiles());
    bool returned = false;
    int result = -1;
    int exitCode = host::runProcess([&] {
        return guarded([&] {
            runInDialog([&](HWND) {
                result = UnzipRun();
                showFatal(WSTR("no memory for resources"));
            });
            returned = true;
        });
    });
    EXPECT_EQ(2, exitCode);
    EXPECT_EQ(0, result);
    EXPECT_FALSE(returned);
    EXPECT_EQ("no memory for resources", onlyBoxText());
    EXPECT_EQ(1u, host::count("ExitProcess 2"));
}

}  // namespace
