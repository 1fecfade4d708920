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
