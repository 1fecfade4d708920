// Packages signed after they were built: inspect reports the certificate
// table that signing appends, and building from a signed package asks first.
#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

// Each test starts from two files made here in the scratch folder: pkg.exe, built from a two-file
// tree with the test stub, and signed.exe, a copy of it signed by osslsigncode. pkg.exe itself
// stays unsigned so the two can be compared.
class SignedPackage : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // command -v fails when its tool is missing and the && joins both checks, so a host
        // lacking either tool skips the test instead of failing it.
        if (runCommand("command -v osslsigncode && command -v openssl").exitCode != 0)
            GTEST_SKIP() << "osslsigncode or openssl is not installed";
        kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
        writeText(path("src/a.txt"), "alpha");
        writeText(path("src/docs/b.txt"), "beta");
        sh(packTool() + " build --stub stub.exe -o pkg.exe --from src");
        // A self-made certificate, made for this test only.
        sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
           "-subj '/CN=Kestra test signer' 2>/dev/null");
        sh("osslsigncode sign -certs cert.pem -key key.pem -in pkg.exe -out signed.exe >/dev/null");
    }

    CommandResult inspect(const std::string& name) { return runCommand(packTool() + " inspect " + path(name).string()); }
    CommandResult pack(const std::string& arguments) {
        // The build runs from the scratch folder so that relative arguments such as stub.exe, src
        // and re.exe resolve there.
        return runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() + " build " + arguments);
    }
};

TEST_F(SignedPackage, InspectReportsTheSignatureInsteadOfFailingTheLayout) {
    CommandResult unsignedReport = inspect("pkg.exe");
    EXPECT_EQ(unsignedReport.exitCode, 0) << unsignedReport.output;
    EXPECT_NE(unsignedReport.output.find("check signature: off (not signed)\n"), std::string::npos);

    // The signing tool pads the package to 8 bytes before the table: the
    // archive, which ends the package, is followed by the signature.
    uint64_t packageSize = (fs::file_size(path("pkg.exe")) + 7) / 8 * 8;
    // Example: a pkg.exe of 1001 bytes gives (1001 + 7) / 8 * 8 = 1008, so the expected report
    // places the table at 1008, with a length of signed.exe's size minus 1008.
    CommandResult r = inspect("signed.exe");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("check pe-layout: pass\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("check stub-crc: pass"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("check signature: pass (a certificate table of " +
                            std::to_string(fs::file_size(path("signed.exe")) - packageSize) + " bytes at " +
                            std::to_string(packageSize) + ", after the package)\n"),
              std::string::npos)
        << r.output;

    // Bytes after the certificate table are no signature.
    kpack::Bytes extended = kpack::readFile(path("signed.exe"));
    // One byte after the table makes the file longer than the table accounts for, and inspect must
    // then fail with exit code 1.
    extended.push_back(0x55);
    kpack::writeFile(path("extended.exe"), extended);
    CommandResult bad = inspect("extended.exe");
    EXPECT_EQ(bad.exitCode, 1) << bad.output;
    EXPECT_NE(bad.output.find("check signature: fail"), std::string::npos) << bad.output;
}

TEST_F(SignedPackage, RepackingASignedPackageIsRefusedUnlessAsked) {
    // Using the signed package as the stub is refused with exit code 1. The message points to
    // --drop-signature, and no output file is left behind.
    CommandResult refused = pack("--stub signed.exe -o re.exe --from src");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("the package is signed: a package built from it would not carry the signature"),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("--drop-signature"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("re.exe")));

    CommandResult built = pack("--stub signed.exe -o re.exe --from src --drop-signature");
    ASSERT_EQ(built.exitCode, 0) << built.output;
    CommandResult r = inspect("re.exe");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("check signature: off (not signed)\n"), std::string::npos) << r.output;
    // The stub and the tree are the same as for pkg.exe, so once the signature is dropped the
    // rebuilt package must match the unsigned one in size.
    EXPECT_EQ(fs::file_size(path("re.exe")), fs::file_size(path("pkg.exe")));
}

}  // namespace
}  // namespace builder_test
