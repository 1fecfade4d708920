// Archives that other unzippers accept although the stub could not read
// them as they are: bytes in front (offsets counted or not), bytes after the
// end record, ZIP64 records with small values. The packager says in one line
// each what it did, and the package passes inspect and unzips, through the
// stub's own code and through Info-ZIP unzip, to the tree it was made from.
// ZIP64 records stay only where a value needs them.
#include "builder/zip_archive.h"
#include "builder_fixture.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/trees.h"
#include "tests/support/zip_fixture.h"

namespace builder_test {
namespace {

// Writes a.txt, docs/b.txt (deflated) and an empty c.txt from the tree.
const char PYTHON_HEAD[] =
    "import zipfile,sys\n"
    "def fill(z, **kw):\n"
    "  for name in ['a.txt','docs/b.txt','c.txt']:\n"
    "    with open('tree/'+name,'rb') as f: data=f.read()\n"
    "    info=zipfile.ZipInfo(name, (2021,6,1,12,0,0))\n"
    "    info.compress_type=zipfile.ZIP_DEFLATED if name.startswith('docs') else zipfile.ZIP_STORED\n"
    "    with z.open(info,'w',**kw) as out: out.write(data)\n";

struct Case {
    const char* label;
    const char* command;  // run in the scratch folder: writes in.zip from tree/ and plain.zip
    std::vector<std::string> notes;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

// plain.zip: the tree with Info-ZIP; front.bin and back.bin: bytes to put around it.
const char PLAIN[] =
    "(cd tree && zip -qrX ../plain.zip .) && head -c 1000 /dev/urandom > front.bin && "
    "printf 'trailing bytes after the end record\\n' > back.bin && ";

const char ZIP64_LOCAL[] = "python3 -c \"$HEAD\nwith zipfile.ZipFile('in.zip','w') as z: fill(z, force_zip64=True)\"";
// Every limit at 0: ZIP64 end records and ZIP64 fields in the central records.
const char ZIP64_ALL[] =
    "python3 -c \"$HEAD\nzipfile.ZIP64_LIMIT=0\nzipfile.ZIP_FILECOUNT_LIMIT=0\n"
    "with zipfile.ZipFile('in.zip','w') as z: fill(z, force_zip64=True)\"";
// To a pipe: data descriptors with 64-bit sizes.
const char ZIP64_STREAMED[] =
    "python3 -c \"$HEAD\nwith zipfile.ZipFile(sys.stdout.buffer,'w') as z: fill(z, force_zip64=True)\" | cat > in.zip";

const std::string FRONT = "its offsets did not count the 1000 bytes in front of it: offsets shifted (as zip -A does), "
                          "and the 1000 bytes before the archive left out";
const std::string FRONT_COUNTED = "the 1000 bytes in front of the archive left out (its offsets already counted them)";
const std::string BACK = "the 36 bytes after its end record dropped";
const std::string ZIP64 = "ZIP64 records written as plain ones: every size and offset fits in 32 bits";

const Case CASES[] = {
    {"BytesInFront", "cat front.bin plain.zip > in.zip", {FRONT}},
    {"BytesInFrontCounted", "cat front.bin plain.zip > in.zip && zip -qA in.zip", {FRONT_COUNTED}},
    {"BytesAfter", "cat plain.zip back.bin > in.zip", {BACK}},
    {"BytesAroundCounted", "cat front.bin plain.zip > in.zip && zip -qA in.zip && cat back.bin >> in.zip",
     {FRONT_COUNTED, BACK}},
    {"Zip64LocalFields", ZIP64_LOCAL, {ZIP64}},
    {"Zip64EndRecordsAndCentralFields", ZIP64_ALL, {ZIP64}},
    {"Zip64Descriptors", ZIP64_STREAMED, {ZIP64}},
    {"Zip64WithBytesAround", "cp in.zip z.zip && cat front.bin z.zip back.bin > in.zip", {FRONT, BACK, ZIP64}},
};

class ArchiveNormalisation : public Scratch, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        Scratch::SetUp();
        kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
        writeText(path("tree/a.txt"), "first file\n");
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the second file\n";
        writeText(path("tree/docs/b.txt"), text);
        writeText(path("tree/c.txt"), "");
    }

    CommandResult pack(const std::string& arguments) {
        return runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() +
                          " build --stub stub.exe -o out.exe " + arguments);
    }

    std::string windowsPath(const fs::path& p) {
        std::string out = "Z:" + p.string();
        for (char& c : out)
            if (c == '/') c = '\\';
        return out;
    }
};

TEST_P(ArchiveNormalisation, AcceptedSaidAndUnzipped) {
    std::string command = std::string(PLAIN) + "export HEAD=" + shellQuote(PYTHON_HEAD) + " && ";
    // The last case wraps the ZIP64 archive of the one before it.
    if (std::string(GetParam().label) == "Zip64WithBytesAround") command += std::string(ZIP64_ALL) + " && ";
    sh(command + GetParam().command);

    CommandResult r = pack("--zip in.zip --auto --overwrite --folder " + shellQuote(windowsPath(path("out"))));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string expected;
    for (const std::string& note : GetParam().notes) expected += "in.zip: " + note + "\n";
    std::string wrote = "wrote out.exe";
    ASSERT_NE(r.output.find(wrote), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find(wrote)), expected);

    CommandResult inspect = runCommand(packTool() + " inspect " + shellQuote(path("out.exe").string()));
    EXPECT_EQ(inspect.exitCode, 0) << inspect.output;
    EXPECT_NE(inspect.output.find("result: pass"), std::string::npos) << inspect.output;
    for (const char* name : {"a.txt", "docs/b.txt", "c.txt"})
        EXPECT_NE(inspect.output.find(name), std::string::npos) << name << "\n" << inspect.output;

    // Info-ZIP finds nothing to warn about, such as extra bytes.
    CommandResult test = runCommand("unzip -t " + shellQuote(path("out.exe").string()));
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_EQ(test.output.find("warning"), std::string::npos) << test.output;
    // No ZIP64 record is left: the plain reader takes the package's archive
    // (without the padding after its end record).
    kpack::Bytes package = kpack::readFile(path("out.exe"));
    package.resize(kpack::inspectPackage(package).endRecordOffset + 22);
    EXPECT_NO_THROW(kpack::detail::readZip(package));

    std::map<std::string, std::string> source = kestra_test::treeContents(path("tree"));
    kestra_test::PackageRun run = kestra_test::runPackage(path("out.exe").string(), "");
    EXPECT_EQ(run.exitCode, 0);
    for (const auto& box : run.boxes) ADD_FAILURE() << "message box: " << box.text;
    EXPECT_EQ(kestra_test::treeContents(path("out")), source);
    sh("unzip -q out.exe -d unzipped");
    EXPECT_EQ(kestra_test::treeContents(path("unzipped")), source);
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveNormalisation, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

void setLe64(kpack::Bytes& b, size_t at, uint64_t v) {
    setLe32(b, at, (uint32_t)v);
    setLe32(b, at + 4, (uint32_t)(v >> 32));
}

// The ZIP64 field of the central record of entry `index`.
size_t centralZip64Field(const kpack::Bytes& zip, int index) {
    size_t at = find(zip, std::string("PK\x01\x02", 4));
    for (int i = 0; i < index; ++i) at = find(zip, std::string("PK\x01\x02", 4), at + 4);
    size_t extra = at + 46 + le16(zip, at + 28);
    EXPECT_EQ(le16(zip, extra), 1) << "no ZIP64 field first";
    return extra + 4;
}

// ZIP64 values are taken as they are: values past 32 bits that the
// archive does not back (a size its local header does not share, an offset
// past the file, an entry count the directory does not hold) are refused
// as damage, naming it, and nothing is written.
TEST_F(ArchiveNormalisation, ValuesPastThirtyTwoBitsTakenAndCheckedAsAnyOthers) {
    sh("export HEAD=" + shellQuote(PYTHON_HEAD) + " && " + ZIP64_ALL);
    const kpack::Bytes zip = kpack::readFile(path("in.zip"));
    const uint64_t big = 5ull << 30;
    struct Refusal {
        const char* label;
        void (*patch)(kpack::Bytes&, uint64_t);
        std::string message;
    };
    const Refusal refusals[] = {
        {"size", [](kpack::Bytes& z, uint64_t v) { setLe64(z, centralZip64Field(z, 0), v); },
         "the central directory disagrees with the local header of entry \"a.txt\" (sizes)"},
        // Fields in order: the sizes, then the offset (the first entry's is 0, so not in the field).
        {"offset", [](kpack::Bytes& z, uint64_t v) { setLe64(z, centralZip64Field(z, 1) + 16, v); },
         "the central directory disagrees with the local headers: no local header for entry \"docs/b.txt\""},
        {"entries",
         [](kpack::Bytes& z, uint64_t) { setLe64(z, find(z, std::string("PK\x06\x06", 4)) + 32, 70000); },
         "archives spread over several disks are not supported"},
    };
    for (const Refusal& c : refusals) {
        kpack::Bytes patched = zip;
        c.patch(patched, big);
        kpack::writeFile(path("in.zip"), patched);
        CommandResult r = pack("--zip in.zip");
        EXPECT_EQ(r.exitCode, 1) << c.label << "\n" << r.output;
        EXPECT_EQ(r.output, "kestra-pack: " + c.message + "\n") << c.label;
        EXPECT_FALSE(fs::exists(path("out.exe"))) << c.label;
    }
}

// An archive written anew keeps the reader's refusals: a local header or a
// descriptor that disagrees with the central directory is named, not
// mended by the rewrite.
TEST_F(ArchiveNormalisation, DisagreeingRecordsRefusedWhenWrittenAnew) {
    sh(std::string(PLAIN) + "export HEAD=" + shellQuote(PYTHON_HEAD) + " && " + ZIP64_STREAMED +
       " && mv in.zip streamed.zip && cat front.bin plain.zip > shifted.zip");
    const std::string local("PK\x03\x04", 4), descriptor("PK\x07\x08", 4);
    struct Case {
        const char* file;
        const std::string* signature;
        size_t crcAt;  // from the signature
        const char* message;
    };
    const Case cases[] = {
        // Offsets that do not count the bytes in front: written anew.
        {"shifted.zip", &local, 14, "(CRC-32)"},
        // Descriptors with 64-bit sizes: written anew.
        {"streamed.zip", &descriptor, 4, "\"a.txt\": its data descriptor disagrees with the central directory"},
    };
    for (const Case& c : cases) {
        kpack::Bytes zip = kpack::readFile(path(c.file));
        size_t at = find(zip, *c.signature, std::string(c.file) == "shifted.zip" ? 1000 : 0);
        setLe32(zip, at + c.crcAt, le32(zip, at + c.crcAt) ^ 1);
        kpack::writeFile(path("in.zip"), zip);
        CommandResult r = pack("--zip in.zip");
        EXPECT_EQ(r.exitCode, 1) << c.file << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.file << "\n" << r.output;
        EXPECT_FALSE(fs::exists(path("out.exe"))) << c.file;
    }
}

}  // namespace
}  // namespace builder_test

namespace builder_test {
namespace {

// The macOS Finder keeps an entry's time only in Info-ZIP's old Unix field,
// beside a DOS time in the maker's zone: the package carries that time as
// the extended timestamp, which the stub reads, and says so.
TEST_F(ArchiveNormalisation, OldUnixTimesBecomeExtendedTimestamps) {
    const uint32_t modified = 1700000000;  // 2023-11-14 22:13:20 UTC
    std::string old = std::string("\x55\x58\x08\x00", 4) + std::string(4, '\x01');
    for (int i = 0; i < 4; ++i) old += (char)(modified >> (8 * i));
    kestra_test::FixtureEntry e = kestra_test::storedEntry("finder.txt", "from a Mac");
    e.extra = old;
    kestra_test::ZipFixture zip;
    zip.local(e).centralDirectory().end();
    writeText(path("finder.zip"), zip.bytes());

    CommandResult built = pack("--zip finder.zip");
    ASSERT_EQ(built.exitCode, 0) << built.output;
    EXPECT_NE(built.output.find("1 entries' times taken from the old Info-ZIP Unix field"), std::string::npos)
        << built.output;
    kpack::Bytes package = kpack::readFile(path("out.exe"));
    // In the local and the central header.
    const std::string stamp = std::string("\x55\x54\x05\x00\x01", 5) + std::string((const char*)&modified, 4);
    std::string bytes(package.begin(), package.end());
    size_t first = bytes.find(stamp);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(bytes.find(stamp, first + 1), std::string::npos);
}

}  // namespace
}  // namespace builder_test
