// kestra-pack: builds self-extracting packages and inspects them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "builder/build_command.h"
#include "builder/build_options.h"
#include "builder/depfile.h"
#include "builder/package_builder.h"

namespace {

using kpack::UsageError;

const char INSPECT_PART[] =
    "inspect: prints the header, the flags, the texts, the start-up checks and the\n"
    "entries of PACKAGE. Exit code 0 only when no check fails.\n";

const char PACKAGE_PART[] =
    "A package's own options, on its command line (whole words, in any case; a --temp\n"
    "package takes them only at the start, the rest going to its program as typed):\n"
    "-auto [FOLDER] unzip at once; -quiet no window at all, every question answered the\n"
    "unattended way; -log FILE append what the run does to FILE; -extract FOLDER only\n"
    "unzip (a --temp package runs nothing); -noauto wait for the user; -info the info\n"
    "text. A --temp package's own failures end with 1602 (cancelled) or 1603 (failed).\n"
    "\n"
    "Exit codes: 0 done, 1 refused or a check failed, 2 wrong usage.\n";

// The full help, printed for `--help`, `-h` and `help`, and again after the message of every usage
// error.
const std::string USAGE = "Usage:\n" + kpack::buildSynopsis() +
                          "  kestra-pack inspect PACKAGE\n"
                          "  kestra-pack --help\n"
                          "  kestra-pack help build      (or build --help) the build command only\n"
                          "\n" +
                          kpack::buildUsagePart() + "\n" + INSPECT_PART + "\n" + PACKAGE_PART;

// What `build --help` and `help build` print.
const std::string BUILD_USAGE =
    "Usage:\n" + kpack::buildSynopsis() + "\n" + kpack::buildUsagePart() + "\n" + PACKAGE_PART;

int build(const std::vector<std::string>& arguments, const char* argv0) {
    // Everything read from here on is named in the dependency file.
    kpack::startInputLog();
    // This is recognised only as the sole argument. With other arguments beside it, the parser
    // decides.
    if (arguments.size() == 1 && arguments[0] == "--list-options") {
        std::fputs(kpack::buildOptionList().c_str(), stdout);
        return 0;
    }
    kpack::BuildRequest request;
    // A Help result means the arguments asked for the build help. It is printed with exit code 0.
    if (kpack::parseBuildArguments(arguments, request) == kpack::BuildArguments::Help) {
        std::fputs(BUILD_USAGE.c_str(), stdout);
        return 0;
    }
    return kpack::runBuild(request, argv0);
}

// `argc` and `argv` here are the arguments after "inspect". A damaged package throws, and main
// turns that into exit code 1, the same code as a failed check.
int inspect(int argc, char** argv) {
    if (argc != 1) throw UsageError{"inspect takes one package"};
    kpack::Inspection inspection = kpack::inspectPackageFile(kpack::pathOf(argv[0]));
    std::fputs(kpack::formatInspection(inspection).c_str(), stdout);
    return inspection.passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The arguments through the wide calls, as UTF-8: texts and names in any
    // language, whatever the console's code page.
    std::vector<std::string> arguments;
    std::vector<char*> pointers;
    int count = 0;
    // When this call fails, the narrow `argv` from the C runtime is used as it stands.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 0; i < count; ++i) {
            // Passing -1 as the length makes `n` count the terminating zero, so "ab" gives 3. A
            // failed conversion gives 0, and a one-byte string is made so that the resize below
            // leaves it empty.
            int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(n > 0 ? (size_t)n : 1, '\0');
            if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
            text.resize(text.size() - 1);
            arguments.push_back(text);
        }
        LocalFree(wide);
        // The pointers are taken only once `arguments` is complete, so no later push_back can move
        // the strings under them. Both vectors live until main returns.
        for (std::string& a : arguments) pointers.push_back(a.data());
        // The list ends with a null pointer, like C's own `argv`.
        pointers.push_back(nullptr);
        argc = count;
        argv = pointers.data();
    }
#endif
    std::string command = argc > 1 ? argv[1] : "";
    try {
        // "help build" must be exact. It is checked before the next line, which refuses any other
        // argument after "help".
        if (command == "help" && argc == 3 && std::strcmp(argv[2], "build") == 0) {
            std::fputs(BUILD_USAGE.c_str(), stdout);
            return 0;
        }
        if (command == "help" && argc > 2) throw UsageError{"help takes nothing, or build"};
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(USAGE.c_str(), stdout);
            return 0;
        }
        // Everything after "build" goes to the build command, and the program's own path goes
        // along with it.
        if (command == "build") return build(std::vector<std::string>(argv + 2, argv + argc), argv[0]);
        if (command == "inspect") return inspect(argc - 2, argv + 2);
        throw UsageError{command.empty() ? "no command given" : "unknown command " + command};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kestra-pack: %s\n\n%s", e.message.c_str(), USAGE.c_str());
        return 2;
    } catch (const kpack::Error& e) {
        std::fprintf(stderr, "kestra-pack: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestra-pack: %s\n", e.what());
        return 1;
    }
}
