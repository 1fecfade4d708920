// Packages made from archives that common tools write, and from folders:
// each must pass inspect, keep a valid PE layout, and read cleanly in
// Info-ZIP unzip with the same files as the source tree.
#include <algorithm>

#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

struct ArchiverCase {
    const char* label;
    const char* command;  // run in the scratch folder; writes in.zip from tree/
    const char* password;
    bool streamed;  // the archive's entries carry data descriptors
};

const char PYTHON_PLAIN[] =
    "python3 -c \"import zipfile,os\n"
    "with zipfile.ZipFile('in.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
    "  for base,dirs,files in sorted(os.walk('tree')):\n"
    "    for f in sorted(files):\n"
    "      p=os.path.join(base,f); z.write(p, os.path.relpath(p,'tree'))\n\"";

// ZipFile.open(name, 'w') on a stream that cannot seek leaves descriptors.
const char PYTHON_STREAMED[] =
    "python3 -c \"import zipfile,os,sys\n"
    "with zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED) as z:\n"
    "  for base,dirs,files in sorted(os.walk('tree')):\n"
    "    for f in sorted(files):\n"
    "      p=os.path.join(base,f)\n"
    "      with z.open(os.path.relpath(p,'tree'),'w') as out: out.write(open(p,'rb').read())\n\" | cat > in.zip";

const ArchiverCase ARCHIVERS[] = {
    {"InfoZip", "cd tree && zip -qr ../in.zip .", "", false},
    {"InfoZipEncrypted", "cd tree && zip -qr -P secret ../in.zip .", "secret", true},
    {"InfoZipToPipe", "cd tree && zip -qr - . | cat > ../in.zip", "", true},
    {"InfoZipEncryptedToPipe", "cd tree && zip -qr -P secret - . | cat > ../in.zip", "secret", true},
    {"SevenZip", "cd tree && 7z a -tzip ../in.zip . > /dev/null", "", false},
    {"SevenZipAes256", "cd tree && 7z a -tzip -mem=AES256 -psecret ../in.zip . > /dev/null", "secret", false},
    // Plain, AES-128 and traditional entries in one archive.
    {"SevenZipMixed",
     "cd tree && 7z a -tzip ../in.zip readme.txt > /dev/null && 7z a -tzip -mem=AES128 -psecret ../in.zip docs "
     "> /dev/null && 7z a -tzip -mem=ZipCrypto -psecret ../in.zip empty.txt > /dev/null",
     "secret", false},
    {"PythonZipfile", PYTHON_PLAIN, "", false},
    {"PythonZipfileStreamed", PYTHON_STREAMED, "", true},
};

bool contains(const kpack::Bytes& bytes, const std::string& what) {
    return std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) != bytes.end();
}

class PackagesFromArchivers : public Scratch, public ::testing::WithParamInterface<ArchiverCase> {
protected:
    // Builds, writes and checks the package; returns its path.
    fs::path packAndCheck(const kpack::Bytes& zip, const std::string& password) {
        kpack::Bytes package = kpack::buildPackage(kestra_test::stubForTests(), zip, kpack::Options{});
        fs::path file = path("package.exe");
        kpack::writeFile(file, package);

        EXPECT_EQ(kpack::peLayoutProblems(package), std::vector<std::string>{});
        kpack::Inspection inspection = kpack::inspectPackage(package);
        EXPECT_TRUE(inspection.passed) << kpack::formatInspection(inspection);
        for (const kpack::InspectedEntry& e : inspection.entries) {
            // Descriptors survive only where the password check needs bit 3.
            if (!e.encrypted) {
                EXPECT_EQ(e.flags & 8, 0) << e.name;
            }
        }

        // Info-ZIP unzip reads no AES entries: 7-Zip checks those packages.
        bool aes = false;
        for (const kpack::InspectedEntry& e : inspection.entries) aes = aes || e.encryption.rfind("AES", 0) == 0;
        std::string pw = password.empty() ? "" : (aes ? "-p" : "-P ") + shellQuote(password) + " ";
        CommandResult test = runCommand((aes ? "7z t -tzip " : "unzip -t ") + pw + shellQuote(file.string()));
        EXPECT_EQ(test.exitCode, 0) << test.output;
        std::string lower = test.output;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // 7-Zip warns of the package's zeros after the archive, padding to
        // the image's file alignment; Info-ZIP takes them silently.
        if (!aes) {
            EXPECT_EQ(lower.find("warning"), std::string::npos) << test.output;
            EXPECT_EQ(lower.find("extra bytes"), std::string::npos) << test.output;
        }

        sh(aes ? "7z x -tzip -y -oout " + pw + "package.exe > /dev/null" : "unzip -q " + pw + "-d out package.exe");
        EXPECT_EQ(readText(path("out/readme.txt")), readText(path("tree/readme.txt")));
        EXPECT_EQ(readText(path("out/docs/numbers.txt")), readText(path("tree/docs/numbers.txt")));
        EXPECT_TRUE(fs::is_regular_file(path("out/empty.txt")));
        EXPECT_EQ(fs::file_size(path("out/empty.txt")), 0u);
        return file;
    }
};

TEST_P(PackagesFromArchivers, PassInspectAndUnzip) {
    makeSampleTree();
    sh(GetParam().command);
    kpack::Bytes zip = kpack::readFile(path("in.zip"));
    // Guards the fixture: the streamed cases must really carry descriptors.
    EXPECT_EQ(contains(zip, "PK\x07\x08"), GetParam().streamed);
    fs::path package = packAndCheck(zip, GetParam().password);

    CommandResult inspect = runCommand(packTool() + " inspect " + shellQuote(package.string()));
    EXPECT_EQ(inspect.exitCode, 0) << inspect.output;
    EXPECT_NE(inspect.output.find("result: pass"), std::string::npos) << inspect.output;
}

INSTANTIATE_TEST_SUITE_P(Archivers, PackagesFromArchivers, ::testing::ValuesIn(ARCHIVERS),
                         [](const ::testing::TestParamInfo<ArchiverCase>& info) { return info.param.label; });

TEST_F(PackagesFromArchivers, FromFolder) {
    fs::path tree = makeSampleTree();
    packAndCheck(kpack::zipFolder(tree), "");
}

TEST_F(PackagesFromArchivers, FromFolderWithPassword) {
    fs::path tree = makeSampleTree();
    kpack::FolderOptions options;
    options.password = "open sesame";
    fs::path package = packAndCheck(kpack::zipFolder(tree, options), "open sesame");
    kpack::Inspection inspection = kpack::inspectPackage(kpack::readFile(package));
    EXPECT_NE(inspection.flags & 0x100, 0u) << "SFX_HAS_ENCRYPTED";
    for (const kpack::InspectedEntry& e : inspection.entries)
        EXPECT_EQ(e.encrypted, e.name.back() != '/') << e.name;

    for (const kpack::InspectedEntry& e : inspection.entries)
        if (e.encrypted) EXPECT_EQ(e.encryption, "AES-256 AE-2") << e.name;
    CommandResult wrong = runCommand("7z t -tzip -pwrong " + shellQuote(package.string()));
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
}

// The README's main command packs the sample folder of the repository.
TEST_F(PackagesFromArchivers, SampleFolderOfTheRepository) {
    kpack::Bytes zip = kpack::zipFolder(fs::path(KESTRA_SOURCE_DIR) / "samples/hello");
    kpack::Options options;
    options.defaultFolder = "C:\\Kestra\\Hello";
    options.infoText = "Kestra Self-Extractor sample";
    kpack::Bytes package = kpack::buildPackage(kestra_test::stubForTests(), zip, options);
    kpack::Inspection inspection = kpack::inspectPackage(package);
    EXPECT_TRUE(inspection.passed) << kpack::formatInspection(inspection);
    std::vector<std::string> names;
    for (const kpack::InspectedEntry& e : inspection.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"docs/", "docs/usage.txt", "hello.txt", "readme.txt"}));
}

// The archive comment goes into the package unchanged.
TEST_F(PackagesFromArchivers, ArchiveCommentIsKept) {
    makeSampleTree();
    sh("cd tree && zip -qr ../in.zip . && cd .. && echo 'a comment for the archive' | zip -qz in.zip");
    kpack::Bytes package = kpack::buildPackage(kestra_test::stubForTests(), kpack::readFile(path("in.zip")), {});
    kpack::writeFile(path("package.exe"), package);
    EXPECT_TRUE(kpack::inspectPackage(package).passed);
    std::string listing = sh("unzip -z package.exe");
    EXPECT_NE(listing.find("a comment for the archive"), std::string::npos) << listing;
}

}  // namespace
}  // namespace builder_test
