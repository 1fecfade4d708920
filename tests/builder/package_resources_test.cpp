// The packager's resource options refused before anything is written: on a
// stub without resources and without room for a section of them (the
// synthetic one), and options that are not valid. The real stub's
// resources are checked in tests/wine/test_package_resources.py.
#include <gtest/gtest.h>

#include "builder/package_builder.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"

using namespace builder_test;

namespace {

kpack::Bytes archive() {
    kestra_test::ZipFixture zip;
    zip.local(kestra_test::storedEntry("a.txt", "alpha"));
    zip.centralDirectory();
    zip.end();
    return kpack::Bytes(zip.bytes().begin(), zip.bytes().end());
}

// The synthetic stub with 512 more bytes of headers: room for a resource
// section's header.
kpack::Bytes roomyStub() {
    kpack::Bytes stub = kestra_test::syntheticStub();
    const size_t table = 0x80 + 248;
    stub.insert(stub.begin() + 0x200, 0x200, 0);
    setLe32(stub, 0x80 + 24 + 60, 0x400);  // SizeOfHeaders
    for (size_t s = table; s < table + 2 * 40; s += 40) setLe32(stub, s + 20, le32(stub, s + 20) + 0x200);
    return stub;
}

TEST(PackageResources, AStubWithoutResourcesGetsASectionForThem) {
    kpack::Options options;
    options.productName = "Acme";
    options.productVersion = "1.2.3.4";
    kpack::Bytes pkg = kpack::buildPackage(roomyStub(), archive(), options);
    EXPECT_TRUE(kpack::peLayoutProblems(pkg).empty());
    kpack::Inspection in = kpack::inspectPackage(pkg);
    EXPECT_TRUE(in.passed) << kpack::formatInspection(in);
    EXPECT_EQ(in.fileVersion, "1.2.3.4");
    EXPECT_EQ(in.productVersion, "1.2.3.4");
    std::vector<std::pair<std::string, std::string>> strings = {
        {"ProductName", "Acme"}, {"ProductVersion", "1.2.3.4"}, {"FileVersion", "1.2.3.4"}};
    EXPECT_EQ(in.versionStrings, strings);
    // .text, .data, the new .rsrc (readable data, in the resource
    // directory), then the package section.
    const size_t table = 0x80 + 248;
    EXPECT_EQ(le16(pkg, 0x80 + 6), 4);
    EXPECT_EQ(std::string((const char*)&pkg[table + 2 * 40]), ".rsrc");
    EXPECT_EQ(le32(pkg, table + 2 * 40 + 36), 0x40000040u);
    EXPECT_EQ(le32(pkg, 0x80 + 24 + 96 + 2 * 8), le32(pkg, table + 2 * 40 + 12));
    EXPECT_EQ(std::string((const char*)&pkg[table + 3 * 40]), "_kestra_");
}

TEST(PackageResources, WhatCannotBeDoneIsRefused) {
    struct Case {
        const char* label;
        void (*set)(kpack::Options&);
        const char* message;
    };
    const Case cases[] = {
        {"NoManifest", [](kpack::Options& o) { o.elevation = "requireAdministrator"; },
         "the stub has no manifest to set the elevation level in"},
        {"NoRoom", [](kpack::Options& o) { o.productName = "Acme"; },
         "the stub's headers have no room for a resource section header"},
        {"Level", [](kpack::Options& o) { o.elevation = "admin"; }, "--elevation takes asInvoker"},
        {"Version", [](kpack::Options& o) { o.productVersion = "1.2.3.4.5"; }, "--product-version takes four numbers"},
        {"Utf8", [](kpack::Options& o) { o.company = "\xC3("; }, "--company is not valid UTF-8"},
        {"Overlong", [](kpack::Options& o) { o.company = "\xC0\xAF"; }, "--company is not valid UTF-8"},
        {"Icon", [](kpack::Options& o) { o.icon = {0, 0, 1, 0, 0, 0}; }, "the icon file holds no images"},
    };
    for (const Case& c : cases) {
        kpack::Options options;
        c.set(options);
        try {
            kpack::buildPackage(kestra_test::syntheticStub(), archive(), options);
            ADD_FAILURE() << c.label << ": built";
        } catch (const kpack::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
        }
    }
}

}  // namespace
