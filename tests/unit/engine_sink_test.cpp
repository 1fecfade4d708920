// The output sink: CRC-32, 32 KiB writes each followed by the abort
// poll, the 64 KiB meter rule, write failures, and memory mode.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "engine/archive_input.h"
#include "engine/output_sink.h"
#include "base/numbers.h"
#include "base/text.h"
#include "resources/resource_numbers.h"
#include "tests/support/engine_scene.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

// The sink writes in units of this size, and only full units add to bytesDone.
const unsigned kBlock = 32768;  // the unit of the output writes

// Table entries 1 and 255 and the check value 0xCBF43926 for "123456789" are those of the standard
// reflected CRC-32. runningCrc holds the register before the final inversion, so it starts at
// 0xFFFFFFFF and the test complements it. Splitting the input as 4 + 0 + 5 shows that the state
// carries across calls and that a zero length is accepted.
TEST(Crc32, TableAndCheckValue) {
    prepareEngine();
    EXPECT_EQ(0x77073096u, sfx.crcTables[0][1]);
    EXPECT_EQ(0x2D02EF8Du, sfx.crcTables[0][255]);
    const std::string check = "123456789";
    sfx.runningCrc = 0xFFFFFFFFu;
    crcAccumulate((const unsigned char*)check.data(), 4);
    crcAccumulate((const unsigned char*)check.data() + 4, 0);
    crcAccumulate((const unsigned char*)check.data() + 4, 5);
    EXPECT_EQ(0xCBF43926u, ~sfx.runningCrc);

    // Every length around the sixteen-byte step, at every alignment, and a
    // whole block, against zlib's CRC-32.
    std::vector<unsigned char> data(kBlock + 3);
    // Each length is run from offsets 0 to 3 so that it starts at every alignment. zlib's crc32
    // with seed 0 is the reference.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 131 + (i >> 7));
    for (unsigned offset = 0; offset < 4; ++offset) {
        for (unsigned length : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, kBlock}) {
            sfx.runningCrc = 0xFFFFFFFFu;
            crcAccumulate(data.data() + offset, length);
            EXPECT_EQ(crc32(0, data.data() + offset, length), ~sfx.runningCrc) << length << " at " << offset;
        }
    }
}

// progressPercent rounds bytesDone * 100 / totalSize down and works in 64 bits: 4000000000 * 100
// does not fit in 32 bits, 2 of 3 gives 66, and 1 of 300 gives 0. A total of 0 gives 100 whatever
// has been done, so it never divides by zero.
TEST(ProgressPercent, ExactAndSafe) {
    struct Case {
        uint64_t done, total;
        uint16_t percent;
    };
    const Case cases[] = {
        {50000000, 100000000, 50},
        // Past 4 GiB on either side: a count or a total cut to 32 bits is off.
        {0x100000000ull, 0x200000000ull, 50},
        {0x3FFFFFFFFull, 0x400000000ull, 99},
        {16ull << 30, 16ull << 30, 100},
        {(5ull << 30) + 1, 10ull << 30, 50},
        {4000000000u, 4000000000u, 100},  // the product needs 64 bits
        {42949673, 42949673 * 2, 50},
        {1, 300, 0},
        {2, 3, 66},
        {0, 0, 100},  // nothing to unzip counts as done
        {2048, 0, 100},
    };
    prepareEngine();
    for (const Case& c : cases) {
        sfx.bytesDone = c.done;
        sfx.header.totalSize = c.total;
        EXPECT_EQ(c.percent, progressPercent()) << c.done << " of " << c.total;
    }
}

// divideWide is unsigned 64-bit division rounding down, checked at the ends of the range. For
// example, all ones divided by 0xFFFFFFFF gives exactly 0x100000001, and 1600 GiB less one byte
// divided by 16 GiB gives 99, not 100.
TEST(DivideWide, RoundsDownOverTheWholeRange) {
    struct Case {
        uint64_t dividend;
        uint64_t divisor;
        uint64_t quotient;
    };
    const Case cases[] = {
        {0, 7, 0},
        {6, 7, 0},
        {7, 7, 1},
        {400000000000ull, 4000000000u, 100},
        {399999999999ull, 4000000000u, 99},
        {0xFFFFFFFFFFFFFFFFull, 1, 0xFFFFFFFFFFFFFFFFull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0x100000001ull},
        {0xFFFFFFFFFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFull},
        {1600ull << 30, 16ull << 30, 100},
        {(1600ull << 30) - 1, 16ull << 30, 99},
        {0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.quotient, divideWide(c.dividend, c.divisor)) << c.dividend << " / " << c.divisor;
}

// These are the three ways bytes reach the sink: sinkPutByte one at a time, sinkWrite in 1000-byte
// pieces that straddle unit boundaries, and sinkCopyStored straight from the archive input.
enum class Feed { ByteByByte, OddPieces, StoredSpans };

class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepareEngine();
        // A nonzero total, so progressPercent computes a share instead of taking the total-of-0
        // answer of 100.
        sfx.header.totalSize = 1000000;
    }

    // Opens the output file as the entry code does.
    void createOutput(const std::string& name) {
        // outputPath is filled in because the write-failure message takes the file name from it.
        std::string path = folder.windows(name);
        textCopy(sfx.outputPath, ENTRY_PATH_BUFFER, wide(path).c_str());
        sfx.outputFile = _lcreat(path.c_str(), 0);
        ASSERT_NE(HFILE_ERROR, sfx.outputFile);
    }

    void closeOutput() {
        _lclose(sfx.outputFile);
        sfx.outputFile = 0;
    }

    // One entry through the sink; returns its CRC-32.
    uint32_t extract(const std::string& name, const std::string& content, Feed feed) {
        // sinkBeginEntry comes before any byte. sinkFinishEntry writes the buffered tail and
        // returns the CRC, and only after that is the file closed.
        sinkBeginEntry();
        createOutput(name);
        switch (feed) {
        case Feed::ByteByByte:
            for (char c : content) sinkPutByte((unsigned char)c);
            break;
        case Feed::OddPieces:
            for (size_t at = 0; at < content.size(); at += 1000)
                sinkWrite((const unsigned char*)content.data() + at,
                          (unsigned)std::min<size_t>(1000, content.size() - at));
            break;
        case Feed::StoredSpans:
            writeFile(folder.host(name + ".in"), content);
            openArchive(folder.host(name + ".in"));
            // For StoredSpans the content is put in a second file opened as the archive. inputLeft
            // is set to 0 so sinkCopyStored has to refill from that file.
            sfx.entry.compressedSize = (uint32_t)content.size();
            sfx.inputLeft = 0;
            sinkCopyStored();
            _lclose(sfx.archiveFile);
            break;
        }
        uint32_t crc = sinkFinishEntry();
        closeOutput();
        return crc;
    }

    // The writes, polls and meter calls, in order.
    std::vector<std::string> sinkTrace() {
        // Keeps the calls whose order matters to the sink: file writes, the queue poll and the
        // meter repaint calls. The _lread calls made by StoredSpans are dropped.
        std::vector<std::string> out;
        for (const std::string& line : host::trace())
            if (line.rfind("_lwrite", 0) == 0 || line == "GetQueueStatus" || line == "PeekMessage" ||
                line.rfind("SendDlgItemMessage", 0) == 0 || line.rfind("InvalidateRect", 0) == 0 ||
                line == "UpdateWindow")
                out.push_back(line);
        return out;
    }

    TempFolder folder;
};

// The block test runs once for each Feed value, so all three paths have to produce the same
// writes.
class SinkFeedTest : public SinkTest, public ::testing::WithParamInterface<Feed> {};

// Every full buffer is written and followed by one look at an empty queue;
// the tail is written by sinkFinishEntry and not counted for progress.
TEST_P(SinkFeedTest, WritesFullBlocksThenTheTail) {
    struct Case {
        size_t size;
        std::vector<std::string> writes;
    };
    // Sizes at and around one and two full units: 100 bytes gives only a tail write, and 32768 +
    // 952 gives one full write followed by a 952-byte tail.
    const Case cases[] = {
        {0, {}},
        {100, {"_lwrite 100"}},
        {kBlock, {"_lwrite 32768"}},
        {kBlock + 952, {"_lwrite 32768", "_lwrite 952"}},
        {2 * kBlock, {"_lwrite 32768", "_lwrite 32768"}},
        {2 * kBlock + 904, {"_lwrite 32768", "_lwrite 32768", "_lwrite 904"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // bytesDone and bytesReported add up over the whole run, so they are reset for each case
        // to measure that case alone.
        sfx.bytesDone = sfx.bytesReported = 0;
        host::clearTrace();
        const std::string content = patternBytes(c.size, (unsigned)c.size);
        const std::string name = "out" + std::to_string(c.size);
        EXPECT_EQ(crc32Of(content), extract(name, content, GetParam()));
        std::vector<std::string> expected;
        for (const std::string& w : c.writes) {
            expected.push_back(w);
            // The tail write gets its GetQueueStatus too. PeekMessage never shows up, since the
            // expected trace has only the status check.
            expected.push_back("GetQueueStatus");
        }
        EXPECT_EQ(expected, sinkTrace());
        EXPECT_EQ(digest(content), digest(readFile(folder.host(name))));
        // Only full units count: for 2 * 32768 + 904 bytes, bytesDone is 65536.
        EXPECT_EQ(c.size / kBlock * kBlock, sfx.bytesDone);
    }
}

INSTANTIATE_TEST_SUITE_P(Feeds, SinkFeedTest,
                         ::testing::Values(Feed::ByteByByte, Feed::OddPieces, Feed::StoredSpans));

// The meter is refreshed once per 64 KiB flushed over the whole run, just
// before the write that reaches the step; an entry's tail does not count.
TEST_F(SinkTest, MeterRefreshEveryWholeStepOfTheRun) {
    // The run totals 131072 bytes. Entry a flushes 32768 (its 8192-byte tail does not count).
    // Entry b's first flush brings the run to 65536, a whole 64 KiB step, so the meter is set to
    // 50 before that write; its third flush reaches 131072 and 100. The 100-byte tail moves
    // nothing.
    sfx.header.totalSize = 4 * kBlock;
    sfx.meterShown = TRUE;
    std::vector<std::string> t;
    runInDialog([&](HWND) {
        extract("a", patternBytes(kBlock + 8192), Feed::OddPieces);  // one flush: no step yet
        EXPECT_EQ(0u, host::count("SendDlgItemMessage"));
        EXPECT_EQ(0u, host::count("InvalidateRect"));
        host::clearTrace();
        extract("b", patternBytes(3 * kBlock + 100), Feed::ByteByByte);  // flushes 2 to 4 of the run
        t = sinkTrace();
    });
    const std::vector<std::string> write = {"_lwrite 32768", "GetQueueStatus"};
    const std::string meter = std::to_string(ID_METER);
    std::vector<std::string> expected = {"SendDlgItemMessage " + meter + " 0x402 50 0", "InvalidateRect " + meter,
                                         "UpdateWindow"};
    expected.insert(expected.end(), write.begin(), write.end());
    expected.insert(expected.end(), write.begin(), write.end());
    expected.insert(expected.end(),
                    {"SendDlgItemMessage " + meter + " 0x402 100 0", "InvalidateRect " + meter, "UpdateWindow"});
    expected.insert(expected.end(), write.begin(), write.end());
    expected.insert(expected.end(), {"_lwrite 100", "GetQueueStatus"});
    EXPECT_EQ(expected, t);
    // a's single unit plus b's three units come to 4 * 32768. bytesReported follows the last step,
    // which here is the same value.
    EXPECT_EQ(4 * kBlock, sfx.bytesDone);
    EXPECT_EQ(4 * kBlock, sfx.bytesReported);
}

TEST_F(SinkTest, HiddenMeterStillRepaintsTheDialog) {
    // With meterShown FALSE no position message is sent, yet each 64 KiB step still invalidates
    // and updates the meter's area. Flushing 131072 bytes makes two steps, so each call happens
    // twice.
    sfx.meterShown = FALSE;
    runInDialog([&](HWND) { extract("a", patternBytes(65536 * 2), Feed::OddPieces); });
    EXPECT_EQ(0u, host::count("SendDlgItemMessage"));
    EXPECT_EQ(2u, host::count("InvalidateRect " + std::to_string(ID_METER)));
    EXPECT_EQ(2u, host::count("UpdateWindow"));
}

TEST_F(SinkTest, FailedOrShortWriteEndsTheRunNamingTheFile) {
    struct Case {
        unsigned failingWrite;
        UINT result;
        size_t writtenBefore;
    };
    // failWrite makes the write with that index, counted over the whole test, return the given
    // result. Case 0 fails the first full unit. Case 1 writes one unit and then gets a short count
    // of 100 for the second. Case 2 lets both units through and fails the 904-byte tail. Each case
    // ends with code 2 and one stop-icon box naming outputPath.
    const Case cases[] = {
        {0, (UINT)HFILE_ERROR, 0},
        {1, 100, kBlock},
        {2, (UINT)HFILE_ERROR, 2 * kBlock},  // the tail written by sinkFinishEntry
    };
    unsigned writesSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingWrite);
        host::failWrite(writesSoFar + c.failingWrite, c.result);
        const std::string content = patternBytes(2 * kBlock + 904);
        const std::string name = "fail" + std::to_string(c.failingWrite);
        size_t boxesBefore = host::messageBoxes().size();
        int code = guarded([&] { extract(name, content, Feed::ByteByByte); });
        EXPECT_EQ(2, code);
        ASSERT_EQ(boxesBefore + 1, host::messageBoxes().size());
        const host::MessageBoxRecord& box = host::messageBoxes().back();
        EXPECT_EQ("Error writing to " + folder.windows(name) + ".  Possible cause: disk full.", box.text);
        EXPECT_EQ((UINT)MB_ICONSTOP, box.type);
        // The file stays open: closing it belongs to the run's unwinding.
        EXPECT_NE(0, sfx.outputFile);
        closeOutput();
        // The file holds exactly the bytes of the writes that came before the failing one.
        EXPECT_EQ(digest(content.substr(0, c.writtenBefore)), digest(readFile(folder.host(name))));
        // The next case's index has to come after every write this case made, the failing one
        // included.
        writesSoFar += c.failingWrite + 1;
    }
}

// In memory mode the sink copies to outputCursor and stops at outputLimit, with no file writes and
// no polls. The stale outputCount of 1500 does not move where the bytes land.
TEST_F(SinkTest, MemoryModeLaysBytesDownAndStopsAtTheLimit) {
    const std::string content = patternBytes(5000);
    std::string destination(6000, '\x55');
    sfx.memoryMode = TRUE;
    sfx.outputCount = 1500;  // a stale tail count must not matter
    sfx.outputCursor = (unsigned char*)destination.data();
    sfx.outputLimit = sfx.outputCursor + 5500;
    sinkWrite((const unsigned char*)content.data(), 3000);
    for (size_t i = 3000; i < 5000; ++i) sinkPutByte((unsigned char)content[i]);
    EXPECT_EQ(digest(content), digest(destination.substr(0, 5000)));
    EXPECT_EQ(0u, host::count("_lwrite"));
    EXPECT_EQ(0u, host::count("GetQueueStatus"));
    EXPECT_EQ(0u, host::count("PeekMessage"));

    // Past the end of the destination nothing is written.
    sinkWrite((const unsigned char*)content.data(), 1000);
    sinkPutByte('!');
    EXPECT_EQ(digest(content.substr(0, 500)), digest(destination.substr(5000, 500)));
    EXPECT_EQ(digest(std::string(500, '\x55')), digest(destination.substr(5500)));
}

}  // namespace
