// The package's own options on its command line: whole words in any case,
// in a run-and-clean-up package only at the start of the tail and each
// once, the rest of the tail the program's exactly as typed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "startup/startup.h"
#include "tests/support/wide_text.h"

using namespace kestra_test;

namespace {

struct OptionCase {
    bool temporary;
    const char* tail;
    unsigned options;        // bits of StubOption
    bool autoMode;
    const char* folder;      // optionFolder
    const char* log;         // logPath
    const char* programArguments;  // run-and-clean-up packages only
};

constexpr unsigned bit(int option) { return 1u << option; }

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, AreReadAsWholeWords) {
    const OptionCase& c = GetParam();
    std::memset(&sfx, 0, sizeof sfx);
    std::u16string tail = wide(c.tail);
    parseOptions(tail.c_str(), c.temporary);
    EXPECT_EQ(sfx.options, c.options);
    EXPECT_EQ(sfx.autoMode != 0, c.autoMode);
    EXPECT_EQ(utf8(sfx.optionFolder), c.folder);
    EXPECT_EQ(utf8(sfx.logPath), c.log);
    if (c.temporary) EXPECT_EQ(utf8(sfx.programArguments), c.programArguments);
}

const std::string kLongFolder = "C:\\" + std::string(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    RunAndCleanUp, Options,
    testing::Values(
        OptionCase{true, " -quiet -log C:\\x.log /AutoUpgrade=1 -information.txt /s", bit(OPTION_QUIET) | bit(OPTION_LOG),
                   false, "", "C:\\x.log", "/AutoUpgrade=1 -information.txt /s"},
        OptionCase{true, " /AutoUpgrade=1 -quiet", 0, false, "", "", "/AutoUpgrade=1 -quiet"},
        OptionCase{true, "  -information.txt", 0, false, "", "", "-information.txt"},
        OptionCase{true, " -INFO", bit(OPTION_INFO), false, "", "", ""},
        // Each once: a second QUIET is the program's.
        OptionCase{true, " -Quiet /QUIET /x", bit(OPTION_QUIET), false, "", "", "/QUIET /x"},
        // AUTO takes no folder here: what follows is the program's.
        OptionCase{true, " -auto C:\\x", bit(OPTION_AUTO), true, "", "", "C:\\x"},
        OptionCase{true, " -extract \"C:\\Program Files\\Acme\" /q", bit(OPTION_EXTRACT), true, "C:\\Program Files\\Acme",
                   "", "/q"},
        // Without its value LOG is no option.
        OptionCase{true, " -log", 0, false, "", "", "-log"},
        OptionCase{true, " -log -quiet", 0, false, "", "", "-log -quiet"},
        OptionCase{true, " \"-quiet\" x", 0, false, "", "", "\"-quiet\" x"},
        OptionCase{true, " -quiet日本 x", 0, false, "", "", "-quiet日本 x"}));

INSTANTIATE_TEST_SUITE_P(
    Ordinary, Options,
    testing::Values(
        OptionCase{false, " -auto C:\\Program Files\\Acme ", bit(OPTION_AUTO), true, "C:\\Program Files\\Acme", "", ""},
        OptionCase{false, " -auto \"C:\\a b\" -quiet", bit(OPTION_AUTO) | bit(OPTION_QUIET), true, "C:\\a b", "", ""},
        OptionCase{false, " -quiet -log \"C:\\Logs\\ログ.txt\" /auto C:\\日本語", bit(OPTION_AUTO) | bit(OPTION_QUIET) | bit(OPTION_LOG),
                   true, "C:\\日本語", "C:\\Logs\\ログ.txt", ""},
        OptionCase{false, " /AutoUpgrade=1", 0, false, "", "", ""},
        OptionCase{false, " -autoC:\\x", 0, false, "", "", ""},
        OptionCase{false, " Z:\\tmp\\out-infozip", 0, false, "", "", ""},
        OptionCase{false, " x -info", bit(OPTION_INFO), false, "", "", ""},
        OptionCase{false, " -auto Z:\\tmp\\out-infozip -info", bit(OPTION_AUTO) | bit(OPTION_INFO), true,
                   "Z:\\tmp\\out-infozip", "", ""},
        OptionCase{false, " -auto C:\\Program Files\\Acme -Quiet", bit(OPTION_AUTO) | bit(OPTION_QUIET), true,
                   "C:\\Program Files\\Acme", "", ""},
        OptionCase{false, " -auto \"Z:\\my -info\"", bit(OPTION_AUTO), true, "Z:\\my -info", "", ""},
        OptionCase{false, " -infos -inf x-infoy", 0, false, "", "", ""},
        OptionCase{false, " -auto", bit(OPTION_AUTO), true, "", "", ""},
        OptionCase{false, " -extract C:\\x", bit(OPTION_EXTRACT), true, "C:\\x", "", ""},
        OptionCase{false, " -noauto", bit(OPTION_NOAUTO), false, "", "", ""}));

// A folder too long for any path is no place to unzip unattended: the
// dialog waits for the user.
TEST(OptionsEdge, AnAutoFolderTooLongLeavesTheChoiceToTheUser) {
    std::memset(&sfx, 0, sizeof sfx);
    std::u16string tail = wide(" -auto " + kLongFolder);
    parseOptions(tail.c_str(), false);
    EXPECT_FALSE(sfx.autoMode);
    EXPECT_EQ(sfx.optionFolder[0], 0);
}

// The package's own AUTO flag holds unless NOAUTO is given.
TEST(OptionsEdge, NoautoOverridesThePackagesAutoFlag) {
    std::memset(&sfx, 0, sizeof sfx);
    sfx.autoMode = TRUE;
    std::u16string tail = wide(" /NoAuto");
    parseOptions(tail.c_str(), false);
    EXPECT_FALSE(sfx.autoMode);
    sfx.autoMode = TRUE;
    tail = wide(" /NoAutomatic");
    parseOptions(tail.c_str(), false);
    EXPECT_TRUE(sfx.autoMode);
}

}  // namespace
