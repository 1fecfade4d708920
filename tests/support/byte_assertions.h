// Comparing large byte strings in tests: report sizes and where they part,
// not the bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kestra_test {

inline testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    return testing::AssertionFailure() << actual.size() << " bytes against " << expected.size()
                                       << " expected, first difference at " << i;
}

}  // namespace kestra_test
