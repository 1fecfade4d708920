// What `kestra-pack build` offers to build systems and to a user at a
// terminal: the option list the CMake package takes its keywords from, the
// dependency file, the password file, and the progress line.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "builder/depfile.h"
#include "builder/option_list.h"
#include "builder/progress_line.h"
#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

class BuildCommand : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
    }

    CommandResult pack(const std::string& arguments) {
        return runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() +
                          " build --stub stub.exe -o out.exe " + arguments);
    }
};

TEST(OptionList, ReadFromTheBuildPartOfTheUsageText) {
    const std::string usage =
        "Usage:\n"
        "  kestra-pack build [--stub STUB] -o PACKAGE [options]\n"
        "\n"
        "build: makes PACKAGE.\n"
        "  --stub FILE              the stub\n"
        "  -o, --output FILE        the package\n"
        "  --span-exe               with --span: name every volume NAME.EXE\n"
        "  --start-asks yes-no|ok-cancel\n"
        "                           the start message asks; --not-an-option here\n"
        "  --auto\n"
        "What the package shows (texts: byte for byte):\n"
        "  --info TEXT              the info text\n"
        "\n"
        "inspect: prints the header.\n"
        "  --later VALUE            not a build option\n";
    std::vector<kpack::ListedOption> listed = kpack::buildOptionsFromUsage(usage);
    EXPECT_EQ(kpack::formatOptionList(listed),
              "--stub value\n--output value\n--span-exe flag\n--start-asks value\n--auto flag\n--info value\n");
}

// Every option the parser takes is listed, and each listed option is taken
// as the list says: a value option without its value is "needs a value",
// a flag is not.
TEST_F(BuildCommand, ListedOptionsAreTheParsersOwn) {
    CommandResult listing = runCommand(packTool() + " build --list-options");
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    std::map<std::string, bool> listed;
    std::istringstream lines(listing.output);
    std::string name, kind;
    while (lines >> name >> kind) {
        ASSERT_TRUE(kind == "value" || kind == "flag") << name << " " << kind;
        listed[name] = kind == "value";
    }
    for (const char* expected : {"--output", "--from", "--zip", "--start-message", "--password-file", "--depfile"})
        EXPECT_TRUE(listed.count(expected) && listed[expected]) << expected;
    for (const char* expected : {"--span-exe", "--auto", "--quiet", "--install-verb"})
        EXPECT_TRUE(listed.count(expected) && !listed[expected]) << expected;

    std::string source = readText(fs::path(KESTRA_SOURCE_DIR) / "builder/main.cpp");
    std::regex parsed("option == \"(--[a-z0-9-]+)\"");
    std::set<std::string> parsedNames;
    for (std::sregex_iterator it(source.begin(), source.end(), parsed), end; it != end; ++it)
        parsedNames.insert((*it)[1]);
    ASSERT_GT(parsedNames.size(), 20u);
    for (const std::string& option : parsedNames) EXPECT_TRUE(listed.count(option)) << option << " is not in --help";

    for (const auto& [option, takesValue] : listed) {
        CommandResult alone = runCommand(packTool() + " build " + option);
        EXPECT_EQ(alone.exitCode, 2) << option;
        EXPECT_EQ(alone.output.find("unknown option"), std::string::npos) << option;
        EXPECT_EQ(alone.output.find(option + " needs a value") != std::string::npos, takesValue) << alone.output;
    }
}

// `build --help` and `help build` print the build's usage and nothing
// else, and build nothing, even after other options; help on anything
// else is wrong usage.
TEST_F(BuildCommand, HelpOnTheBuild) {
    makeSampleTree();
    CommandResult byOption = pack("--from tree --help");
    CommandResult byCommand = runCommand(packTool() + " help build");
    EXPECT_EQ(byOption.exitCode, 0) << byOption.output;
    EXPECT_EQ(byCommand.exitCode, 0) << byCommand.output;
    EXPECT_FALSE(fs::exists(path("out.exe")));
    EXPECT_EQ(byOption.output, byCommand.output);
    EXPECT_EQ(byCommand.output.rfind("Usage:\n  kestra-pack build [--stub STUB] -o PACKAGE", 0), 0u) << byCommand.output;
    for (const char* part : {"  --from FOLDER ", "  --icon FILE.ico ", "SOURCE_DATE_EPOCH", "-auto [FOLDER]", "Exit codes:"})
        EXPECT_NE(byCommand.output.find(part), std::string::npos) << part;
    for (const char* other : {"unknown option", "inspect"}) EXPECT_EQ(byCommand.output.find(other), std::string::npos) << other;

    CommandResult unknown = runCommand(packTool() + " help inspection");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.output.rfind("kestra-pack: help takes nothing, or build\n", 0), 0u) << unknown.output;
}

TEST(Depfile, NamesEscapedForMakeAndNinja) {
    EXPECT_EQ(kpack::depfileText("/b/out.exe", {"/s/a.txt", "/s/with space.txt", "/s/#1", "/s/$HOME", "/s/x\\ y"}),
              "/b/out.exe: \\\n  /s/a.txt \\\n  /s/with\\ space.txt \\\n  /s/\\#1 \\\n  /s/$$HOME \\\n"
              "  /s/x\\\\\\ y\n");
    EXPECT_THROW(kpack::depfileText("/b/out.exe", {"/s/line\nbreak"}), kpack::Error);
}

// The dependency file names the package, and everything read: the stub,
// every file and every folder under --from, and the text files.
TEST_F(BuildCommand, DepfileNamesEverythingRead) {
    fs::path tree = makeSampleTree();
    writeText(tree / "deep/er/last file.txt", "x");
    writeText(path("message.txt"), "Hello");
    writeText(path("secret.txt"), "pw\n");
    CommandResult made = pack("--from tree --start-message-file message.txt --password-file secret.txt "
                              "--depfile deps/out.d");
    // The dependency file's folder must exist, as for a compiler's.
    EXPECT_EQ(made.exitCode, 1) << made.output;
    EXPECT_FALSE(fs::exists(path("deps/out.d")));
    fs::create_directories(path("deps"));
    made = pack("--from tree --start-message-file message.txt --password-file secret.txt --depfile deps/out.d");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    std::string root = fs::canonical(dir).string();
    std::string expected = root + "/out.exe:";
    for (const char* input : {"message.txt", "secret.txt", "tree", "tree/deep", "tree/deep/er",
                              "tree/deep/er/last\\ file.txt", "tree/docs", "tree/docs/numbers.txt", "tree/empty.txt",
                              "tree/readme.txt", "stub.exe"})
        expected += " \\\n  " + root + "/" + input;
    EXPECT_EQ(readText(path("deps/out.d")), expected + "\n");

    // A set of disks stands as its first file.
    ASSERT_EQ(pack("--from tree --span 100000 --depfile span.d").exitCode, 0);
    EXPECT_EQ(readText(path("span.d")).rfind(root + "/disk1/out.exe: \\\n", 0), 0u) << readText(path("span.d"));
}

TEST_F(BuildCommand, PasswordFromTheFirstLineOfAFile) {
    makeSampleTree();
    writeText(path("secret.txt"), "Open sesame\r\nnot this line\n");
    ASSERT_EQ(pack("--from tree --password-file secret.txt").exitCode, 0);
    EXPECT_EQ(runCommand("unzip -t -P 'Open sesame' " + shellQuote(path("out.exe").string())).exitCode, 0);
    EXPECT_NE(runCommand("unzip -t -P 'Open sesame\r' " + shellQuote(path("out.exe").string())).exitCode, 0);
    // The password is nowhere in what the command prints.
    CommandResult made = pack("--from tree --password-file secret.txt");
    EXPECT_EQ(made.output.find("sesame"), std::string::npos) << made.output;

    writeText(path("empty.txt"), "\nsecond line\n");
    writeText(path("in.zip"), "");
    struct Case {
        std::string arguments, message;
        int exitCode;
    } cases[] = {
        {"--from tree --password-file empty.txt", "the password is empty", 2},
        {"--from tree --password-file missing.txt", "cannot open missing.txt", 1},
        {"--from tree --password pw --password-file secret.txt", "give --password or --password-file, not both", 2},
        {"--zip in.zip --password-file secret.txt", "--password-file applies to --from only", 2},
    };
    for (const Case& c : cases) {
        fs::remove(path("out.exe"));
        CommandResult r = pack(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
        EXPECT_FALSE(fs::exists(path("out.exe"))) << c.arguments;
    }
}

TEST(Progress, TextCountsFilesAndBytesInTheTotalsUnit) {
    EXPECT_EQ(kpack::progressText({0, 0}, {3, 900}), "kestra-pack: 0 of 3 files, 0 of 900 bytes (0%)");
    EXPECT_EQ(kpack::progressText({1, 512}, {3, 2048}), "kestra-pack: 1 of 3 files, 0.5 of 2.0 KiB (25%)");
    EXPECT_EQ(kpack::progressText({20, 3u << 20}, {2000, 256u << 20}),
              "kestra-pack: 20 of 2000 files, 3.0 of 256.0 MiB (1%)");
    EXPECT_EQ(kpack::progressText({5, 6ull << 30}, {5, 5ull << 30}), "kestra-pack: 5 of 5 files, 6.0 of 5.0 GiB (100%)");
    EXPECT_EQ(kpack::progressText({0, 0}, {0, 0}), "kestra-pack: 0 of 0 files, 0 of 0 bytes");
}

// Runs the build with standard error on a pseudo-terminal; returns what
// the terminal received.
std::string buildOnTerminal(const std::string& folder, const std::string& arguments, int exitCode = 0) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
    std::string command = packTool() + " build " + arguments;
    pid_t child = fork();
    if (child == 0) {
        int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        int nothing = open("/dev/null", O_WRONLY);
        if (terminal < 0 || nothing < 0 || chdir(folder.c_str()) != 0) _exit(127);
        // Bytes as written, without the terminal's "\n" to "\r\n".
        termios mode;
        tcgetattr(terminal, &mode);
        mode.c_oflag &= ~OPOST;
        tcsetattr(terminal, TCSANOW, &mode);
        dup2(terminal, 2);
        dup2(nothing, 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, 60000) <= 0) break;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        received.append(buffer, (size_t)n);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == exitCode) << received;
    return received;
}

TEST_F(BuildCommand, ProgressOnATerminalOnly) {
    for (int i = 0; i < 40; ++i) {
        std::string text;
        for (int j = 0; j < 5000; ++j) text += std::to_string((j * 7919 + i) % 100003) + (j % 13 ? " " : "\n");
        writeText(path("big/part" + std::to_string(i / 10) + "/file" + std::to_string(i) + ".txt"), text);
    }
    uint64_t bytes = kpack::measureFolder(path("big")).bytes;
    ASSERT_EQ(kpack::measureFolder(path("big")).files, 40u);

    std::string shown = buildOnTerminal(dir.string(), "--stub stub.exe -o out.exe --from big");
    // Lines rewritten in place: carriage returns, one line break at the end.
    std::vector<std::string> states;
    size_t at = 0;
    while ((at = shown.find('\r', at)) != std::string::npos) {
        size_t end = shown.find_first_of("\r\n", at + 1);
        states.push_back(shown.substr(at + 1, end - at - 1));
        at = end;
    }
    // The first at once, then every few tenths of a second, the last when done.
    ASSERT_GE(states.size(), 2u) << shown;
    EXPECT_EQ(states.front(), kpack::progressText({0, 0}, {40, bytes}));
    for (const std::string& state : states)
        EXPECT_TRUE(std::regex_match(state, std::regex("kestra-pack: [0-9]+ of 40 files, [0-9.]+ of [0-9.]+ MiB "
                                                       "\\([0-9]+%\\) *")))
            << state;
    EXPECT_EQ(states.back(), kpack::progressText({40, bytes}, {40, bytes}));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_TRUE(fs::exists(path("out.exe")));

    // With --quiet, and through a pipe, nothing is shown.
    EXPECT_EQ(buildOnTerminal(dir.string(), "--stub stub.exe -o quiet.exe --from big --quiet"), "");
    CommandResult piped = runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() +
                                     " build --stub stub.exe -o piped.exe --from big 2>&1 >/dev/null");
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.output, "");

    // A build that fails half-way ends the progress line before its message.
    writeText(path("bad/a.txt"), "a");
    ASSERT_EQ(mkfifo(path("bad/b.pipe").c_str(), 0600), 0);
    shown = buildOnTerminal(dir.string(), "--stub stub.exe -o bad.exe --from bad", 1);
    EXPECT_NE(shown.find("%)\nkestra-pack: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("is neither a file nor a folder"), std::string::npos) << shown;
}

}  // namespace
}  // namespace builder_test
