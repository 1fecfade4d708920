// kestra-pack: builds self-extracting packages and inspects them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "builder/depfile.h"
#include "builder/option_list.h"
#include "builder/package_builder.h"
#include "builder/progress_line.h"

namespace {

const char BUILD_SYNOPSIS[] =
    "  kestra-pack build [--stub STUB] -o PACKAGE (--zip ARCHIVE | --from FOLDER) [options]\n";

// The build command's part, from "build:" to the end of its options.
const char BUILD_PART[] =
    "build: makes PACKAGE from the stub and a ZIP archive.\n"
    "  --stub FILE              the stub (kestra-sfx.exe); a package may be given to repack it.\n"
    "                           Without it: the file KESTRA_STUB names when that is set, else\n"
    "                           kestra-sfx.exe beside kestra-pack, else ../share/kestra/kestra-sfx.exe\n"
    "                           relative to kestra-pack (where cmake --install puts it)\n"
    "  -o, --output FILE        the package to write; nothing is written when the build is refused\n"
    "  --zip FILE               a ZIP archive written by any common tool\n"
    "  --from FOLDER            zip everything below FOLDER, sorted by name\n"
    "  --password TEXT          with --from: encrypt every file (traditional ZIP encryption)\n"
    "  --password-file FILE     the same, the password being the first line of FILE\n"
    "  --span BYTES             spread the package over disks of BYTES bytes each: writes\n"
    "                           DIR/disk1/, DIR/disk2/, ... beside PACKAGE (DIR/NAME.EXE) and\n"
    "                           prints the files and the volume label of every disk; disk 1\n"
    "                           holds NAME.EXE and NAME.ZIP, every further disk a NAME.ZIP\n"
    "  --span-exe               with --span: name every volume NAME.EXE, the first being the package\n"
    "  --depfile FILE           also write FILE, a dependency file for make or ninja naming every\n"
    "                           file and folder read, so that a build system remakes the package\n"
    "                           when one changes or a file is added or removed\n"
    "  --quiet                  no progress line (shown on standard error when it is a terminal)\n"
    "\n"
    "What the package shows and does (texts are stored in the code page of --code-page,\n"
    "UTF-8 unless told otherwise; each limit counts the stored bytes, and a text over\n"
    "its limit is refused, never cut):\n"
    "  --folder TEXT            default target folder (at most 260); it may name environment\n"
    "                           variables, expanded on the user's machine: %LOCALAPPDATA%\\Acme.\n"
    "                           Each % pairs with the next one around a name of one or more\n"
    "                           characters without = or control characters; a lone % is refused\n"
    "  --start-message TEXT     message shown before the dialog (at most 513)\n"
    "  --start-message-file F   the same, read from a file (line breaks kept)\n"
    "  --start-asks yes-no|ok-cancel\n"
    "                           the start message asks, and No or Cancel ends the program;\n"
    "                           without this option it only informs, with an OK button\n"
    "  --caption TEXT           caption of the start message and of a setup title (at most 64)\n"
    "  --info TEXT              text shown when the package is started with -info (at most 511)\n"
    "  --info-file FILE         the same, read from a file\n"
    "  --run COMMAND            command opened in the target folder after unzipping (at most 256)\n"
    "  --run-args TEXT          its arguments (at most 256)\n"
    "  --install-verb           open the command with the \"Install\" verb\n"
    "  --temp                   with --run: unzip into a new temporary folder without asking,\n"
    "                           run the command from there, wait for it and what it starts,\n"
    "                           end with its exit code and remove the folder\n"
    "  --auto                   unzip without waiting for the user (the NOAUTO option overrides)\n"
    "  --overwrite              overwrite files without prompting (the check box starts checked)\n"
    "  --setup-title            title the dialog with the caption, or \"Setup\"\n"
    "  --stub-crc MODE          what the package's self-check covers:\n"
    "                             skip-pe-headers (default): everything from the section table on,\n"
    "                               so that the package can be code-signed afterwards (signing\n"
    "                               changes the PE headers, which this mode leaves out)\n"
    "                             whole: everything from the first byte (signing then breaks it)\n"
    "                             none: no self-check\n"
    "  --drop-signature         build from a signed stub or package all the same; the signature\n"
    "                           is left out, so sign the new package afterwards\n"
    "  --code-page N            the code page the texts above are stored in: 65001 (UTF-8, the\n"
    "                           default) reads right on every Windows; an ANSI code page (1252\n"
    "                           Western European, 932 Japanese, ...) only where it is the\n"
    "                           machine's own. Texts are typed in UTF-8, and a character the\n"
    "                           code page cannot hold is refused\n"
    "\n"
    "Entry names: the stub makes a name as UTF-8 when the entry says so (general-purpose\n"
    "bit 11), else in the unzipping machine's ANSI code page. The packager gives every\n"
    "name that is not plain ASCII that bit: names from --from, and from --zip a Unicode\n"
    "Path field, UTF-8 written on Unix or macOS, or else the code page below.\n"
    "  --name-code-page N|ansi  the code page of other --zip names (default 437, the ZIP\n"
    "                           format's own); ansi keeps them as stored\n"
    "\n"
    "What Windows shows of the package (each left out keeps the stub's; texts in UTF-8):\n"
    "  --elevation LEVEL        the rights it asks for: asInvoker (default: the user's own),\n"
    "                           highestAvailable, or requireAdministrator (for an installer\n"
    "                           that writes to Program Files)\n"
    "  --product-name TEXT      ProductName of the version resource (at most 256 characters)\n"
    "  --product-version A.B.C.D  ProductVersion and FileVersion, text and numbers (1.2.3-rc1 gives 1.2.3.0)\n"
    "  --company TEXT           CompanyName (at most 256 characters)\n"
    "  --description TEXT       FileDescription (at most 256 characters)\n"
    "  --icon FILE.ico          the package's icon: every image of the file, PNG ones included\n"
    "\n"
    "Reproducible packages: --from writes every time in UTC, so that the same folder gives the\n"
    "same bytes wherever it is packed (without --password, whose encryption is salted at random).\n"
    "When SOURCE_DATE_EPOCH is set (seconds since 1970-01-01 UTC, as date +%s prints them), no\n"
    "time written is later than it; a value that is not such a number is refused.\n";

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

const std::string USAGE = std::string("Usage:\n") + BUILD_SYNOPSIS +
                          "  kestra-pack inspect PACKAGE\n"
                          "  kestra-pack --help\n"
                          "  kestra-pack help build      (or build --help) the build command only\n"
                          "\n" +
                          BUILD_PART + "\n" + INSPECT_PART + "\n" + PACKAGE_PART;

// What `build --help` and `help build` print.
const std::string BUILD_USAGE =
    std::string("Usage:\n") + BUILD_SYNOPSIS + "\n" + BUILD_PART + "\n" + PACKAGE_PART;

// Asking for help is no option of the build itself (and so not in its
// option list): it prints the build's usage and builds nothing.
bool asksForHelp(const std::string& word) { return word == "--help" || word == "-h"; }

struct UsageError {
    std::string message;
};

// Arguments are UTF-8 (on Windows converted from the wide command line), so
// a path given as one is made from UTF-8.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The folder of this program's own executable; empty when unknown.
std::filesystem::path ownFolder(const char* argv0) {
    std::error_code error;
#ifdef _WIN32
    char name[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(NULL, name, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) return std::filesystem::path(name).parent_path();
#else
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
#endif
    // Elsewhere the name it was started by, when that is a path.
    std::string started = argv0 ? argv0 : "";
    if (started.find_first_of("/\\") == std::string::npos) return {};
    std::filesystem::path absolute = std::filesystem::absolute(started, error);
    return error ? std::filesystem::path() : absolute.parent_path();
}

// The stub when --stub is not given: the file KESTRA_STUB names when that
// is set, else kestra-sfx.exe beside this program, else the installed one
// in ../share/kestra. Says which one it takes; names every place it looked
// when there is none.
std::string findStub(const char* argv0) {
    const char* fromEnvironment = std::getenv("KESTRA_STUB");
    if (fromEnvironment && *fromEnvironment) {
        if (!std::filesystem::is_regular_file(fromEnvironment))
            throw kpack::Error(std::string("no stub: KESTRA_STUB names ") + fromEnvironment +
                               ", which is not a file (give --stub FILE, or mend or unset KESTRA_STUB)");
        std::printf("stub: %s (from KESTRA_STUB)\n", fromEnvironment);
        return fromEnvironment;
    }
    std::filesystem::path folder = ownFolder(argv0);
    std::vector<std::pair<std::filesystem::path, const char*>> places;
    if (!folder.empty()) {
        places.push_back({folder / "kestra-sfx.exe", "beside kestra-pack"});
        places.push_back({(folder / ".." / "share" / "kestra" / "kestra-sfx.exe").lexically_normal(),
                          "installed with kestra-pack"});
    }
    for (const auto& [place, what] : places) {
        if (std::filesystem::is_regular_file(place)) {
            std::printf("stub: %s (%s)\n", place.string().c_str(), what);
            return utf8Of(place);
        }
    }
    std::string message = "no stub found; give --stub FILE or set KESTRA_STUB. Looked for:";
    message += "\n  KESTRA_STUB: not set";
    for (const auto& [place, what] : places) message += "\n  " + place.string() + ": no such file";
    if (places.empty()) message += "\n  (the folder of kestra-pack itself is unknown)";
    throw kpack::Error(message);
}

// The first line of a file, without its line break.
std::string firstLineOf(const std::string& path) {
    kpack::Bytes bytes = kpack::readFile(path);
    std::string line(bytes.begin(), std::find(bytes.begin(), bytes.end(), (uint8_t)'\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string textFromFile(const std::string& path) {
    kpack::Bytes bytes = kpack::readFile(pathOf(path));
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += (char)bytes[i];
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

unsigned parseCodePage(const std::string& option, const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) == 0 || std::stoul(text) > 65535)
        throw UsageError{option + " takes a code page number, for instance 1252"};
    return (unsigned)std::stoul(text);
}

uint64_t parseBytes(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{"--span takes a disk's capacity in bytes, for instance 1457664"};
    uint64_t bytes = std::stoull(text);
    if (bytes == 0 || bytes > 0xFFFFFFFFull) throw UsageError{"--span takes a capacity from 1 byte to 4 GiB"};
    return bytes;
}

// The set's disks as folders disk1, disk2, ... beside the output name.
int writeSpannedSet(const kpack::Bytes& stub, const kpack::Bytes& archive, const kpack::Options& options,
                    const std::string& output, const kpack::SpanOptions& span) {
    namespace fs = std::filesystem;
    fs::path out = pathOf(output);
    fs::path base = out.parent_path();
    std::vector<kpack::SpannedDisk> disks = kpack::buildSpannedSet(stub, archive, options, utf8Of(out.filename()), span);
    // The names a volume of this set may have; the name was checked above.
    std::string name = utf8Of(out.filename());
    std::string stem = name.substr(0, name.size() - 4);
    std::vector<std::string> ours = {name, stem + ".EXE", stem + ".ZIP"};
    for (const kpack::SpannedDisk& d : disks) {
        fs::path folder = base / ("disk" + std::to_string(d.number));
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) throw kpack::Error("cannot make the folder " + folder.string() + ": " + error.message());
        // Volume files of an earlier set under this name would confuse the user.
        for (const std::string& name : ours) {
            bool onThisDisk = false;
            for (const kpack::VolumeFile& f : d.files) onThisDisk = onThisDisk || f.name == name;
            if (!onThisDisk) fs::remove(folder / pathOf(name), error);
        }
        for (const kpack::VolumeFile& f : d.files) kpack::writeFile(folder / pathOf(f.name), f.bytes);
    }
    std::printf("wrote a set of %u disks of at most %llu bytes each:\n", (unsigned)disks.size(),
                (unsigned long long)span.capacity);
    for (const kpack::SpannedDisk& d : disks) {
        fs::path folder = base / ("disk" + std::to_string(d.number));
        std::printf("disk %u: %s, volume label \"%s\"\n", d.number, folder.string().c_str(), d.label.c_str());
        for (const kpack::VolumeFile& f : d.files)
            std::printf("  %s (%lu bytes)\n", f.name.c_str(), (unsigned long)f.bytes.size());
    }
    fs::path stale = base / ("disk" + std::to_string(disks.size() + 1));
    if (fs::exists(stale))
        std::printf("note: %s is left from an earlier set and is not part of this one\n", stale.string().c_str());
    return 0;
}

// The dependency file: the package made and everything read to make it.
void writeDepfile(const std::string& depfile, const std::filesystem::path& target) {
    std::string text = kpack::depfileText(std::filesystem::absolute(target).lexically_normal(), kpack::inputsRead());
    kpack::writeFile(depfile, kpack::Bytes(text.begin(), text.end()));
}

int build(int argc, char** argv, const char* argv0) {
    std::string stub, output, zip, folder;
    kpack::Options options;
    kpack::FolderOptions folderOptions;
    bool passwordGiven = false;
    bool passwordFileGiven = false;
    bool spanGiven = false;
    kpack::SpanOptions span;
    std::string depfile;
    bool quiet = false;
    // Everything read from here on is named in the dependency file.
    kpack::startInputLog();
    if (argc == 1 && std::strcmp(argv[0], "--list-options") == 0) {
        std::fputs(kpack::formatOptionList(kpack::buildOptionsFromUsage(USAGE)).c_str(), stdout);
        return 0;
    }
    for (int i = 0; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{option + " needs a value"};
            return argv[++i];
        };
        if (asksForHelp(option)) {
            std::fputs(BUILD_USAGE.c_str(), stdout);
            return 0;
        }
        if (option == "--stub") stub = value();
        else if (option == "-o" || option == "--output") output = value();
        else if (option == "--zip") zip = value();
        else if (option == "--from") folder = value();
        else if (option == "--password") {
            folderOptions.password = value();
            passwordGiven = true;
        } else if (option == "--password-file") {
            folderOptions.password = firstLineOf(value());
            passwordFileGiven = true;
        } else if (option == "--span") {
            span.capacity = parseBytes(value());
            spanGiven = true;
        } else if (option == "--span-exe") span.exeVolumes = true;
        else if (option == "--depfile") depfile = value();
        else if (option == "--quiet") quiet = true;
        else if (option == "--folder") options.defaultFolder = value();
        else if (option == "--start-message") options.startMessage = value();
        else if (option == "--start-message-file") options.startMessage = textFromFile(value());
        else if (option == "--start-asks") {
            std::string mode = value();
            if (mode == "yes-no") options.startPrompt = kpack::StartPrompt::YesNo;
            else if (mode == "ok-cancel") options.startPrompt = kpack::StartPrompt::OkCancel;
            else throw UsageError{"--start-asks takes yes-no or ok-cancel"};
        } else if (option == "--caption") options.caption = value();
        else if (option == "--info") options.infoText = value();
        else if (option == "--info-file") options.infoText = textFromFile(value());
        else if (option == "--run") options.runCommand = value();
        else if (option == "--run-args") options.runArguments = value();
        else if (option == "--install-verb") options.installVerb = true;
        else if (option == "--temp") options.tempRun = true;
        else if (option == "--auto") options.autoMode = true;
        else if (option == "--overwrite") options.overwrite = true;
        else if (option == "--setup-title") options.setupTitle = true;
        else if (option == "--drop-signature") options.dropSignature = true;
        else if (option == "--code-page") options.codePage = parseCodePage(option, value());
        else if (option == "--name-code-page") {
            std::string page = value();
            options.nameCodePage = page == "ansi" ? 0 : parseCodePage(option, page);
        }
        else if (option == "--elevation") options.elevation = value();
        else if (option == "--product-name") options.productName = value();
        else if (option == "--product-version") options.productVersion = value();
        else if (option == "--company") options.company = value();
        else if (option == "--description") options.description = value();
        else if (option == "--icon") options.icon = kpack::readFile(pathOf(value()));
        else if (option == "--stub-crc") {
            std::string mode = value();
            if (mode == "skip-pe-headers") options.crcMode = kpack::CrcMode::SkipPeHeaders;
            else if (mode == "whole") options.crcMode = kpack::CrcMode::WholeStub;
            else if (mode == "none") options.crcMode = kpack::CrcMode::None;
            else throw UsageError{"--stub-crc takes skip-pe-headers, whole or none"};
        } else throw UsageError{"unknown option " + option};
    }
    if (output.empty()) throw UsageError{"-o is missing"};
    if (zip.empty() == folder.empty()) throw UsageError{"give either --zip or --from"};
    if (passwordGiven && passwordFileGiven) throw UsageError{"give --password or --password-file, not both"};
    if (passwordGiven && !zip.empty()) throw UsageError{"--password applies to --from only"};
    if (passwordFileGiven && !zip.empty()) throw UsageError{"--password-file applies to --from only"};
    if ((passwordGiven || passwordFileGiven) && folderOptions.password.empty())
        throw UsageError{"the password is empty"};
    // Checked before anything is found or written, --zip or not.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"))
        folderOptions.latestTime = kpack::parseSourceDateEpoch(epoch);
    if (stub.empty()) stub = findStub(argv0);

    if (span.exeVolumes && !spanGiven) throw UsageError{"--span-exe needs --span"};

    // Zipping a folder is what takes long; a progress line shows it on a terminal.
    std::unique_ptr<kpack::ProgressLine> progress;
    if (!folder.empty() && !quiet && kpack::stderrIsTerminal()) {
        progress = std::make_unique<kpack::ProgressLine>(stderr, kpack::measureFolder(pathOf(folder)));
        folderOptions.fileAdded = [&](uint64_t bytes) { progress->fileAdded(bytes); };
    }
    kpack::Bytes archive = zip.empty() ? kpack::zipFolder(pathOf(folder), folderOptions) : kpack::readFile(pathOf(zip));
    if (progress) progress->finish();
    if (!zip.empty())
        for (const std::string& note : kpack::normaliseArchive(archive)) std::printf("%s: %s\n", zip.c_str(), note.c_str());
    if (spanGiven) {
        int result = writeSpannedSet(kpack::readFile(pathOf(stub)), archive, options, output, span);
        // The set's first file stands for the set: disk1/NAME beside the name given.
        std::filesystem::path out(output);
        if (!depfile.empty()) writeDepfile(depfile, out.parent_path() / "disk1" / out.filename());
        return result;
    }
    kpack::Bytes package = kpack::buildPackage(kpack::readFile(pathOf(stub)), archive, options);
    kpack::writeFile(pathOf(output), package);
    if (!depfile.empty()) writeDepfile(depfile, output);
    std::printf("wrote %s (%lu bytes)\n", output.c_str(), (unsigned long)package.size());
    return 0;
}

int inspect(int argc, char** argv) {
    if (argc != 1) throw UsageError{"inspect takes one package"};
    kpack::Inspection inspection = kpack::inspectPackage(kpack::readFile(pathOf(argv[0])));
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
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 0; i < count; ++i) {
            int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(n > 0 ? (size_t)n : 1, '\0');
            if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
            text.resize(text.size() - 1);
            arguments.push_back(text);
        }
        LocalFree(wide);
        for (std::string& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        argc = count;
        argv = pointers.data();
    }
#endif
    std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "help" && argc == 3 && std::strcmp(argv[2], "build") == 0) {
            std::fputs(BUILD_USAGE.c_str(), stdout);
            return 0;
        }
        if (command == "help" && argc > 2) throw UsageError{"help takes nothing, or build"};
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(USAGE.c_str(), stdout);
            return 0;
        }
        if (command == "build") return build(argc - 2, argv + 2, argv[0]);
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
