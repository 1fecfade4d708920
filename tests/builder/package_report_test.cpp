// What `inspect` reports, and that each damage shows as the failed check
// the stub itself would trip over.
#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

// Checks inspectPackage and the tool's inspect command. The Inspect fixture builds a package from
// a two-file tree, inspectFile writes it to p.exe and runs the tool on it, and result picks one
// named check from the in-process report. The tests compare report lines, then damage one field at
// a time and expect the check that covers it to fail, and finally cut the package short at many
// lengths.
constexpr size_t H = kestra_test::SYNTHETIC_HEADER_OFFSET;
constexpr size_t NT = 0x80;

class Inspect : public Scratch {
protected:
    // notes.txt (3000 bytes, deflated) sorts before one.txt, so it is the archive's first entry;
    // the total is 3001.
    kpack::Bytes package(kpack::Options options = {}) {
        writeText(path("tree/notes.txt"), std::string(3000, 'n'));
        writeText(path("tree/one.txt"), "1");
        return kpack::buildPackage(kestra_test::syntheticStub(), kpack::zipFolder(path("tree")), options);
    }

    CommandResult inspectFile(const kpack::Bytes& bytes) {
        kpack::writeFile(path("p.exe"), bytes);
        return runCommand(packTool() + " inspect " + shellQuote(path("p.exe").string()));
    }

    // A check name the report does not hold is recorded as a test failure instead of passing
    // quietly.
    static kpack::CheckResult result(const kpack::Bytes& bytes, const std::string& check) {
        for (const kpack::Check& c : kpack::inspectPackage(bytes).checks)
            if (c.name == check) return c.result;
        ADD_FAILURE() << "no check " << check;
        return kpack::CheckResult::Off;
    }
};

TEST_F(Inspect, ReportsFieldsTextsChecksAndEntries) {
    kpack::Options options;
    options.caption = "My caption";
    options.autoMode = true;
    options.infoText = "Two\nlines";
    CommandResult r = inspectFile(package(options));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // configLength 24: three empty texts of one zero each, "My caption" with its zero (11) and
    // "Two\nlines" with its zero (10). The flags 0x00400a10 are 0x400000 + 0x800 + 0x200 + 0x10,
    // listed by name, and configOffset 1536 is 0x600, the end of the stub's last section.
    for (const char* line : {
             "flags: 0x00400a10 SFX_CUSTOM_CAPTION SFX_AUTO SFX_CRC_SKIPS_PE_HEADERS SFX_OFFSETS_64\n",
             "configLength: 24\n",
             "layout: the archive follows the image (read through file calls, never mapped)\n",
             "configOffset: 1536\n",
             "complete: 0xffff\n",
             "entryPoint: 0x00001000\n",
             "totalSize: 3001\n",
             "text (caption): \"My caption\"\n",
             "text (info text): \"Two\\nlines\"\n",
             "check stub-crc: pass",
             "check end-record: pass\n",
             "check entry-point: pass\n",
             "check archive: pass (2 entries, 3001 bytes)\n",
             "  deflate ",
             " 3000  0x",
             "\"notes.txt\"\n",
             "result: pass\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.output;

    // A package that records no code page (as older packagers made them):
    // its texts are for the machine's ANSI code page, shown as stored.
    options.caption = "Caf\u00e9";
    options.codePage = 1252;
    kpack::Bytes older = package(options);
    // Zeroing both code-page bytes at H + 48 leaves no code page recorded; the 1252 caption then
    // shows as its stored byte \xe9.
    older[H + 48] = older[H + 49] = 0;
    r = inspectFile(older);
    for (const char* line : {
             "code page: 0, not recorded: the unzipping machine's ANSI code page (the texts are shown as stored)\n",
             "text (caption): \"Caf\xe9\"\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.output;
}

TEST_F(Inspect, ShowsTheTemporaryRun) {
    kpack::Options options;
    options.tempRun = true;
    options.runCommand = "setup.exe";
    options.runArguments = "/norestart";
    CommandResult r = inspectFile(package(options));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // 0x00600800 adds 0x200000, SFX_TEMP_RUN, to the default 0x800 and 0x400000.
    for (const char* line : {
             "flags: 0x00600800 SFX_CRC_SKIPS_PE_HEADERS SFX_TEMP_RUN SFX_OFFSETS_64\n",
             "(command): \"setup.exe\"\n",
             "(command arguments): \"/norestart\"\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.output;
}

TEST_F(Inspect, EachDamageFailsItsCheck) {
    const kpack::Bytes good = package();
    ASSERT_TRUE(kpack::inspectPackage(good).passed);
    uint32_t archive = le32(good, H + 12);

    // The PE headers lie outside the CRC by default; the entry point is
    // still compared.
    kpack::Bytes entry = good;
    // NT + 40 is the optional header's AddressOfEntryPoint.
    setLe32(entry, NT + 40, 0x1234);
    EXPECT_EQ(result(entry, "entry-point"), kpack::CheckResult::Fail);
    EXPECT_EQ(result(entry, "stub-crc"), kpack::CheckResult::Pass);

    kpack::Bytes text = good;
    text[le32(good, H + 16) + le32(good, H + 50) - 1] = 'x';  // the last text's zero
    EXPECT_EQ(result(text, "stub-crc"), kpack::CheckResult::Fail);
    EXPECT_EQ(result(text, "config"), kpack::CheckResult::Fail);

    // With the CRC off, changed header fields fail only their own check, and stub-crc reports Off.
    kpack::Options noCrc;
    noCrc.crcMode = kpack::CrcMode::None;
    kpack::Bytes endMoved = package(noCrc);
    setLe32(endMoved, H + 20, le32(endMoved, H + 20) + 1);
    EXPECT_EQ(result(endMoved, "stub-crc"), kpack::CheckResult::Off);
    EXPECT_EQ(result(endMoved, "end-record"), kpack::CheckResult::Fail);

    kpack::Bytes unfinished = package(noCrc);
    unfinished[H + 42] = unfinished[H + 43] = 0;
    EXPECT_EQ(result(unfinished, "header"), kpack::CheckResult::Fail);

    kpack::Bytes data = good;
    // 30 is the fixed local header, 9 the length of notes.txt and the le16 at 28 its extra field
    // length, so +3 lands inside the compressed data, which the CRC does not cover.
    data[archive + 30 + 9 + le16(good, archive + 28) + 3] ^= 0x55;  // inside the deflated data of notes.txt
    EXPECT_EQ(result(data, "archive"), kpack::CheckResult::Fail);
    EXPECT_EQ(result(data, "stub-crc"), kpack::CheckResult::Pass);

    // Each failed check makes the command exit with 1 and print result: fail.
    for (const kpack::Bytes* damaged : {&entry, &text, &endMoved, &unfinished, &data}) {
        CommandResult r = inspectFile(*damaged);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("result: fail\n"), std::string::npos) << r.output;
    }
}

// Damaged or foreign input is reported, never read past its end.
TEST_F(Inspect, CutShortAtAnyLength) {
    const kpack::Bytes good = package();
    // Lengths 0, 7, 14 and so on up to the full size: no prefix may pass.
    for (size_t length = 0; length < good.size(); length += 7) {
        kpack::Bytes cut(good.begin(), good.begin() + length);
        EXPECT_FALSE(kpack::inspectPackage(cut).passed) << length;
    }
    // 100 bytes that hold no header marker.
    CommandResult r = inspectFile(kpack::Bytes(100, 'x'));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("check header: fail (no header record: the marker was not found)"), std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace builder_test
