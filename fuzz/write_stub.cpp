// Writes the synthetic stub that the host tests use, so that the seed script
// can make packages the host build runs.
#include <cstdio>

#include "builder/package_builder.h"
#include "tests/support/test_stub.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestra-fuzz-stub FILE\n");
        return 2;
    }
    kpack::writeFile(argv[1], kestra_test::syntheticStub());
    return 0;
}
