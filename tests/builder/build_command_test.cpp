// What `kestra-pack build` offers to build systems and to a user at a
// terminal: the option table and the list the CMake package takes its
// keywords from, the dependency file, the password file, the progress line.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "builder/build_options.h"
#include "builder/depfile.h"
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

// Every option of the table is the parser's: given alone it is known, and
// it asks for a value exactly when the table gives it a placeholder.
TEST_F(BuildCommand, EveryOptionOfTheTableIsParsed) {
    std::vector<std::string> words;
    for (const kpack::BuildOption& option : kpack::buildOptions()) {
        for (const char* name : {option.shortName, option.name}) {
            if (!name) continue;
            CommandResult alone = runCommand(packTool() + " build " + name);
            EXPECT_EQ(alone.exitCode, 2) << name;
            EXPECT_EQ(alone.output.find("unknown option"), std::string::npos) << name;
            EXPECT_EQ(alone.output.find(std::string(name) + " needs a value") != std::string::npos,
                      option.placeholder != nullptr)
                << alone.output;
        }
    }
    CommandResult unknown = pack("--zip in.zip --colour red");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.output.rfind("kestra-pack: unknown option --colour\n\nUsage:\n", 0), 0u) << unknown.output;
}

// --list-options names every row by its long name, value or flag, and the
// CMake package makes one keyword of each: --start-message gives
// START_MESSAGE among the value keywords.
TEST_F(BuildCommand, ListedOptionsAreTheTablesAndTheCMakeKeywords) {
    std::string expected, flags, values;
    for (const kpack::BuildOption& option : kpack::buildOptions()) {
        std::string name = option.name;
        ASSERT_EQ(name.rfind("--", 0), 0u) << name;
        expected += name + (option.placeholder ? " value\n" : " flag\n");
        std::string keyword;
        for (char c : name.substr(2)) keyword += c == '-' ? '_' : (char)std::toupper((unsigned char)c);
        std::string& keywords = option.placeholder ? values : flags;
        keywords += keywords.empty() ? keyword : ";" + keyword;
    }
    CommandResult listing = runCommand(packTool() + " build --list-options");
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_EQ(listing.output, expected);
    for (const char* expectedValue : {"--output value\n", "--from value\n", "--start-message value\n"})
        EXPECT_NE(listing.output.find(expectedValue), std::string::npos) << expectedValue;
    for (const char* expectedFlag : {"--span-exe flag\n", "--auto flag\n", "--quiet flag\n"})
        EXPECT_NE(listing.output.find(expectedFlag), std::string::npos) << expectedFlag;

    writeText(path("keywords.cmake"),
              "include(" + (fs::path(KESTRA_SOURCE_DIR) / "cmake/package/KestraFunctions.cmake").string() + ")\n"
              "execute_process(COMMAND \"" + packTool() + "\" build --list-options OUTPUT_VARIABLE listed)\n"
              "string(REGEX REPLACE \"\\n$\" \"\" listed \"${listed}\")\n"
              "string(REPLACE \"\\n\" \";\" _KESTRA_OPTIONS \"${listed}\")\n"
              "_kestra_keywords(flags values)\n"
              "message(\"flags=${flags}\")\n"
              "message(\"values=${values}\")\n");
    CommandResult keywords = runCommand("cmake -P " + shellQuote(path("keywords.cmake").string()));
    ASSERT_EQ(keywords.exitCode, 0) << keywords.output;
    EXPECT_EQ(keywords.output, "flags=" + flags + "\nvalues=" + values + "\n");
}

// A limit shown in the usage text is the one the build keeps: a value of
// that many bytes (characters for the version texts) is taken, one more is
// refused with the text's own message.
TEST_F(BuildCommand, ValuesOverTheTablesLimitsAreRefused) {
    writeText(path("small/a.txt"), "x");
    kpack::writeFile(path("in.zip"), kpack::zipFolder(path("small")));
    // How each refusal starts, and what its limit counts.
    const std::map<std::string, std::pair<std::string, const char*>> refusals = {
        {"--folder", {"the default folder takes", " bytes in code page 65001 (UTF-8)"}},
        {"--start-message", {"the start message takes", " bytes in code page 65001 (UTF-8)"}},
        {"--caption", {"the caption takes", " bytes in code page 65001 (UTF-8)"}},
        {"--info", {"the info text takes", " bytes in code page 65001 (UTF-8)"}},
        {"--run", {"the command takes", " bytes in code page 65001 (UTF-8)"}},
        {"--run-args", {"the command arguments takes", " bytes in code page 65001 (UTF-8)"}},
        {"--product-name", {"--product-name is", " characters long"}},
        {"--company", {"--company is", " characters long"}},
        {"--description", {"--description is", " characters long"}},
    };
    CommandResult help = runCommand(packTool() + " help build");
    std::set<std::string> limited;
    for (const kpack::BuildOption& option : kpack::buildOptions()) {
        if (!option.limit) continue;
        std::string name = option.name;
        limited.insert(name);
        size_t row = help.output.find("\n  " + name + " ");
        ASSERT_NE(row, std::string::npos) << name;
        std::string described = help.output.substr(row, help.output.find("\n  -", row + 1) - row);
        EXPECT_NE(described.find("(at most " + std::to_string(option.limit)), std::string::npos) << described;
        auto refusal = refusals.find(name);
        ASSERT_NE(refusal, refusals.end()) << name << " has a limit but no refusal here";
        std::string before = "--zip in.zip " + std::string(name == "--run-args" ? "--run x " : "") + name + " ";
        // The synthetic stub has no room for version texts: at their limit
        // they are only not refused for their length.
        CommandResult atLimit = pack(before + std::string(option.limit, 'x'));
        EXPECT_EQ(atLimit.output.find("at most"), std::string::npos) << name << ": " << atLimit.output;
        bool countsBytes = std::string(refusal->second.second).find("bytes") != std::string::npos;
        if (countsBytes || !kestra_test::realStubPath().empty())
            EXPECT_EQ(atLimit.exitCode, 0) << name << ": " << atLimit.output;
        CommandResult over = pack(before + std::string(option.limit + 1, 'x'));
        EXPECT_EQ(over.exitCode, 1) << name;
        EXPECT_EQ(over.output, "kestra-pack: " + refusal->second.first + " " + std::to_string(option.limit + 1) +
                                   refusal->second.second + "; at most " + std::to_string(option.limit) + " fit\n")
            << name;
    }
    EXPECT_EQ(limited.size(), refusals.size());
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

    // A set of disks stands as its first file; the archive it waits in
    // while the volumes are written is no input.
    ASSERT_EQ(pack("--from tree --span 100000 --depfile span.d").exitCode, 0);
    expected = root + "/disk1/out.exe:";
    for (const char* input : {"tree", "tree/deep", "tree/deep/er", "tree/deep/er/last\\ file.txt", "tree/docs",
                              "tree/docs/numbers.txt", "tree/empty.txt", "tree/readme.txt", "stub.exe"})
        expected += " \\\n  " + root + "/" + input;
    EXPECT_EQ(readText(path("span.d")), expected + "\n");
    // Nor is an archive written anew, here for offsets that did not count the bytes in front.
    sh("zip -q -r plain.zip tree && (printf 'front'; cat plain.zip) > shifted.zip");
    ASSERT_EQ(pack("--zip shifted.zip --depfile shifted.d").exitCode, 0);
    EXPECT_EQ(readText(path("shifted.d")),
              root + "/out.exe: \\\n  " + root + "/shifted.zip \\\n  " + root + "/stub.exe\n");
}

// AES-256 by default, quietly; the traditional kind on request, with a
// warning that says what it does not resist; inspect names each.
TEST_F(BuildCommand, EncryptionKindsAndWhatTheySay) {
    makeSampleTree();
    const std::string inspect = packTool() + " inspect " + shellQuote(path("out.exe").string());
    CommandResult aes = pack("--from tree --password 'Open sesame'");
    ASSERT_EQ(aes.exitCode, 0) << aes.output;
    EXPECT_EQ(aes.output.find("warning"), std::string::npos) << aes.output;
    CommandResult shown = runCommand(inspect);
    EXPECT_NE(shown.output.find("encryption: strongest AES-256 AE-2, weakest AES-256 AE-2\n"), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find(" AES-256 AE-2 \"readme.txt\""), std::string::npos) << shown.output;

    CommandResult old = pack("--from tree --password 'Open sesame' --encryption zipcrypto");
    ASSERT_EQ(old.exitCode, 0) << old.output;
    EXPECT_NE(old.output.find("kestra-pack: warning: zipcrypto keeps out a casual reader only: anyone who knows 12 "
                              "bytes of one file in the package"),
              std::string::npos)
        << old.output;
    EXPECT_EQ(runCommand("unzip -t -P 'Open sesame' " + shellQuote(path("out.exe").string())).exitCode, 0);
    shown = runCommand(inspect);
    EXPECT_NE(shown.output.find("encryption: strongest traditional, weakest traditional\n"), std::string::npos)
        << shown.output;

    struct Refusal {
        const char* arguments;
        const char* message;
    } refusals[] = {
        {"--from tree --password x --encryption rot13", "--encryption takes aes256 or zipcrypto"},
        {"--from tree --encryption zipcrypto", "--encryption needs --password or --password-file"},
        {"--from tree --password \"$(printf '\\351t\\351')\"", "the password is not UTF-8 text"},
    };
    for (const Refusal& r : refusals) {
        CommandResult refused = runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() +
                                           " build --stub stub.exe -o refused.exe " + r.arguments);
        EXPECT_NE(refused.exitCode, 0) << r.arguments;
        EXPECT_NE(refused.output.find(r.message), std::string::npos) << refused.output;
    }
}

TEST_F(BuildCommand, PasswordFromTheFirstLineOfAFile) {
    makeSampleTree();
    writeText(path("secret.txt"), "Open sesame\r\nnot this line\n");
    ASSERT_EQ(pack("--from tree --password-file secret.txt").exitCode, 0);
    EXPECT_EQ(runCommand("7z t -tzip -p'Open sesame' " + shellQuote(path("out.exe").string())).exitCode, 0);
    EXPECT_NE(runCommand("7z t -tzip -p'Open sesame\r' " + shellQuote(path("out.exe").string())).exitCode, 0);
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
