/*
 * Defines the build subcommand's options as one table, BUILD_OPTIONS, from which parsing, the
 * usage text and the plain option list are all made. Each entry holds an optional short name, the
 * name, a placeholder when it takes a value, the help text with an optional {limit} filled from
 * its limit, a store function that writes the value into a BuildRequest, and optionally a heading
 * that opens a group in the help. parseBuildArguments looks each word up with findBuildOption,
 * calls its store function, then checks the combinations that no single option can check alone.
 * Some store functions read files as they run, so a missing file fails during parsing.
 */
#include "builder/build_options.h"

#include <algorithm>
#include <cstdint>

#include "builder/code_pages.h"
#include "format/package_format.h"

namespace kpack {

// Going through u8string makes the path take the bytes as UTF-8 on every platform, instead of the
// native narrow encoding (on Windows the ANSI code page).
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The inverse of pathOf: the path's UTF-8 form, byte for byte.
std::string utf8Of(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// The first line of a file, without its line break.
std::string firstLineOf(const std::string& path) {
    // Only the first line is kept. A trailing \r is dropped, so a file saved with CRLF gives the
    // same password. An empty file gives an empty line, which parsing later refuses as an empty
    // password.
    Bytes bytes = readFile(path);
    std::string line(bytes.begin(), std::find(bytes.begin(), bytes.end(), (uint8_t)'\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Drops each \r that stands right before a \n, turning CRLF into LF but keeping a lone \r. Then
// every trailing line break is removed, so "Hi\r\n\r\n" gives "Hi".
std::string textFromFile(const std::string& path) {
    Bytes bytes = readFile(pathOf(path));
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += (char)bytes[i];
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The five-digit check runs before stoul, so stoul cannot overflow. "1252" passes; "", "0",
// "65536" and "12a" throw.
unsigned parseCodePage(const std::string& option, const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) == 0 || std::stoul(text) > 65535)
        throw UsageError{option + " takes a code page number, for instance 1252"};
    return (unsigned)std::stoul(text);
}

// At most ten digits, 9999999999 at the largest, so stoull cannot overflow. The range check then
// refuses 0 and anything above 4294967295.
uint64_t parseBytes(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{"--span takes a disk's capacity in bytes, for instance 1457664"};
    uint64_t bytes = std::stoull(text);
    if (bytes == 0 || bytes > 0xFFFFFFFFull) throw UsageError{"--span takes a capacity from 1 byte to 4 GiB"};
    return bytes;
}

using R = BuildRequest;
using V = const std::string&;

// These headings are stored as an option's group heading and printed before that option in
// buildUsagePart.
constexpr char PACKAGE_TEXTS[] =
    "What the package shows and does (texts are stored in the code page of --code-page,\n"
    "UTF-8 unless told otherwise; each limit counts the stored bytes, and a text over\n"
    "its limit is refused, never cut):\n";

constexpr char LANGUAGES[] =
    "The user's language (the stub shows the texts of the user's Windows display language\n"
    "when the package carries it, else English; -lang CODE on the package's command line\n"
    "picks one):\n";

constexpr char ENTRY_NAMES[] =
    "Entry names: the stub makes a name as UTF-8 when the entry says so (general-purpose\n"
    "bit 11), else in the unzipping machine's ANSI code page. The packager gives every\n"
    "name that is not plain ASCII that bit: names from --from, and from --zip a Unicode\n"
    "Path field, UTF-8 written on Unix or macOS, or else the code page below.\n";

constexpr char WINDOWS_SHOWS[] =
    "What Windows shows of the package (each left out keeps the stub's; texts in UTF-8):\n";

// The table's order is the order of the help text. Entries with a nullptr placeholder are flags
// whose store gets an empty string, and each entry with a limit of 0 has no {limit} in its help.
constexpr BuildOption BUILD_OPTIONS[] = {
    {nullptr, "--stub", "FILE",
     "the stub (kestra-sfx.exe); a package may be given to repack it.\n"
     "Without it: the file KESTRA_STUB names when that is set, else\n"
     "kestra-sfx.exe beside kestra-pack, else ../share/kestra/kestra-sfx.exe\n"
     "relative to kestra-pack (where cmake --install puts it)",
     0, [](R& r, V v) { r.stub = v; }},
    {"-o", "--output", "FILE", "the package to write; nothing is written when the build is refused", 0,
     [](R& r, V v) { r.output = v; }},
    {nullptr, "--zip", "FILE", "a ZIP archive written by any common tool", 0, [](R& r, V v) { r.zip = v; }},
    {nullptr, "--from", "FOLDER", "zip everything below FOLDER, sorted by name", 0, [](R& r, V v) { r.folder = v; }},
    {nullptr, "--password", "TEXT",
     "with --from: encrypt every file with AES-256 (the password is\n"
     "taken as UTF-8, as 7-Zip and WinZip take it)",
     0,
     [](R& r, V v) {
         // The two given flags record which option was used. The password alone cannot tell
         // --password from --password-file, nor show that an empty one was given.
         r.folderOptions.password = v;
         r.passwordGiven = true;
     }},
    {nullptr, "--password-file", "FILE", "the same, the password being the first line of FILE", 0,
     [](R& r, V v) {
         // The file is read while parsing; when the option is repeated, the last file's first line
         // wins.
         r.folderOptions.password = firstLineOf(v);
         r.passwordFileGiven = true;
     }},
    {nullptr, "--encryption", "KIND",
     "aes256 (the default) or zipcrypto: the traditional ZIP encryption,\n"
     "which a known part of any file breaks, for tools that need it",
     0,
     [](R& r, V v) {
         // encryptionGiven lets parsing refuse --encryption afterwards when no password came with
         // it.
         if (v == "aes256")
             r.folderOptions.encryption = kpack::Encryption::Aes256;
         else if (v == "zipcrypto")
             r.folderOptions.encryption = kpack::Encryption::Traditional;
         else
             throw UsageError{"--encryption takes aes256 or zipcrypto"};
         r.encryptionGiven = true;
     }},
    {nullptr, "--span", "BYTES",
     "spread the package over disks of BYTES bytes each: writes\n"
     "DIR/disk1/, DIR/disk2/, ... beside PACKAGE (DIR/NAME.EXE) and\n"
     "prints the files and the volume label of every disk; disk 1\n"
     "holds NAME.EXE and NAME.ZIP, every further disk a NAME.ZIP",
     0,
     [](R& r, V v) {
         // parseBytes throws for a bad capacity before spanGiven is set; a later --span replaces
         // the earlier capacity.
         r.span.capacity = parseBytes(v);
         r.spanGiven = true;
     }},
    {nullptr, "--span-exe", nullptr, "with --span: name every volume NAME.EXE, the first being the package", 0,
     [](R& r, V) { r.span.exeVolumes = true; }},
    {nullptr, "--depfile", "FILE",
     "also write FILE, a dependency file for make or ninja naming every\n"
     "file and folder read, so that a build system remakes the package\n"
     "when one changes or a file is added or removed",
     0, [](R& r, V v) { r.depfile = v; }},
    {nullptr, "--quiet", nullptr, "no progress line (shown on standard error when it is a terminal)", 0,
     [](R& r, V) { r.quiet = true; }},

    {nullptr, "--folder", "TEXT",
     "default target folder (at most {limit}); it may name environment\n"
     "variables, expanded on the user's machine: %LOCALAPPDATA%\\Acme.\n"
     "Each % pairs with the next one around a name of one or more\n"
     "characters without = or control characters; a lone % is refused",
     SFX_TEXT_LIMITS[SFX_TEXT_FOLDER], [](R& r, V v) { r.options.defaultFolder = v; }, PACKAGE_TEXTS},
    {nullptr, "--start-message", "TEXT", "message shown before the dialog (at most {limit})",
     SFX_TEXT_LIMITS[SFX_TEXT_START_MESSAGE], [](R& r, V v) { r.options.startMessage = v; }},
    {nullptr, "--start-message-file", "F", "the same, read from a file (line breaks kept)", 0,
     [](R& r, V v) { r.options.startMessage = textFromFile(v); }},
    {nullptr, "--start-asks", "yes-no|ok-cancel",
     "the start message asks, and No or Cancel ends the program;\n"
     "without this option it only informs, with an OK button",
     0,
     [](R& r, V v) {
         // Any other value throws, so a misspelt kind never falls back silently to the informing
         // start message.
         if (v == "yes-no") r.options.startPrompt = StartPrompt::YesNo;
         else if (v == "ok-cancel") r.options.startPrompt = StartPrompt::OkCancel;
         else throw UsageError{"--start-asks takes yes-no or ok-cancel"};
     }},
    {nullptr, "--caption", "TEXT", "caption of the start message and of a setup title (at most {limit})",
     SFX_TEXT_LIMITS[SFX_TEXT_CAPTION], [](R& r, V v) { r.options.caption = v; }},
    {nullptr, "--info", "TEXT", "text shown when the package is started with -info (at most {limit})",
     SFX_TEXT_LIMITS[SFX_TEXT_INFO], [](R& r, V v) { r.options.infoText = v; }},
    {nullptr, "--info-file", "FILE", "the same, read from a file", 0,
     [](R& r, V v) { r.options.infoText = textFromFile(v); }},
    {nullptr, "--run", "COMMAND", "command opened in the target folder after unzipping (at most {limit})",
     SFX_TEXT_LIMITS[SFX_TEXT_COMMAND], [](R& r, V v) { r.options.runCommand = v; }},
    {nullptr, "--run-args", "TEXT", "its arguments (at most {limit})", SFX_TEXT_LIMITS[SFX_TEXT_ARGUMENTS],
     [](R& r, V v) { r.options.runArguments = v; }},
    {nullptr, "--install-verb", nullptr, "open the command with the \"Install\" verb", 0,
     [](R& r, V) { r.options.installVerb = true; }},
    {nullptr, "--temp", nullptr,
     "with --run: unzip into a new temporary folder without asking,\n"
     "run the command from there, wait for it and what it starts,\n"
     "end with its exit code and remove the folder",
     0, [](R& r, V) { r.options.tempRun = true; }},
    {nullptr, "--auto", nullptr, "unzip without waiting for the user (the NOAUTO option overrides)", 0,
     [](R& r, V) { r.options.autoMode = true; }},
    {nullptr, "--overwrite", nullptr, "overwrite files without prompting (the check box starts checked)", 0,
     [](R& r, V) { r.options.overwrite = true; }},
    {nullptr, "--setup-title", nullptr, "title the dialog with the caption, or \"Setup\"", 0,
     [](R& r, V) { r.options.setupTitle = true; }},
    {nullptr, "--stub-crc", "MODE",
     "what the package's self-check covers:\n"
     "  skip-pe-headers (default): everything from the section table on,\n"
     "    so that the package can be code-signed afterwards (signing\n"
     "    changes the PE headers, which this mode leaves out)\n"
     "  whole: everything from the first byte (signing then breaks it)\n"
     "  none: no self-check",
     0,
     [](R& r, V v) {
         // Only these three words are accepted; anything else throws with the list of them.
         if (v == "skip-pe-headers") r.options.crcMode = CrcMode::SkipPeHeaders;
         else if (v == "whole") r.options.crcMode = CrcMode::WholeStub;
         else if (v == "none") r.options.crcMode = CrcMode::None;
         else throw UsageError{"--stub-crc takes skip-pe-headers, whole or none"};
     }},
    {nullptr, "--drop-signature", nullptr,
     "build from a signed stub or package all the same; the signature\n"
     "is left out, so sign the new package afterwards",
     0, [](R& r, V) { r.options.dropSignature = true; }},
    {nullptr, "--code-page", "N",
     "the code page the texts above are stored in: 65001 (UTF-8, the\n"
     "default) reads right on every Windows; an ANSI code page (1252\n"
     "Western European, 932 Japanese, ...) only where it is the\n"
     "machine's own. Texts are typed in UTF-8, and a character the\n"
     "code page cannot hold is refused",
     0, [](R& r, V v) { r.options.codePage = parseCodePage("--code-page", v); }},

    {nullptr, "--languages", "all|LIST",
     "the built-in translations the package carries: all (the default),\n"
     "or codes apart by commas (de,fr,ja); en alone carries none",
     0, [](R& r, V v) { r.options.languages = v; }, LANGUAGES},
    {nullptr, "--texts", "FILE",
     "the maker's texts per language (UTF-8; see README, Languages):\n"
     "[CODE] lines, then KEY = text lines that replace a built-in text,\n"
     "or give START_MESSAGE, CAPTION and INFO in that language; a\n"
     "language not built in is added. May be given more than once",
     0,
     [](R& r, V v) {
         // Each --texts file is read at once and appended with its name, so giving the option
         // twice keeps both files, in order.
         Bytes bytes = readFile(pathOf(v));
         r.options.textsFiles.emplace_back(v, std::string(bytes.begin(), bytes.end()));
     }},

    {nullptr, "--name-code-page", "N|ansi",
     "the code page of other --zip names (default 437, the ZIP\n"
     "format's own); ansi keeps them as stored",
     0, [](R& r, V v) { r.options.nameCodePage = v == "ansi" ? 0 : parseCodePage("--name-code-page", v); },
     ENTRY_NAMES},

    {nullptr, "--elevation", "LEVEL",
     "the rights it asks for: asInvoker (default: the user's own),\n"
     "highestAvailable, or requireAdministrator (for an installer\n"
     "that writes to Program Files)",
     0, [](R& r, V v) { r.options.elevation = v; }, WINDOWS_SHOWS},
    {nullptr, "--product-name", "TEXT", "ProductName of the version resource (at most {limit} characters)",
     VERSION_TEXT_LIMIT, [](R& r, V v) { r.options.productName = v; }},
    {nullptr, "--product-version", "A.B.C.D",
     "ProductVersion and FileVersion, text and numbers (1.2.3-rc1 gives 1.2.3.0)", 0,
     [](R& r, V v) { r.options.productVersion = v; }},
    {nullptr, "--company", "TEXT", "CompanyName (at most {limit} characters)", VERSION_TEXT_LIMIT,
     [](R& r, V v) { r.options.company = v; }},
    {nullptr, "--description", "TEXT", "FileDescription (at most {limit} characters)", VERSION_TEXT_LIMIT,
     [](R& r, V v) { r.options.description = v; }},
    {nullptr, "--icon", "FILE.ico", "the package's icon: every image of the file, PNG ones included", 0,
     [](R& r, V v) { r.options.icon = readFile(pathOf(v)); }},
};

// Asking for help is no option of the build itself (and so not in the
// table): it prints the build's usage and builds nothing.
bool asksForHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// The names and placeholder: "-o, --output FILE".
std::string namesOf(const BuildOption& option) {
    // {"-o", "--output", "FILE"} gives "-o, --output FILE"; a flag such as --quiet gets no
    // placeholder.
    std::string names = option.shortName ? std::string(option.shortName) + ", " : "";
    names += option.name;
    if (option.placeholder) names += std::string(" ") + option.placeholder;
    return names;
}

std::string helpOf(const BuildOption& option) {
    std::string help = option.help;
    // Only the first {limit} is replaced; 7 is its length.
    size_t at = help.find("{limit}");
    if (at != std::string::npos) help.replace(at, 7, std::to_string(option.limit));
    return help;
}

}  // namespace

// A span over the static table, valid for the whole run.
std::span<const BuildOption> buildOptions() { return BUILD_OPTIONS; }

// A linear search matching the long name or, where there is one, the short name; nullptr for a
// word that is no build option.
const BuildOption* findBuildOption(const std::string& word) {
    for (const BuildOption& option : BUILD_OPTIONS)
        if (word == option.name || (option.shortName && word == option.shortName)) return &option;
    return nullptr;
}

BuildArguments parseBuildArguments(const std::vector<std::string>& arguments, BuildRequest& request) {
    // --help or -h ends parsing wherever it stands, and options before it have already been stored
    // in the request.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (asksForHelp(word)) return BuildArguments::Help;
        const BuildOption* option = findBuildOption(word);
        if (!option) throw UsageError{"unknown option " + word};
        // A flag takes no value, so the next word is looked up as an option of its own.
        if (!option->placeholder) {
            option->store(request, "");
            continue;
        }
        // The value is the next word whatever it looks like, so "--run --auto" stores "--auto" as
        // the command.
        if (i + 1 >= arguments.size()) throw UsageError{word + " needs a value"};
        option->store(request, arguments[++i]);
    }
    if (request.output.empty()) throw UsageError{"-o is missing"};
    // Equal emptiness means both or neither were given.
    if (request.zip.empty() == request.folder.empty()) throw UsageError{"give either --zip or --from"};
    if (request.passwordGiven && request.passwordFileGiven)
        throw UsageError{"give --password or --password-file, not both"};
    if (request.passwordGiven && !request.zip.empty()) throw UsageError{"--password applies to --from only"};
    if (request.passwordFileGiven && !request.zip.empty()) throw UsageError{"--password-file applies to --from only"};
    // This covers --password "" as well as a password file whose first line is empty.
    if ((request.passwordGiven || request.passwordFileGiven) && request.folderOptions.password.empty())
        throw UsageError{"the password is empty"};
    if (request.encryptionGiven && !request.passwordGiven && !request.passwordFileGiven)
        throw UsageError{"--encryption needs --password or --password-file"};
    // Only AES needs UTF-8; with zipcrypto any bytes are taken as the password.
    if ((request.passwordGiven || request.passwordFileGiven) &&
        request.folderOptions.encryption == kpack::Encryption::Aes256 && !detail::isValidUtf8(request.folderOptions.password))
        throw UsageError{"the password is not UTF-8 text, as AES takes it (or give --encryption zipcrypto)"};
    return BuildArguments::Build;
}

std::string buildSynopsis() {
    return "  kestra-pack build [--stub STUB] -o PACKAGE (--zip ARCHIVE | --from FOLDER) [options]\n";
}

std::string buildUsagePart() {
    // Help starts in the column after the names; a name much wider than that
    // moves its help down a line.
    const size_t column = 23, widest = 25;
    // 27 spaces: two before the names, the 23-column name field and two after, so continued help
    // lines line up under the first.
    const std::string indent(2 + column + 2, ' ');
    std::string text = "build: makes PACKAGE from the stub and a ZIP archive.\n";
    for (const BuildOption& option : BUILD_OPTIONS) {
        if (option.opensGroup) text += std::string("\n") + option.opensGroup;
        std::string names = namesOf(option);
        text += "  " + names;
        // "--stub-crc MODE" is 15 wide and padded to 23 plus two spaces. "--start-asks
        // yes-no|ok-cancel" is 29, above 25, so its help starts on the next line at the indent. A
        // name 24 or 25 wide keeps its line with two spaces.
        if (names.size() > widest) text += "\n" + indent;
        else text += std::string(std::max(names.size(), column) - names.size() + 2, ' ');
        std::string help = helpOf(option);
        // The indent goes in after each line break; at then steps over the break and the inserted
        // indent so the search resumes in the help's own text.
        for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += indent.size() + 1)
            help.insert(at + 1, indent);
        text += help + "\n";
    }
    text +=
        "\n"
        "Reproducible packages: --from writes every time in UTC, so that the same folder gives the\n"
        "same bytes wherever it is packed (without --password, whose encryption is salted at random).\n"
        "When SOURCE_DATE_EPOCH is set (seconds since 1970-01-01 UTC, as date +%s prints them), no\n"
        "time written is later than it; a value that is not such a number is refused.\n";
    return text;
}

// One line per option, such as "--stub value" or "--quiet flag"; short names are not listed.
std::string buildOptionList() {
    std::string text;
    for (const BuildOption& option : BUILD_OPTIONS)
        text += std::string(option.name) + (option.placeholder ? " value\n" : " flag\n");
    return text;
}

}  // namespace kpack
