// The command tail behind the program name (the options in it: options_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "startup/startup.h"
#include "tests/support/wide_text.h"

namespace {

using kestra_test::utf8;
using kestra_test::wide;

std::string tailOf(std::string commandLine) {
    std::u16string line = wide(commandLine);
    return utf8(findCommandTail(line.data()));
}

TEST(CommandTail, FollowsTheProgramName) {
    struct Case {
        const char* line;
        const char* tail;
    } cases[] = {
        {"", ""},
        {"setup.exe", ""},
        {"\"C:\\My Files\\setup.exe\"", ""},
        {"\"C:\\My Files\\setup.exe\" -info", " -info"},
        {"setup.exe -auto", "-auto"},
        {"setup.exe  two", " two"},
        {"setup.exe\t-auto", ""},  // a tab does not end the name
        {"\"unterminated -auto", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tailOf(c.line), c.tail) << c.line;
}

}  // namespace
