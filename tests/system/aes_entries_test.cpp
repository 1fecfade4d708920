// AES entries through the whole stub on the host, whose bcrypt.dll is a
// model over OpenSSL: vectors made by an independent implementation (Python's
// `cryptography`), the password's verifier, the authentication code, entries
// of every size against the 32 KiB reads, one split over two disks, and a
// Windows without CNG.
#include <gtest/gtest.h>

#include <string>

#include "builder/aes_encryption.h"
#include "builder/package_builder.h"
#include "platform/host/host_control.h"
#include "tests/support/confined_run.h"
#include "tests/support/engine_scene.h"
#include "tests/support/test_stub.h"
#include "tests/support/trees.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

const char kPassword[] = "vector pass";
const std::string kPlain = "Kestra AES vector: the same bytes from two implementations.\n";

// Two hex digits per byte; a trailing odd digit is dropped, and a non-hex pair makes stoi throw.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return bytes;
}

// Salt 01..10, AES-256, the plain text stored: made by Python's
// `cryptography` (tests/wine/aes_zip.py), not by this project's code.
const std::string kAes256Stored = fromHex(
    "0102030405060708090a0b0c0d0e0f1070e1b0024e5f51f0a905e33f342802c0afbdc1013053d6b572d6b9ac3866d45a9124b48d03da"
    "acf9b7271a5498ed8e5d1bc59726c96cf550995eedc9c6da51af4e71ec2b1cc00e09");
// Salt a0..a7, AES-128, the plain text 20 times deflated (74 bytes).
const std::string kAes128Deflated = fromHex(
    "a0a1a2a3a4a5a6a7a68a1c3facbbd872cb659a87e1050a023cc894ff20cb38bea833402a79c902bbf10657c46afe199193c0c090a78a"
    "eeb6445c18cf6217d116377d01b0ecda75aabed7146e0a961b6f3fb64dbe671975a36f3d0be69be7");

std::string aesField(uint16_t vendor, uint8_t strength, uint16_t method) {
    // The field comes from the packager's own code, so fixtures and packages carry the same AES
    // extra field.
    kpack::Bytes field = kpack::detail::aesExtraField(vendor, (kpack::detail::AesStrength)strength, method);
    return std::string(field.begin(), field.end());
}

// An AES entry around data already encrypted: method 99, the AES field.
FixtureEntry aesEntry(const std::string& name, const std::string& encrypted, const std::string& content,
                      uint16_t vendor, uint8_t strength, uint16_t method) {
    FixtureEntry e;
    e.name = name;
    e.data = encrypted;
    e.content = content;
    // Version 51, flag bit 0 for encryption and method 99; the real method travels in the extra
    // field.
    e.versionNeeded = 51;
    e.flags = 1;
    e.method = 99;
    e.extra = aesField(vendor, strength, method);
    // AE-2 entries carry a zero CRC and rely on the authentication code; AE-1 entries keep the CRC
    // of content.
    if (vendor == 2) e.crc = 0;
    return e;
}

// An AES-256 AE-2 entry of `content`, stored, encrypted here.
FixtureEntry sealed(const std::string& name, const std::string& content, const std::string& password = kPassword) {
    uint8_t salt[16];
    // The salt depends only on the name's length: "secret.txt" has 10 bytes, so its salt runs from
    // 310 mod 256 = 54 up to 69.
    for (unsigned i = 0; i < sizeof salt; ++i) salt[i] = (uint8_t)(name.size() * 31 + i);
    kpack::Bytes data = kpack::detail::encryptAesEntry(password, kpack::Bytes(content.begin(), content.end()),
                                                       kpack::detail::AES_256, salt);
    return aesEntry(name, std::string(data.begin(), data.end()), content, 2, 3, 0);
}

std::string package(const ZipFixture& zip) {
    kpack::Options options;
    kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
    // Default options and the real stub when one is named, else the synthetic one.
    kpack::Bytes built = kpack::buildPackage(stubForTests(), archive, options);
    return std::string(built.begin(), built.end());
}

std::vector<std::string> texts(const ConfinedRun& run) {
    std::vector<std::string> out;
    for (const host::MessageBoxRecord& box : run.boxes) out.push_back(box.text);
    return out;
}

class AesEntries : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(temp.host("run")); }
    ConfinedRun run(const ZipFixture& zip, const std::string& password = kPassword,
                    const std::function<void()>& before = {}) {
        // The true asks for an unattended run; before runs in the host before the package starts,
        // to change what the system offers.
        return runConfined(temp.host("run"), package(zip), true, password, before);
    }
    // What the run wrote under its out folder, folders ending in a slash.
    std::map<std::string, std::string> made() { return treeContents(temp.host("run/out")); }
    TempFolder temp;
};

TEST_F(AesEntries, IndependentVectorsUnzipAndThePackagerWritesTheSameBytes) {
    ZipFixture zip;
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += kPlain;
    // An AE-2 AES-256 stored entry and an AE-1 AES-128 deflated entry, both encrypted outside this
    // project.
    zip.local(aesEntry("ae2.txt", kAes256Stored, kPlain, 2, 3, 0))
        .local(aesEntry("ae1.txt", kAes128Deflated, twenty, 1, 1, 8))
        .centralDirectory()
        .end();
    ConfinedRun done = run(zip);
    // On failure, prints the first message box's text as the reason.
    EXPECT_EQ(done.exitCode, 0) << (done.boxes.empty() ? "" : done.boxes[0].text);
    EXPECT_EQ(made(), (std::map<std::string, std::string>{{"ae1.txt", twenty}, {"ae2.txt", kPlain}}));

    // The vector's first 16 bytes are its salt; encrypting with that salt must reproduce the
    // vector byte for byte.
    const uint8_t* salt = (const uint8_t*)kAes256Stored.data();
    kpack::Bytes ours = kpack::detail::encryptAesEntry(kPassword, kpack::Bytes(kPlain.begin(), kPlain.end()),
                                                       kpack::detail::AES_256, salt);
    EXPECT_EQ(std::string(ours.begin(), ours.end()), kAes256Stored);
}

TEST_F(AesEntries, EntriesOfEverySizeAgainstTheReads) {
    ZipFixture zip;
    std::map<std::string, std::string> expected;
    // Sizes on either side of 16, 512 and 32768, plus empty and several reads' worth.
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 511u, 512u, 513u, 32767u, 32768u, 32769u, 100000u}) {
        std::string name = "size" + std::to_string(size) + ".bin";
        // Each size is also its seed, so every file has different bytes.
        expected[name] = patternBytes(size, (unsigned)size);
        zip.local(sealed(name, expected[name]));
    }
    zip.centralDirectory().end();
    ConfinedRun done = run(zip);
    EXPECT_EQ(done.exitCode, 0) << (done.boxes.empty() ? "" : done.boxes[0].text);
    std::map<std::string, std::string> got = made();
    EXPECT_EQ(got.size(), expected.size());
    // A bool check keeps a failure from printing up to 100000 bytes; the size check before it
    // catches missing names.
    for (const auto& [name, bytes] : expected) EXPECT_TRUE(got[name] == bytes) << name;
}

TEST_F(AesEntries, AWrongPasswordOrAChangedByteLeavesNoFileOfTheEntry) {
    ZipFixture zip;
    // A plain entry before the encrypted one shows that a failure removes only the damaged entry's
    // file.
    zip.local(storedEntry("plain.txt", "plain")).local(sealed("secret.txt", patternBytes(5000, 9))).centralDirectory().end();
    // The password differs in the case of one letter.
    ConfinedRun wrong = run(zip, "vector pasS");
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(texts(wrong), std::vector<std::string>{"Incorrect password specified"});
    EXPECT_EQ(made(), (std::map<std::string, std::string>{{"plain.txt", "plain"}}));

    // Each place of the entry: its verifier, its encrypted bytes, its code.
    std::string bytes = zip.bytes();
    // Skips the name's 10 bytes and 11 bytes of extra field to reach the entry's data, where the
    // 16-byte salt comes first.
    size_t data = bytes.find("secret.txt") + 10 + 11;
    struct Damage {
        size_t at;
        const char* text;
    } damages[] = {
        {data + 16, "Incorrect password specified"},
        {data + 18 + 2500, "ZIP damaged: file Z:\\out\\secret.txt: authentication failed.  Possible cause: file "
                           "transfer error."},
        {data + 18 + 5000 + 9, "ZIP damaged: file Z:\\out\\secret.txt: authentication failed.  Possible cause: "
                               "file transfer error."},
    };
    for (const Damage& d : damages) {
        ZipFixture changed;
        std::string copy = bytes;
        // Each case flips one bit in a fresh copy, so the damages never add up.
        copy[d.at] ^= 0x04;
        changed.raw(copy);
        ConfinedRun done = run(changed);
        EXPECT_EQ(done.exitCode, 2) << d.at;
        EXPECT_EQ(texts(done), std::vector<std::string>{d.text}) << d.at;
        EXPECT_EQ(made(), (std::map<std::string, std::string>{{"plain.txt", "plain"}})) << d.at;
    }
}

TEST_F(AesEntries, WithoutCngAnAesEntryNeedsANewerWindowsAndTraditionalOnesStillOpen) {
    ZipFixture aes;
    aes.local(sealed("secret.txt", "secret")).centralDirectory().end();
    ConfinedRun done = run(aes, kPassword, [] { host::setCngAvailable(false); });
    EXPECT_EQ(done.exitCode, 2);
    EXPECT_EQ(texts(done),
              std::vector<std::string>{"The files of this package are encrypted with AES, which needs Windows 7 or later."});

    // Windows Vista has bcrypt.dll but no PBKDF2.
    done = run(aes, kPassword, [] { host::hideKernelExport("BCryptDeriveKeyPBKDF2"); });
    EXPECT_EQ(done.exitCode, 2);
    EXPECT_EQ(done.boxes.size(), 1u);

    ZipFixture traditional;
    FixtureEntry old = storedEntry("old.txt", "old");
    old.flags = 1;
    // The check byte is the CRC's top byte, which a reader compares after decrypting the 12-byte
    // header.
    old.data = encryptTraditional(kPassword, "old", (uint8_t)(crc32Of("old") >> 24));
    traditional.local(old).centralDirectory().end();
    // Traditional decryption is expected to work with CNG turned off.
    done = run(traditional, kPassword, [] { host::setCngAvailable(false); });
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(made(), (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

TEST_F(AesEntries, AnEntrySplitOverTwoDisksUnzips) {
    ZipFixture zip;
    std::string content = patternBytes(90000, 4);
    zip.local(sealed("big.bin", content)).centralDirectory().end();
    kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
    kpack::Bytes stub = stubForTests();
    // A first build with the limit at 0xFFFFFFFF keeps the whole package in the first file, whose
    // size is read here.
    size_t alone = kpack::buildSpannedSet(stub, archive, kpack::Options{}, "SETUP.EXE", {0xFFFFFFFF, false})[0]
                       .files[0]
                       .bytes.size();
    std::vector<std::string> files;
    // 40001 bytes more than that cannot hold the 90000-byte entry, so the set spans; each disk
    // gives its SETUP.EXE and then its SETUP.ZIP.
    for (const kpack::SpannedDisk& disk :
         kpack::buildSpannedSet(stub, archive, kpack::Options{}, "SETUP.EXE", {alone + 40001, false}))
        for (const std::string name : {"SETUP.EXE", "SETUP.ZIP"})
            for (const kpack::VolumeFile& f : disk.files)
                if (f.name == name) files.emplace_back(f.bytes.begin(), f.bytes.end());
    // At least three files show that the set was split.
    ASSERT_GE(files.size(), 3u);
    ConfinedRun done = runConfinedSet(temp.host("run"), files, false, true, kPassword);
    EXPECT_EQ(done.exitCode, 0) << (done.boxes.empty() ? "" : done.boxes[0].text);
    std::map<std::string, std::string> set = treeContents(temp.host("run/z/out"));
    ASSERT_EQ(set.size(), 1u);
    // Comparing a bool keeps 90000 bytes out of a failure message.
    EXPECT_EQ(set["big.bin"] == content, true);
}

}  // namespace
