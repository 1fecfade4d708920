// The archive input: chunked reads never past the entry's data, decryption
// at refill time, memory blocks, and the read-error message.
#include <gtest/gtest.h>

#include "engine/archive_input.h"
#include "engine/decryption.h"
#include "tests/support/engine_scene.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

// Each refill reads at most this many bytes, so an entry of 2 * 32768 + 904 bytes is read as
// 32768, 32768 and then 904.
const unsigned kBlock = 32768;  // the unit of the entry data's reads

// The number in angle brackets tells which read failed: the tests below expect 2 for a refill that
// came back short and 1 for a short readExact.
const char kReadErrorText[] =
    "Error reading Z:\\pkg\\setup.exe.  Possible cause: bad disk or file transfer error. <%d>";

// Puts the code into the shared message text; 200 bytes is enough for the fixed text plus any int.
std::string readErrorText(int code) {
    char text[200];
    snprintf(text, sizeof text, kReadErrorText, code);
    return text;
}

// Each test starts from prepareEngine's state and a fresh TempFolder, and openData points the
// engine's archive file at a scratch file in that folder.
class ArchiveInputTest : public ::testing::Test {
protected:
    void SetUp() override { prepareEngine(); }

    // The file holds `bytes`; the current entry's data is its first `entrySize`.
    void openData(const std::string& bytes, uint32_t entrySize) {
        writeFile(folder.host("data.bin"), bytes);
        openArchive(folder.host("data.bin"));
        sfx.entry.compressedSize = entrySize;
        // With inputLeft at 0 the buffer is empty, so the first fetch has to refill from the file.
        // The trace is cleared after the open, so reads() sees only the refills.
        sfx.inputLeft = 0;
        host::clearTrace();
    }

    // Drains the entry one byte at a time until fetchByte reports the end. The cast keeps the low
    // byte of each 16-bit cell.
    std::string fetchAll() {
        std::string out;
        uint16_t cell;
        while (fetchByte(&cell)) out += (char)cell;
        return out;
    }

    // Keeps only the trace lines for _lread calls, each written as "_lread <count>", so a test can
    // check the size of every refill.
    std::vector<std::string> reads() {
        std::vector<std::string> out;
        for (const std::string& line : host::trace())
            if (line.rfind("_lread", 0) == 0) out.push_back(line);
        return out;
    }

    TempFolder folder;
};

// Four bytes of the ZIP end-of-central-directory signature follow the entry in the file. Only the
// first 2 * 32768 + 904 bytes belong to the entry, so the last refill asks for 904 and never reads
// into the signature.
TEST_F(ArchiveInputTest, ReadsChunksNeverPastTheEntry) {
    const std::string data = patternBytes(2 * kBlock + 904);
    openData(data + "PK\x05\x06 and more", (uint32_t)data.size());
    EXPECT_EQ(digest(data), digest(fetchAll()));
    EXPECT_EQ((std::vector<std::string>{"_lread 32768", "_lread 32768", "_lread 904"}), reads());
    // compressedSize counts down as chunks are read and reaches 0 once the whole entry has been
    // handed out.
    EXPECT_EQ(0u, sfx.entry.compressedSize);
    // The next record is read straight from the file, where the data ended.
    char next[4];
    ASSERT_EQ(4u, _lread(sfx.archiveFile, next, 4));
    EXPECT_EQ(std::string("PK\x05\x06", 4), std::string(next, 4));
}

// For a zero-size entry fetchByte returns false at once, leaves the cell untouched (77 stays) and
// issues no read, even though the file holds bytes.
TEST_F(ArchiveInputTest, EmptyEntryReadsNothing) {
    openData("PK\x03\x04", 0);
    uint16_t cell = 77;
    EXPECT_FALSE(fetchByte(&cell));
    EXPECT_EQ(77, cell);
    EXPECT_TRUE(reads().empty());
}

// fetchSpan hands out the buffer itself, chunk by chunk, with the same 32768 / 32768 / 4 split and
// one read per chunk. A return of 0 ends the loop.
TEST_F(ArchiveInputTest, SpanHandsOutTheSameChunks) {
    const std::string data = patternBytes(2 * kBlock + 4, 3);
    openData(data, (uint32_t)data.size());
    std::string out;
    std::vector<unsigned> spans;
    const unsigned char* bytes = nullptr;
    while (unsigned n = fetchSpan(&bytes)) {
        spans.push_back(n);
        out.append((const char*)bytes, n);
    }
    EXPECT_EQ(digest(data), digest(out));
    EXPECT_EQ((std::vector<unsigned>{kBlock, kBlock, 4}), spans);
    EXPECT_EQ(3u, reads().size());
}

TEST_F(ArchiveInputTest, EncryptedDataComesOutPlainAcrossChunks) {
    const std::string plain = patternBytes(kBlock + 4500, 9);
    const std::string cipher = encryptTraditional("secret", plain, 0x5A);
    openData(cipher, (uint32_t)cipher.size());
    // The encryption header is read and checked ahead of the data.
    char header[12];
    ASSERT_EQ(12u, _lread(sfx.archiveFile, header, 12));
    // The 12 header bytes are not part of the data the input hands out, so the remaining size
    // drops by 12 before any fetch.
    sfx.entry.compressedSize -= 12;
    initKeys("secret");
    decryptInPlace((unsigned char*)header, 12);
    // Byte 11 of a correctly decrypted header is the check byte that encryptTraditional was given.
    EXPECT_EQ(0x5A, (unsigned char)header[11]);
    sfx.encrypted = TRUE;
    // With encrypted set, each refill decrypts its chunk using the keys left by the header. The
    // key stream has to run on across the 32768-byte refill boundary for the digest to match.
    EXPECT_EQ(digest(plain), digest(fetchAll()));
}

// In memory mode only inputCursor and inputLeft are served, so no _l call happens at all. The 5000
// left over in compressedSize neither extends nor cuts the 231 bytes.
TEST_F(ArchiveInputTest, MemoryBlockIsServedWithoutTheFile) {
    const std::string block = patternBytes(231, 5);
    sfx.memoryMode = TRUE;
    sfx.inputCursor = (const unsigned char*)block.data();
    sfx.inputLeft = (unsigned)block.size();
    sfx.entry.compressedSize = 5000;  // stale from an entry: must not matter
    EXPECT_EQ(digest(block), digest(fetchAll()));
    EXPECT_TRUE(reads().empty());
    EXPECT_EQ(0u, host::count("_l"));
}

// The entry claims 5000 bytes but the file holds 3000, so the first refill asks for 5000 and gets
// fewer. The run ends through the abort point with code 2 after exactly one stop-icon box.
TEST_F(ArchiveInputTest, ShortChunkIsReadErrorTwo) {
    openData(patternBytes(3000), 5000);
    int code = guarded([] {
        uint16_t cell;
        while (fetchByte(&cell)) {
        }
    });
    EXPECT_EQ(2, code);
    ASSERT_EQ(1u, host::messageBoxes().size());
    const host::MessageBoxRecord& box = host::messageBoxes()[0];
    EXPECT_EQ(readErrorText(2), box.text);
    EXPECT_EQ("Kestra Self-Extractor", box.caption);
    EXPECT_EQ((UINT)MB_ICONSTOP, box.type);
}

// readExact copies exactly the given count and puts a zero after it, so "readme.txt" is a proper
// string inside the x-filled buffer. The second call finds only "PK" left and fails with code 1.
// Both calls work with an entry size of 0.
TEST_F(ArchiveInputTest, ReadExactEndsTheNameAndFailsShort) {
    openData("readme.txtPK", 0);
    char name[ENTRY_PATH_BUFFER];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(0, guarded([&] { readExact(10, name); }));
    EXPECT_STREQ("readme.txt", name);
    EXPECT_EQ(2, guarded([&] { readExact(10, name); }));
    ASSERT_EQ(1u, host::messageBoxes().size());
    EXPECT_EQ(readErrorText(1), host::messageBoxes()[0].text);
}

}  // namespace
