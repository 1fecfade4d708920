// Fuzz target: the packager's ZIP reader, `inspect` and the build on the
// fuzzer's bytes. Refusals are kpack::Error; anything else that escapes,
// and every sanitizer report, is a fault.
#include <cstdint>
#include <exception>

#include "builder/package_builder.h"
#include "builder/zip_archive.h"
#include "tests/support/test_stub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kpack::Bytes stub = kestra_test::syntheticStub();
    const kpack::Bytes bytes(data, data + size);

    // The bytes as a package.
    kpack::Inspection inspection = kpack::inspectPackage(bytes);
    (void)kpack::formatInspection(inspection);

    // The bytes as an archive to be packaged.
    try {
        kpack::detail::ZipArchive archive = kpack::detail::readZip(bytes);
        for (const kpack::detail::ZipEntry& entry : archive.entries) (void)entry.data.size();
        kpack::Bytes package = kpack::buildPackage(stub, bytes, kpack::Options{});
        kpack::Inspection built = kpack::inspectPackage(package);
        (void)kpack::formatInspection(built);
    } catch (const kpack::Error&) {
    }

    // The bytes as an archive from another tool, made plain first as --zip does.
    try {
        kpack::Bytes plain = bytes;
        if (!kpack::normaliseArchive(plain).empty()) (void)kpack::buildPackage(stub, plain, kpack::Options{});
    } catch (const kpack::Error&) {
    }
    return 0;
}
