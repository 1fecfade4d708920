// The command tail behind the program name, and the AUTO / NOAUTO option.
#include <gtest/gtest.h>

#include <string>

#include "startup/startup.h"
#include "startup/text.h"
#include "tests/support/engine_scene.h"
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

TEST(InfoOption, OnlyAsAnOptionOfItsOwn) {
    struct Case {
        const char* tail;
        bool info;
    } cases[] = {
        {"-info", true},
        {" -info", true},             // "prog" -info
        {"-auto -info", true},        // after other options
        {"-auto Z:\\out -info", true},
        {"-infos", true},             // runs on into more letters
        {"-auto Z:\\tmp\\out-infozip", false},
        {"-auto \"Z:\\my -info\"", false},  // inside a quoted folder
        {"x-infoy", false},
        {"-INFO", false},
        {"-inf", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasInfoOption(wide(c.tail).c_str()), c.info) << c.tail;
}

struct AutoCase {
    const char* tail;
    bool autoBefore;
    bool autoAfter;
    const char* folderAfter;  // configured folder is "C:\\Conf"
};

class ParseAutoOptionTest : public ::testing::TestWithParam<AutoCase> {};

TEST_P(ParseAutoOptionTest, SetsModeAndFolder) {
    const AutoCase& c = GetParam();
    kestra_test::prepareEngine();
    textCopy(sfx.targetFolder, PATH_BUFFER, WSTR("C:\\Conf"));
    sfx.autoMode = c.autoBefore;
    ParseAutoOption(wide(c.tail).c_str());
    EXPECT_EQ(sfx.autoMode != 0, c.autoAfter);
    EXPECT_EQ(utf8(sfx.targetFolder), c.folderAfter);
}

const std::string kLongFolder(300, 'x');
const std::string kLongTail = "-auto " + kLongFolder;

INSTANTIATE_TEST_SUITE_P(
    Tails, ParseAutoOptionTest,
    ::testing::Values(AutoCase{"", false, false, "C:\\Conf"}, AutoCase{"/s /auto", false, false, "C:\\Conf"},
                      AutoCase{"-aut", false, false, "C:\\Conf"}, AutoCase{"-auto", false, true, "C:\\Conf"},
                      AutoCase{"-NoAuto", true, false, "C:\\Conf"}, AutoCase{"-noautomatic", true, false, "C:\\Conf"},
                      AutoCase{"-auto X:\\My Files", false, true, "X:\\My Files"},
                      AutoCase{"-auto \"X:\\My Files\" more words", false, true, "X:\\My Files"},
                      AutoCase{"/automatic", false, true, "MATIC"},
                      AutoCase{"-autox:\\out", false, true, "X\x1A\\OUT"},
                      AutoCase{"x -auto   D:\\out", false, true, "D:\\out"},
                      AutoCase{"-autograph", false, true, "GRAPH"},
                      // a folder that fits no path is not taken, and nothing is
                      // unzipped unattended to another place
                      AutoCase{kLongTail.c_str(), false, false, "C:\\Conf"}));

}  // namespace
