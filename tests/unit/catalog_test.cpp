// The catalogue's inflation at start-up: its size limit behind the guard
// bytes, and the texts and template it gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/catalog.h"
#include "tests/support/engine_scene.h"

namespace {

std::vector<unsigned char> rawDeflate(const std::string& block) {
    z_stream z{};
    // A window of -15 gives a raw deflate stream with no zlib header or trailer.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that one Z_FINISH call completes the stream; total_out then
    // trims the buffer to what was written.
    std::vector<unsigned char> out(deflateBound(&z, block.size()));
    z.next_in = (Bytef*)block.data();
    z.avail_in = (uInt)block.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Catalog, ABlockUpToTheGuardBytesIsTakenAndALongerOneRefused) {
    const char* corrupt = "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
    // Three lengths: exactly the limit, one byte over it, and 9000 bytes.
    for (size_t length : {(size_t)CATALOG_MAX_BLOCK, (size_t)CATALOG_MAX_BLOCK + 1, (size_t)9000}) {
        kestra_test::prepareEngine();
        std::vector<unsigned char> stream = rawDeflate(std::string(length, 'a'));
        host::clearTrace();
        int code = kestra_test::guarded([&] { inflateCatalogStream(stream.data(), (unsigned)stream.size()); });
        const auto& boxes = host::messageBoxes();
        // Up to the limit, inflation succeeds with no box. Anything longer unwinds with code 2 and
        // the header-corrupt box.
        if (length <= CATALOG_MAX_BLOCK) {
            EXPECT_EQ(code, 0) << length;
            EXPECT_TRUE(boxes.empty()) << length;
        } else {
            EXPECT_EQ(code, 2) << length;
            ASSERT_FALSE(boxes.empty()) << length;
            EXPECT_EQ(boxes.back().text, corrupt);
        }
    }
}

TEST(Catalog, ADamagedStreamIsRefused) {
    kestra_test::prepareEngine();
    std::vector<unsigned char> stream = rawDeflate(std::string(3000, 'b'));
    // Keeping half the stream leaves the final block unfinished, and that also unwinds with code
    // 2.
    stream.resize(stream.size() / 2);  // the final block never ends
    int code = kestra_test::guarded([&] { inflateCatalogStream(stream.data(), (unsigned)stream.size()); });
    EXPECT_EQ(code, 2);
}

}  // namespace
