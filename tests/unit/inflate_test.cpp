// The deflate adapter: hand-made DEFLATE streams through the real decoder
// into memory and into an entry's output file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/inflate_adapter.h"
#include "engine/output_sink.h"
#include "base/text.h"
#include "tests/support/engine_scene.h"
#include "tests/support/byte_assertions.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

// DEFLATE bits: fields least significant bit first, Huffman codes most
// significant bit first.
class Stream {
public:
    // Appends the low `count` bits of `value`, lowest first, as DEFLATE packs header fields and
    // extra bits; bits(3, 2) appends a one and then another one.
    Stream& bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) put((value >> i) & 1);
        return *this;
    }
    // Appends the low `length` bits of `value`, highest first, as DEFLATE packs Huffman codes;
    // code(1, 7) appends six zero bits and then a one.
    Stream& code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
        return *this;
    }
    // Writes a stored block: the final flag and type 00, zero bits up to the next byte boundary,
    // then LEN and its one's complement NLEN, both little-endian, and the raw bytes; callers keep
    // `data` within the 65535 bytes a stored block can hold.
    Stream& stored(const std::string& data, bool final) {
        bits(final, 1).bits(0, 2);
        while (used_) put(0);
        uint16_t n = (uint16_t)data.size();
        bytes_ += le16(n) + le16((uint16_t)~n) + data;
        return *this;
    }
    // Only the three-bit header of a fixed-Huffman block (type 1); the symbols that follow are
    // written with code().
    Stream& fixedBlock(bool final) { return bits(final, 1).bits(1, 2); }
    // End of block is symbol 256, whose fixed code is seven zero bits.
    Stream& endOfBlock() { return code(0, 7); }
    // Length 3 (code 257) at distance 24577 + extra (code 29, 13 extra bits).
    Stream& copy3From(uint32_t distance) { return code(1, 7).code(29, 5).bits(distance - 24577, 13); }
    // Returns the whole bytes plus any partly filled last byte, whose unused high bits stay zero;
    // the Stream itself is left unchanged.
    std::string done() {
        std::string out = bytes_;
        if (used_) out += (char)partial_;
        return out;
    }

private:
    // Fills each byte from its lowest bit upward and appends it once eight bits are in, so fields
    // and codes share one bit cursor.
    void put(uint32_t bit) {
        partial_ |= (uint8_t)(bit << used_);
        if (++used_ == 8) {
            bytes_ += (char)partial_;
            partial_ = 0;
            used_ = 0;
        }
    }
    std::string bytes_;
    uint8_t partial_ = 0;
    int used_ = 0;
};

// Fills the destination and the bytes beyond it before each decode, so any byte the decoder writes
// can be told apart from one it left alone.
const char kUntouched = (char)0xEE;

class InflateTest : public testing::Test {
protected:
    void SetUp() override { prepareEngine(); }

    // Decodes into a destination of `capacity` bytes inside a larger block
    // filled with a marker, so that anything written past it shows.
    bool decode(const std::string& stream, size_t capacity = 70000) {
        // The 64 extra bytes past `capacity` also hold the marker and catch a write that runs past
        // the destination's end.
        block.assign(capacity + 64, kUntouched);
        bool decoded = false;
        auto call = [&] {
            decoded = inflateMemory((const unsigned char*)stream.data(), (unsigned)stream.size(),
                                    (unsigned char*)block.data(), (unsigned)capacity);
        };
        // The decode must return rather than unwind, and afterwards memory mode is off and no
        // input cursor is left, so a later entry decode starts from clean state.
        EXPECT_EQ(guarded(call), 0);
        EXPECT_FALSE(sfx.memoryMode);
        EXPECT_EQ(sfx.inputCursor, nullptr);
        return decoded;
    }
    // The bytes written: everything before the first untouched marker run.
    std::string written(size_t n) const { return block.substr(0, n); }
    // True only when every byte from `at` to the end of the block, the 64 spare bytes included,
    // still holds the marker.
    bool untouchedFrom(size_t at) const { return block.find_first_not_of(kUntouched, at) == std::string::npos; }

    std::string block;
};

// An empty final stored block ends the stream without writing a single byte.
TEST_F(InflateTest, AnEmptyFinalStoredBlockDecodesToNothing) {
    EXPECT_TRUE(decode(Stream().stored("", true).done()));
    EXPECT_TRUE(untouchedFrom(0));
}

// 32768 bytes fill exactly one window, and a stored block can carry them in one piece.
TEST_F(InflateTest, ExactlyOneWindowOfOutput) {
    std::string data = patternBytes(32768);
    EXPECT_TRUE(decode(Stream().stored(data, true).done()));
    EXPECT_TRUE(sameBytes(written(32768), data));
    EXPECT_TRUE(untouchedFrom(32768));
}

// Once the first window is full, distance 32768 reaches its very first byte, so the output is the
// data followed by its first three bytes again.
TEST_F(InflateTest, ABackReferenceOf32768ReachesAcrossAHandOver) {
    std::string data = patternBytes(32768, 3);
    std::string stream = Stream().stored(data, false).fixedBlock(true).copy3From(32768).endOfBlock().done();
    EXPECT_TRUE(decode(stream));
    EXPECT_TRUE(sameBytes(written(32771), data + data.substr(0, 3)));
    EXPECT_TRUE(untouchedFrom(32771));
}

TEST_F(InflateTest, AnErrorKeepsBackTheWindowSinceTheLastHandOver) {
    // 40000 good bytes, then a block of the reserved type 3.
    std::string data = patternBytes(40000, 5);
    // bits(1, 1).bits(3, 2) opens a final block of the reserved type 3. Of the 40000 stored bytes,
    // the first 32768 fill a window and are handed over; the other 7232 are lost when the header
    // fails.
    EXPECT_FALSE(decode(Stream().stored(data, false).bits(1, 1).bits(3, 2).done()));
    EXPECT_TRUE(sameBytes(written(32768), data.substr(0, 32768)));
    EXPECT_TRUE(untouchedFrom(32768));

    // A window filled to the last byte was handed over before the error.
    data.resize(32768);
    // With exactly 32768 bytes the window is handed over before the bad header is read, so all of
    // them survive.
    EXPECT_FALSE(decode(Stream().stored(data, false).bits(1, 1).bits(3, 2).done()));
    EXPECT_TRUE(sameBytes(written(32768), data));
    EXPECT_TRUE(untouchedFrom(32768));
}

// Each stream breaks DEFLATE in its own way. In the fixed code, 0x30 + 'a' is the literal 'a' and
// code(1, 7) is length symbol 257. Distance code 30 and literal/length code 286 are never valid.
// The stored block gives NLEN equal to LEN instead of its complement. The zlib stream is cut after
// 100 bytes, and the last case has no input at all.
TEST_F(InflateTest, StreamsThatAreNotDeflateFail) {
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {
        {"distance code 30", Stream().fixedBlock(true).code(0x30 + 'a', 8).code(1, 7).code(30, 5).done()},
        {"literal/length code 286", Stream().fixedBlock(true).code(0xC6, 8).done()},
        {"stored length check", Stream().bits(1, 1).bits(0, 2).bits(0, 5).done() + le16(4) + le16(4) + "abcd"},
        {"input ends inside the stream", deflateRaw(patternBytes(5000)).substr(0, 100)},
        {"no input at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode(c.stream));
    }
}

// A 4096-byte destination for 5000 bytes of output fails, yet exactly 4096 correct bytes are
// written and nothing beyond them.
TEST_F(InflateTest, MemoryDecodingStopsAtTheDestinationsEnd) {
    std::string data = patternBytes(5000, 9);
    EXPECT_FALSE(decode(deflateRaw(data), 4096));
    EXPECT_TRUE(sameBytes(written(4096), data.substr(0, 4096)));
    EXPECT_TRUE(untouchedFrom(4096));
    // An exact fit is a success.
    EXPECT_TRUE(decode(deflateRaw(data), 5000));
    EXPECT_TRUE(sameBytes(written(5000), data));
}

// The one block zlib asks for when a decode starts.
SIZE_T decoderStateSize() {
    // The allocator lambdas turn into plain function pointers and cannot capture, so the size they
    // record lives in a static, which also caches it across calls.
    static SIZE_T size = 0;
    if (!size) {
        z_stream z{};
        // Records the size of the request and serves it with calloc, so zlib's own setup reports
        // how large its decoder state is.
        z.zalloc = [](voidpf, uInt items, uInt each) -> voidpf {
            size = (SIZE_T)items * each;
            return calloc(items, each);
        };
        z.zfree = [](voidpf, voidpf p) { free(p); };
        static unsigned char window[32768];
        // inflateBack needs a 32768-byte window for 15 window bits; the window is static so it
        // outlives this call.
        inflateBackInit(&z, 15, window);
        inflateBackEnd(&z);
    }
    return size;
}

TEST_F(InflateTest, NoMemoryForTheDecoderIsFatal) {
    // The engine's decoder asks for a block of the same size, so making that size fail hits its
    // state allocation.
    host::failAllocation(decoderStateSize());
    bool decoded = true;
    auto call = [&] { decoded = inflateMemory((const unsigned char*)"\x03\x00", 2, (unsigned char*)&decoded, 0); };
    // Unwind code 2 with a single stop-icon message box carrying the memory text.
    EXPECT_EQ(guarded(call), 2);
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    EXPECT_EQ(host::messageBoxes()[0].text, "not enough memory");
    EXPECT_EQ(host::messageBoxes()[0].type, (UINT)MB_ICONSTOP);
}

// After a good decode, a bad-code failure and an overfull destination alike, the count of live
// allocations is back to where it started.
TEST_F(InflateTest, TheDecoderIsReleasedOnEveryReturn) {
    size_t before = host::liveAllocations();
    decode(deflateRaw(patternBytes(40000)));
    EXPECT_EQ(host::liveAllocations(), before);
    decode(Stream().fixedBlock(true).code(0xC6, 8).done());
    EXPECT_EQ(host::liveAllocations(), before);
    decode(deflateRaw(patternBytes(40000)), 100);
    EXPECT_EQ(host::liveAllocations(), before);
}

// 101234 bytes span several 32768-byte windows, and a destination of exactly that size is enough.
TEST_F(InflateTest, ManyWindowsDecodeWhole) {
    std::string data = patternBytes(70000, 11) + std::string(30000, 'z') + patternBytes(1234, 12);
    EXPECT_TRUE(decode(deflateRaw(data), data.size()));
    EXPECT_TRUE(sameBytes(block.substr(0, data.size()), data));
}

// An entry's data through the archive input and the output sink.
class InflateEntryTest : public InflateTest {
protected:
    // Closes any handle a test left open; tests that close one themselves zero the field, so it is
    // not closed twice.
    void TearDown() override {
        if (sfx.archiveFile) _lclose(sfx.archiveFile);
        if (sfx.outputFile) _lclose(sfx.outputFile);
    }

    // Runs inflateEntry over `stream` as the current entry's data; the
    // unwind code, 0 when it returned.
    int inflateToFile(const std::string& stream, bool* decoded) {
        // The bytes after the stream mean a decoder reading past compressedSize would meet data
        // that is not DEFLATE.
        writeFile(folder.host("archive"), stream + "trailing record bytes");
        openArchive(folder.host("archive"));
        textCopy(sfx.outputPath, ENTRY_PATH_BUFFER, kestra_test::wide(folder.windows("out")).c_str());
        sfx.outputFile = _lcreat(folder.windows("out").c_str(), 0);
        sfx.entry.compressedSize = (uint32_t)stream.size();
        sfx.inputLeft = 0;
        // The entry is begun before the decode and finished inside the same guarded call, so a
        // write failure in either unwinds instead of returning.
        sinkBeginEntry();
        auto call = [&] {
            *decoded = inflateEntry();
            sinkFinishEntry();
        };
        return guarded(call);
    }

    TempFolder folder;
};

// The output file is closed before it is read back; the file must hold all 70000 bytes and the
// running CRC must match their CRC-32.
TEST_F(InflateEntryTest, TheFileGetsEveryByteOfAGoodStream) {
    std::string data = patternBytes(70000, 21);
    bool decoded = false;
    EXPECT_EQ(inflateToFile(deflateRaw(data), &decoded), 0);
    EXPECT_TRUE(decoded);
    _lclose(sfx.outputFile);
    sfx.outputFile = 0;
    EXPECT_TRUE(sameBytes(readFile(folder.host("out")), data));
    EXPECT_EQ(sfx.runningCrc, crc32Of(data));
}

TEST_F(InflateEntryTest, ADamagedStreamLeavesOnlyTheHandedOverWindow) {
    std::string data = patternBytes(40000, 22);
    bool decoded = true;
    // Damage returns normally (code 0) with decoded false, and the file keeps only the 32768 bytes
    // handed over before the bad block header.
    EXPECT_EQ(inflateToFile(Stream().stored(data, false).bits(1, 1).bits(3, 2).done(), &decoded), 0);
    EXPECT_FALSE(decoded);
    _lclose(sfx.outputFile);
    sfx.outputFile = 0;
    EXPECT_TRUE(sameBytes(readFile(folder.host("out")), data.substr(0, 32768)));
}

// 150000 bytes make four full windows and a remainder; the failed write unwinds with code 2 and a
// message box that begins with the write-error text.
TEST_F(InflateEntryTest, AWriteErrorInAHandOverUnwindsAndTheNextDecodeStartsClean) {
    std::string data = patternBytes(150000, 23);
    host::failWrite(3, (UINT)HFILE_ERROR);  // the fourth window's hand-over
    bool decoded = false;
    EXPECT_EQ(inflateToFile(deflateRaw(data), &decoded), 2);
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    // rfind with position 0 gives 0 only when the text starts with the prefix.
    EXPECT_EQ(host::messageBoxes()[0].text.rfind("Error writing to ", 0), 0u);
    // What the run does on its way out: the decoder's block goes too.
    size_t held = host::liveAllocations();
    // After the unwind the decoder's block is still held, and releasing it frees exactly one
    // allocation.
    releaseInflateState();
    EXPECT_EQ(host::liveAllocations(), held - 1);
    _lclose(sfx.outputFile);
    sfx.outputFile = 0;
    _lclose(sfx.archiveFile);
    sfx.archiveFile = 0;

    // A fresh memory decode of the same data succeeds in full, so the unwound decode left nothing
    // behind.
    EXPECT_TRUE(decode(deflateRaw(data), data.size()));
    EXPECT_TRUE(sameBytes(written(data.size()), data));
}

}  // namespace
