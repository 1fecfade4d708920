// Every refusal of the packager names the entry or the reason and leaves
// no output file behind.
#include "builder/package_size.h"
#include "builder/zip_archive.h"
#include "builder_fixture.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"

namespace builder_test {
namespace {

// Every test here runs the packer tool in the scratch folder, with stub.exe as the stub and
// out.exe as the output; tests that need another stub overwrite stub.exe after SetUp has written
// the default one.
class Refusals : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // pack() always passes --stub stub.exe, so without this file every build would fail
        // because the stub is missing, not for the reason a case checks.
        kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
    }

    // Writes in0.zip, in1.zip, ... with Python's zipfile in one run (it is
    // slow to start); each body uses the open ZipFile z.
    void pythonZips(const std::vector<std::string>& bodies) {
        // One Python process writes every archive: body i goes under a with-block that opens
        // in<i>.zip as z, so each body must be indented two spaces to sit inside that block.
        std::string script = "import zipfile\n";
        for (size_t i = 0; i < bodies.size(); ++i)
            script += "with zipfile.ZipFile('in" + std::to_string(i) + ".zip','w') as z:\n" + bodies[i];
        // shellQuote hands the whole multi-line script to -c as a single argument.
        sh("python3 -c " + shellQuote(script));
    }
    void pythonZip(const std::string& body) {
        pythonZips({body});
        // Callers of the one-archive form work with in.zip, so the index-0 name is renamed away.
        fs::rename(path("in0.zip"), path("in.zip"));
    }

    CommandResult pack(const std::string& arguments) {
        // The cd makes stub.exe, out.exe and any relative --zip or --from path resolve inside the
        // scratch folder; the arguments are appended unquoted, so callers quote values themselves
        // (WrongUsage passes '' for an empty password).
        return runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() + " build --stub stub.exe -o out.exe " +
                          arguments);
    }

    // The build must fail with `message` and leave no package.
    void expectRefused(const std::string& arguments, const std::string& message, int exitCode = 1) {
        // The exit code defaults to 1; WrongUsage passes 2 for the usage errors the tool reports
        // that way.
        CommandResult r = pack(arguments);
        EXPECT_EQ(r.exitCode, exitCode) << arguments << "\n" << r.output;
        // The message is matched as a substring, so a case may give just the distinctive part of a
        // longer error.
        EXPECT_NE(r.output.find(message), std::string::npos) << "expected \"" << message << "\" in:\n" << r.output;
        EXPECT_FALSE(fs::exists(path("out.exe"))) << arguments;
        // Both the finished name and the .partial name must be absent.
        EXPECT_FALSE(fs::exists(path("out.exe.partial"))) << arguments;
    }

    // in.zip with two one-byte files, stored.
    void smallZip() {
        writeText(path("small/a.txt"), "x");
        writeText(path("small/b.txt"), "y");
        // zipFolder packs the two files of small/ into in.zip, giving an archive the packer
        // accepts, which tests then alter or pair with a bad stub.
        kpack::writeFile(path("in.zip"), kpack::zipFolder(path("small")));
    }

    void expectBuilt(const std::string& arguments) {
        CommandResult r = pack(arguments);
        EXPECT_EQ(r.exitCode, 0) << arguments << "\n" << r.output;
        EXPECT_TRUE(fs::exists(path("out.exe"))) << arguments;
        // Removing out.exe matters: a later expectRefused in the same test asserts that out.exe
        // does not exist, and would fail on this build's leftover.
        fs::remove(path("out.exe"));
    }
};

TEST_F(Refusals, ArchivesTheStubCannotExtract) {
    struct Case {
        const char* body;
        const char* message;
    };
    // Case i becomes in<i>.zip; a message with no characters marks an archive that must build, so
    // the 200-byte name shows the limit is inclusive and the 201-byte name is the first refused.
    const Case cases[] = {
        {"  z.writestr(zipfile.ZipInfo('packed.txt'),'x'*100,compress_type=zipfile.ZIP_LZMA)\n",
         "entry \"packed.txt\" uses compression method 14; only stored (0) and deflated (8)"},
        {"  z.writestr('n'*201,'x')\n", "\": its name takes 201 bytes; at most 200 fit"},
        {"  pass\n", "the archive holds no entries"},
        {"  z.writestr('n'*200,'x')\n", ""},
    };
    std::vector<std::string> bodies;
    for (const Case& c : cases) bodies.push_back(c.body);
    pythonZips(bodies);
    for (size_t i = 0; i < bodies.size(); ++i) {
        std::string zip = "--zip in" + std::to_string(i) + ".zip";
        // Index i pairs each archive with its case, because pythonZips numbers the files in the
        // order of bodies.
        if (*cases[i].message) expectRefused(zip, cases[i].message);
        else expectBuilt(zip);
    }
    // A file with no ZIP structure at all.
    writeText(path("in.zip"), "not an archive at all");
    expectRefused("--zip in.zip", "not a ZIP archive");

    // A ZIP64 end-record locator in front of the end record.
    smallZip();
    kpack::Bytes zip = kpack::readFile(path("in.zip"));
    // The locator is 20 bytes: its signature, then zero fields, so it points at offset 0, where a
    // local header lies and no ZIP64 end record.
    kpack::Bytes locator(20, 0);
    setLe32(locator, 0, 0x07064b50);
    // end() - 22 is where the 22-byte end record starts when the archive has no comment, so the
    // locator lands directly in front of it.
    zip.insert(zip.end() - 22, locator.begin(), locator.end());
    kpack::writeFile(path("in.zip"), zip);
    expectRefused("--zip in.zip", "the ZIP64 end record is not where its locator says");
}

std::string pythonLiteral(const std::string& text) {
    std::string out = "'";
    // Backslashes and single quotes get a backslash so names reach ZipInfo unchanged: the C++
    // literal "\\\\server\\evil.txt" (two backslashes, then one) becomes
    // '\\\\server\\\\evil.txt'... that is, each backslash doubled inside single quotes.
    for (char c : text) out += c == '\\' || c == '\'' ? std::string("\\") + c : std::string(1, c);
    return out + "'";
}

// Archives as a common tool writes them; which names are refused, and why,
// is tested against the stub and the packager alike in
// tests/system/entry_name_rules_test.cpp.
TEST_F(Refusals, NamesOutsideTheTargetFolder) {
    const std::vector<std::string> outside = {"docs/../../evil.txt", "\\\\server\\evil.txt"};
    // Dots inside a name and one leading separator stay inside.
    const std::vector<std::string> inside = {"a..b/x.txt", "/top.txt"};
    std::vector<std::string> bodies;
    // bodies holds the outside names first and the inside ones after, so archives 0 to
    // outside.size()-1 must be refused and the rest must build.
    for (const auto* names : {&outside, &inside})
        for (const std::string& name : *names)
            bodies.push_back("  z.writestr(zipfile.ZipInfo(" + pythonLiteral(name) + "),'x')\n");
    pythonZips(bodies);
    for (size_t i = 0; i < outside.size(); ++i)
        expectRefused("--zip in" + std::to_string(i) + ".zip",
                      "entry \"" + outside[i] + "\" would be written outside the target folder");
    for (size_t i = outside.size(); i < bodies.size(); ++i) expectBuilt("--zip in" + std::to_string(i) + ".zip");
}

// Whatever the stub would refuse or find damaged is refused when building,
// naming the entry: a package that builds also unzips.
TEST_F(Refusals, EntriesTheStubWouldRefuseOrFindDamaged) {
    using kestra_test::storedEntry;
    auto utf8Name = [](kestra_test::FixtureEntry e) {
        // Flag bit 11 (0x800) marks the name as UTF-8 in the ZIP format, so the bytes of "COM¹"
        // are read as COM with superscript one; the unflagged near names below are read in code
        // page 437.
        e.flags |= 0x800;
        return e;
    };
    kestra_test::FixtureEntry badCrc = storedEntry("crc.txt", "hello");
    // Any wrong CRC does; the expected message quotes both the CRC-32 of "hello" (0x3610a686) and
    // this header value.
    badCrc.crc = 0xDEADBEEF;
    kestra_test::FixtureEntry badStream = kestra_test::deflatedEntry("bad.bin", "hello hello hello");
    // The first byte of a deflate block holds BFINAL in bit 0 and BTYPE in bits 1-2; ORing in 0x06
    // sets BTYPE to 11, the reserved type.
    badStream.data[0] |= 0x06;  // a block of the reserved type
    kestra_test::FixtureEntry inflatesLong = kestra_test::deflatedEntry("long.bin", std::string(100000, 'a'));
    // Each of these three headers claims 10 bytes: the deflated case is reported as unpacking to
    // more than that, the stored ones with their exact 5000 and 5 bytes.
    inflatesLong.uncompressedSize = 10;
    kestra_test::FixtureEntry storedLong = storedEntry("more.bin", std::string(5000, 'b'));
    storedLong.uncompressedSize = 10;
    kestra_test::FixtureEntry storedShort = storedEntry("short.txt", "hello");
    storedShort.uncompressedSize = 10;
    const struct {
        kestra_test::FixtureEntry entry;
        std::string message;
    } cases[] = {
        // One name of each refusal (entry_name_rules_test.cpp has them all).
        {storedEntry("docs/aux.txt", "x"), "entry \"docs/aux.txt\" names a device (aux.txt), which the stub refuses"},
        {utf8Name(storedEntry("COM¹", "x")), "entry \"COM¹\" names a device"},
        {storedEntry("a/.../b.txt", "x"), "entry \"a/.../b.txt\" has a name part of dots and blanks only"},
        {storedEntry(std::string("\0x.txt", 6), "x"), "an entry has an empty name, which the stub refuses"},
        {badCrc, "entry \"crc.txt\" is damaged: its CRC-32 is 0x3610a686, its header says 0xdeadbeef"},
        {badStream, "entry \"bad.bin\" is damaged: its deflated data is damaged"},
        {inflatesLong, "entry \"long.bin\" is damaged: it unpacks to more than the 10 bytes its header says"},
        {storedLong, "entry \"more.bin\" is damaged: it unpacks to 5000 bytes, its header says 10"},
        {storedShort, "entry \"short.txt\" is damaged: it unpacks to 5 bytes, its header says 10"},
    };
    for (const auto& c : cases) {
        kestra_test::ZipFixture zip;
        // A valid first.txt precedes each bad entry, so the refusal has to name the bad entry
        // rather than stop at the first one read.
        zip.local(storedEntry("first.txt", "fine")).local(c.entry).centralDirectory().end();
        kestra_test::writeFile(path("in.zip").string(), zip.bytes());
        expectRefused("--zip in.zip", c.message);
    }
    // Names close to a device's are kept. In code page 437, 0xB9 is a
    // box-drawing character, no superscript.
    kestra_test::ZipFixture near;
    // CONSOLE.txt only begins with CON; COM\xB4 and COM\xB9 are single unflagged bytes, not the
    // UTF-8 digit of the refused case.
    for (const char* name : {"CONSOLE.txt", "COM\xB4", "COM\xB9"})
        near.local(storedEntry(name, "x"));
    kestra_test::writeFile(path("in.zip").string(), near.centralDirectory().end().bytes());
    expectBuilt("--zip in.zip");
}

TEST_F(Refusals, CentralDirectoryDisagreesWithLocalHeaders) {
    pythonZip("  z.writestr('one.txt','first')\n  z.writestr('two.txt','second')\n");
    const kpack::Bytes good = kpack::readFile(path("in.zip"));
    // central is the first central directory header (one.txt); second is the next one, found by
    // searching past central + 4.
    const size_t central = find(good, std::string("PK\x01\x02", 4));
    const size_t second = find(good, std::string("PK\x01\x02", 4), central + 4);
    struct Case {
        const char* label;
        void (*patch)(kpack::Bytes&, size_t central, size_t second);
        const char* message;
    };
    // Offsets are central-header fields: method at 10, CRC-32 at 16, uncompressed size at 24,
    // local header offset at 42, name at 46, so c + 48 turns "one.txt" into "onf.txt".
    const Case cases[] = {
        {"name", [](kpack::Bytes& z, size_t c, size_t) { z[c + 46 + 2] = 'f'; }, "entry \"onf.txt\" (name)"},
        {"method", [](kpack::Bytes& z, size_t c, size_t) { z[c + 10] = 8; }, "entry \"one.txt\" (method)"},
        {"crc", [](kpack::Bytes& z, size_t c, size_t) { z[c + 16] ^= 1; }, "entry \"one.txt\" (CRC-32)"},
        {"size", [](kpack::Bytes& z, size_t c, size_t) { z[c + 24] += 1; }, "entry \"one.txt\" (sizes)"},
        {"offset", [](kpack::Bytes& z, size_t, size_t s) { z[s + 42] += 1; }, "no local header for entry \"two.txt\""},
        {"overlap", [](kpack::Bytes& z, size_t, size_t s) { setLe32(z, s + 42, 0); },
         "the central directory disagrees with the local"},
    };
    for (const Case& c : cases) {
        // Each case patches a fresh copy of the good archive, so exactly one field differs.
        kpack::Bytes zip = good;
        c.patch(zip, central, second);
        kpack::writeFile(path("in.zip"), zip);
        expectRefused("--zip in.zip", c.message);
    }
}

TEST_F(Refusals, PastFourGigabytes) {
    // A sparse file without an end record: searched for one a block at a time.
    sh("truncate -s 4294967297 in.zip");
    expectRefused("--zip in.zip", "not a ZIP archive: no end of central directory record");

    // Sizes that add up past what the header's 32 bits count in the
    // earlier layout; the archive after the image has 64 bits for them.
    smallZip();
    kpack::Bytes zip = kpack::readFile(path("in.zip"));
    kpack::detail::ZipArchive archive = kpack::detail::readZip(zip);
    kpack::Options earlier;
    earlier.archiveInSection = true;
    // Each size fits 32 bits, but the small archive's two entries add up to 0x1FFFFFFE0, past
    // 2^32.
    for (kpack::detail::ZipEntry& e : archive.entries) e.uncompressedSize = 0xFFFFFFF0u;
    // writeZip re-serialises the parsed archive with the altered sizes; the earlier layout
    // (archiveInSection) is the one that must refuse them.
    kpack::Bytes big = kpack::detail::writeZip(archive, 0).bytes;
    try {
        kpack::buildPackage(kestra_test::syntheticStub(), big, earlier);
        ADD_FAILURE() << "the earlier layout took more than 4 GiB";
    } catch (const kpack::Error& e) {
        EXPECT_STREQ(e.what(), "the entries' uncompressed sizes add up to more than 4 GiB");
    }

    // An archive written 4 GiB into a file: its central directory lies past
    // 4 GiB, which the ZIP64 end records hold.
    archive.entries.resize(1);
    archive.entries[0].uncompressedSize = 0;
    // With one empty entry written at base 0xFFFFFFF0, the central directory offset passes
    // 0xFFFFFFFF, so the end record holds 0xFFFFFFFF and the ZIP64 locator sits 20 bytes in front
    // of the end record.
    kpack::Bytes written = kpack::detail::writeZip(archive, 0xFFFFFFF0u).bytes;
    size_t end = written.size() - 22;
    EXPECT_EQ(le32(written, end + 16), 0xFFFFFFFFu) << "the central directory's offset is in the ZIP64 end record";
    EXPECT_EQ(le32(written, end - 20), 0x07064b50u) << "the ZIP64 locator";
}

// The largest package in the earlier layout, which the stub maps whole:
// the limit counts the image in memory as well as the file, so a stub that
// declares a large zero-filled section shows the refusal without writing
// gigabytes.
TEST_F(Refusals, LargerThanTheStubLoads) {
    using kpack::detail::MAX_PACKAGE_SIZE;
    // 1006632960 is 960 × 1048576, the MiB count the message quotes.
    const std::string limit = "the largest package the stub can load is 1006632960 bytes (960 MiB: Windows maps the "
                              "whole package into the stub's 32-bit address space)";
    smallZip();
    // The package section (one page here) follows .data at the next page.
    const size_t dataVirtualSize = 0x80 + 248 + 40 + 8;
    kpack::Bytes stub = kestra_test::syntheticStub();
    // At MAX_PACKAGE_SIZE - 0x3000 the image fills the limit exactly; one byte more rounds .data
    // up a whole page, which is why the refusal quotes MAX_PACKAGE_SIZE + 0x1000.
    setLe32(stub, dataVirtualSize, (uint32_t)MAX_PACKAGE_SIZE - 0x3000);
    kpack::writeFile(path("stub.exe"), stub);
    kpack::Options earlier;
    earlier.archiveInSection = true;
    kpack::Bytes zip = kpack::readFile(path("in.zip"));
    EXPECT_NO_THROW(kpack::buildPackage(stub, zip, earlier));
    setLe32(stub, dataVirtualSize, (uint32_t)MAX_PACKAGE_SIZE - 0x3000 + 1);
    try {
        kpack::buildPackage(stub, zip, earlier);
        ADD_FAILURE() << "the earlier layout took an image over the limit";
    } catch (const kpack::Error& e) {
        EXPECT_EQ(std::string(e.what()), "the package would take " + std::to_string(MAX_PACKAGE_SIZE + 0x1000) +
                                             " bytes of memory when loaded; " + limit);
    }
    // The archive after the image is never mapped: the same stub makes a package.
    kpack::writeFile(path("stub.exe"), stub);
    // Built through the tool without archiveInSection, the archive goes after the image, so the
    // over-limit stub still yields a package.
    expectBuilt("--zip in.zip");

    // The limit itself is accepted; one byte over is the first size refused.
    kpack::detail::checkPackageSize(MAX_PACKAGE_SIZE, MAX_PACKAGE_SIZE);
    try {
        kpack::detail::checkPackageSize(MAX_PACKAGE_SIZE + 1, MAX_PACKAGE_SIZE);
        ADD_FAILURE() << "a file one byte over the limit was accepted";
    } catch (const kpack::Error& e) {
        EXPECT_EQ(std::string(e.what()), "the package would be 1006632961 bytes; " + limit);
    }
    // The further volumes of a spanned set are read, not loaded.
    kpack::detail::checkVolumeSize("SETUP.ZIP", 0x7FFFFFFF);
    try {
        kpack::detail::checkVolumeSize("SETUP.ZIP", 0x80000000);
        ADD_FAILURE() << "a volume past 2 GiB was accepted";
    } catch (const kpack::Error& e) {
        EXPECT_EQ(std::string(e.what()), "the volume SETUP.ZIP would be 2147483648 bytes; the stub reads volumes of at "
                                         "most 2147483647 bytes (its seeks take signed 32-bit offsets): give a smaller "
                                         "--span");
    }
}

TEST_F(Refusals, StubsWithoutOneHeaderRecord) {
    smallZip();
    kpack::Bytes stub = kestra_test::syntheticStub();
    const size_t h = kestra_test::SYNTHETIC_HEADER_OFFSET;

    kpack::Bytes none = stub;
    // Zeroing the first byte of the record at h breaks its marker, so none is found.
    none[h] = 0;
    kpack::writeFile(path("stub.exe"), none);
    expectRefused("--zip in.zip", "the stub has no header record");

    kpack::Bytes twice = stub;
    // Copying the 8 bytes at h to 0x210 makes the marker appear a second time.
    std::copy(stub.begin() + h, stub.begin() + h + 8, twice.begin() + 0x210);
    kpack::writeFile(path("stub.exe"), twice);
    expectRefused("--zip in.zip", "the stub's header marker occurs 2 times");

    kpack::Bytes trailing = stub;
    // One byte past the last section's data is enough to refuse the stub.
    trailing.push_back(1);
    kpack::writeFile(path("stub.exe"), trailing);
    expectRefused("--zip in.zip", "the stub has data after its last section");

    // The file starts with "MZ" but is too short to hold a PE image.
    writeText(path("stub.exe"), "MZ but nothing else");
    expectRefused("--zip in.zip", "not a PE image");
}

TEST_F(Refusals, TextsOverTheirLimits) {
    smallZip();
    struct Case {
        const char* option;
        const char* name;
        size_t limit;
    };
    // Each text is built at its limit and refused one byte over; --run-args is given with --run x,
    // since arguments without a command are refused on their own.
    const Case cases[] = {
        {"--folder", "default folder", 260}, {"--start-message", "start message", 513},
        {"--caption", "caption", 64},         {"--info", "info text", 511},
        {"--run", "command", 256},            {"--run x --run-args", "command arguments", 256},
    };
    for (const Case& c : cases) {
        expectBuilt(std::string("--zip in.zip ") + c.option + " " + std::string(c.limit, 'x'));
        expectRefused(std::string("--zip in.zip ") + c.option + " " + std::string(c.limit + 1, 'x'),
                      std::string("the ") + c.name + " takes " + std::to_string(c.limit + 1) +
                          " bytes in code page 65001 (UTF-8); at most " + std::to_string(c.limit) + " fit");
    }
    // Each text is within its own limit here, yet together they pass the combined limit; the
    // second build adds caption, command and arguments, and its message quotes a different
    // combined limit, so both are checked.
    std::string full = "--zip in.zip --folder " + std::string(260, 'f') + " --start-message " + std::string(513, 's') +
                       " --info " + std::string(511, 'i');
    expectRefused(full, "the configuration texts take 1289 bytes together; at most 1256 fit");
    expectRefused(full + " --caption " + std::string(64, 'c') + " --run " + std::string(256, 'r') + " --run-args " +
                      std::string(256, 'a'),
                  "the configuration texts take 1867 bytes together; at most 1770 fit");
}

TEST_F(Refusals, WrongUsage) {
    makeSampleTree();
    smallZip();
    // Exit code 2 marks refusals of the command line itself; the later cases use the default 1.
    expectRefused("--zip in.zip --password pw", "--password applies to --from only", 2);
    expectRefused("--zip in.zip --from tree", "give either --zip or --from", 2);
    expectRefused("--from tree --password ''", "the password is empty", 2);
    expectRefused("--zip in.zip --stub-crc sometimes", "--stub-crc takes skip-pe-headers, whole or none", 2);
    expectRefused("--zip in.zip --run-args x", "command arguments were given without a command");
    expectRefused("--zip in.zip --install-verb", "the Install verb was asked for without a command to run");
    expectRefused("--zip in.zip --start-asks yes-no", "the start message asks a question, but there is no start message");
    // 255 characters is the first length past the 254 allowed.
    expectRefused("--from tree --password " + std::string(255, 'p'), "the password is longer than 254 characters");
    expectRefused("--zip missing.zip", "cannot open missing.zip");
}

TEST_F(Refusals, TemporaryRunNeedsACommandAndNoFolderOrSpan) {
    smallZip();
    expectRefused("--zip in.zip --temp", "--temp needs --run");
    expectRefused("--zip in.zip --temp --run-args /quiet", "command arguments were given without a command");
    expectRefused("--zip in.zip --temp --run setup.exe --folder C:\\x", "a default folder (--folder) has no place there");
    expectRefused("--zip in.zip --temp --run setup.exe --span 100000", "--temp cannot be spanned");
    // The refused spanned --temp build must leave no disk1 folder either.
    EXPECT_FALSE(fs::exists(path("disk1")));
    expectBuilt("--zip in.zip --temp --run setup.exe --run-args /quiet");
}

TEST_F(Refusals, HelpNamesEveryOption) {
    CommandResult help = runCommand(packTool() + " --help");
    EXPECT_EQ(help.exitCode, 0);
    // Each option and each value word of --stub-crc must appear somewhere in the help text, which
    // is searched by substring.
    for (const char* option :
         {"--stub", "--output", "--zip", "--from", "--password", "--folder", "--start-message", "--start-message-file",
          "--start-asks", "--caption", "--info", "--info-file", "--run", "--run-args", "--install-verb", "--temp", "--auto",
          "--overwrite", "--setup-title", "--stub-crc", "skip-pe-headers", "whole", "none", "code-signed"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace builder_test
