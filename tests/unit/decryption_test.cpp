// The traditional ZIP cipher against archives that real tools encrypted,
// and the encryption-header check as an entry uses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/decryption.h"
#include "engine/output_sink.h"
#include "tests/support/engine_scene.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

const char kPlain[] = "Kestra keeps its secrets.\n";

// The 26 bytes above, stored under the password "kestra": the encryption
// header and the payload copied out of two real archives. Info-ZIP
// `zip -0 -P kestra` sets flag bit 3, so its check byte is the high byte of
// the time 0x28c4; 7-Zip (`-mem=ZipCrypto -mx=0`) leaves bit 3 clear, so its
// check byte is the high byte of the CRC 0x209418cf.
struct RealSample {
    const char* maker;
    uint16_t flags;
    std::vector<uint8_t> bytes;
};

const RealSample kSamples[] = {
    {"Info-ZIP zip", 0x0009,
     {0x70, 0xbc, 0x96, 0x7f, 0x51, 0x38, 0x19, 0x90, 0x37, 0x01, 0x4f, 0x1b, 0x53, 0xda, 0xfd, 0x06, 0xbc, 0xa9, 0xda,
      0x1c, 0x31, 0x13, 0xc4, 0x61, 0x20, 0x52, 0x17, 0xb2, 0x00, 0xaf, 0x6e, 0x43, 0x7c, 0x13, 0xf3, 0x15, 0x79, 0x4f}},
    {"7-Zip", 0x0001,
     {0x53, 0xc8, 0xcc, 0x9d, 0x2b, 0x1d, 0x99, 0xcc, 0xa3, 0xab, 0x8c, 0xcc, 0xc0, 0xa7, 0xae, 0x19, 0x14, 0x69, 0xdc,
      0xf8, 0xe5, 0xc1, 0xe9, 0xdd, 0x89, 0x8e, 0x5e, 0x2f, 0x45, 0x43, 0x53, 0x7b, 0x00, 0x1e, 0x90, 0x07, 0x39, 0x62}},
};
const uint16_t kSampleTime = 0x28c4;
const uint32_t kSampleCrc = 0x209418cf;

class Cipher : public testing::Test {
protected:
    void SetUp() override { buildCrcTable(); }
};

TEST_F(Cipher, NoPasswordBytesLeaveTheStartingKeys) {
    initKeys("");
    EXPECT_EQ(sfx.key0, 0x12345678u);
    EXPECT_EQ(sfx.key1, 0x23456789u);
    EXPECT_EQ(sfx.key2, 0x34567890u);
}

TEST_F(Cipher, DecryptsWhatRealToolsEncrypted) {
    for (const RealSample& sample : kSamples) {
        SCOPED_TRACE(sample.maker);
        std::vector<uint8_t> bytes = sample.bytes;
        initKeys("kestra");
        // In uneven pieces, as input chunks fall: the key stream runs on.
        decryptInPlace(bytes.data(), 12);
        decryptInPlace(bytes.data() + 12, 5);
        decryptInPlace(bytes.data() + 17, (unsigned)bytes.size() - 17);
        uint8_t check = (sample.flags & 8) ? (uint8_t)(kSampleTime >> 8) : (uint8_t)(kSampleCrc >> 24);
        EXPECT_EQ(bytes[11], check);
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.end()), kPlain);
    }
}

TEST_F(Cipher, AWrongPasswordMissesTheCheckByte) {
    for (const RealSample& sample : kSamples) {
        SCOPED_TRACE(sample.maker);
        std::vector<uint8_t> bytes = sample.bytes;
        initKeys("Kestra");
        decryptInPlace(bytes.data(), (unsigned)bytes.size());
        uint8_t check = (sample.flags & 8) ? (uint8_t)(kSampleTime >> 8) : (uint8_t)(kSampleCrc >> 24);
        EXPECT_NE(bytes[11], check);
        EXPECT_NE(std::string(bytes.begin() + 12, bytes.end()), kPlain);
    }
}

// checkEncryptionHeader reads straight from the archive file.
class EncryptionHeader : public testing::Test {
protected:
    void SetUp() override { prepareEngine(); }
    void TearDown() override {
        if (sfx.archiveFile) _lclose(sfx.archiveFile);
    }

    // The sample's header and payload as an archive file, positioned at the
    // header, with the entry fields its local header would give.
    void openSample(const RealSample& sample, bool usesDescriptor) {
        writeFile(folder.host("data"), std::string(sample.bytes.begin(), sample.bytes.end()));
        openArchive(folder.host("data"));
        sfx.entry.modTime = kSampleTime;
        sfx.entry.crc32 = kSampleCrc;
        sfx.entry.compressedSize = (uint32_t)sample.bytes.size();
        sfx.encrypted = TRUE;
        sfx.usesDescriptor = usesDescriptor;
    }

    bool check() {
        bool accepted = false;
        auto call = [&] { accepted = checkEncryptionHeader(); };
        EXPECT_EQ(guarded(call), 0);
        return accepted;
    }

    TempFolder folder;
    char password[16] = "kestra";
};

TEST_F(EncryptionHeader, TheCheckByteComesFromTheTimeOrTheCrcByFlagBit3) {
    for (const RealSample& sample : kSamples) {
        for (bool descriptor : {false, true}) {
            SCOPED_TRACE(std::string(sample.maker) + (descriptor ? ", bit 3 set" : ", bit 3 clear"));
            openSample(sample, descriptor);
            sfx.password = password;
            // Each sample passes only under the rule its maker followed.
            EXPECT_EQ(check(), descriptor == ((sample.flags & 8) != 0));
            EXPECT_EQ(sfx.entry.compressedSize, 26u);
            _lclose(sfx.archiveFile);
            sfx.archiveFile = 0;
        }
    }
}

TEST_F(EncryptionHeader, AnAcceptedHeaderLeavesTheKeysForThePayload) {
    openSample(kSamples[0], true);
    sfx.password = password;
    ASSERT_TRUE(check());
    std::vector<uint8_t> payload(kSamples[0].bytes.begin() + 12, kSamples[0].bytes.end());
    decryptInPlace(payload.data(), (unsigned)payload.size());
    EXPECT_EQ(std::string(payload.begin(), payload.end()), kPlain);
}

TEST_F(EncryptionHeader, WithoutAPasswordNothingIsRead) {
    openSample(kSamples[0], true);
    sfx.password = nullptr;
    EXPECT_FALSE(check());
    EXPECT_EQ(_llseek(sfx.archiveFile, 0, FILE_CURRENT), 0);
    EXPECT_EQ(sfx.entry.compressedSize, 38u);
}

TEST_F(EncryptionHeader, AShortHeaderIsReadError14) {
    writeFile(folder.host("data"), std::string(11, 'x'));
    openArchive(folder.host("data"));
    sfx.password = password;
    auto call = [&] { checkEncryptionHeader(); };
    EXPECT_EQ(guarded(call), 2);
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    EXPECT_EQ(host::messageBoxes()[0].text,
              "Error reading Z:\\pkg\\setup.exe.  Possible cause: bad disk or file transfer error. <14>");
}

}  // namespace
