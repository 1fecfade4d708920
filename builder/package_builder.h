// kestra-pack as a library: builds packages from a stub and a ZIP archive,
// writes archives from folders, and inspects packages. The command-line tool
// and the tests both call these functions. Every refusal throws kpack::Error
// with a message meant for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kpack {

using Bytes = std::vector<uint8_t>;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the stub's CRC check covers.
enum class CrcMode {
    SkipPeHeaders,  // from the section table on: the package can be signed afterwards
    WholeStub,      // from the first byte of the file
    None,           // no CRC check at all
};

// How the start message is shown.
enum class StartPrompt {
    Notice,    // one OK button
    YesNo,     // asks: Yes goes on, No ends
    OkCancel,  // asks: OK goes on, Cancel ends
};

struct Options {
    // Text 1; may name environment variables as %NAME%, which the stub
    // expands on the user's machine.
    std::string defaultFolder;
    std::string startMessage;   // text 3; empty for none
    StartPrompt startPrompt = StartPrompt::Notice;
    std::string caption;   // text 4; non-empty sets the custom-caption flag
    std::string infoText;  // text 5, shown for "-info"
    std::string runCommand;    // text 6; texts 6 and 7 are written only when set
    std::string runArguments;  // text 7
    bool installVerb = false;  // open the command with the "Install" verb
    bool autoMode = false;
    bool overwrite = false;  // overwrite without prompting
    bool setupTitle = false;
    bool tempRun = false;  // run the command from a temporary folder, wait, clean up
    CrcMode crcMode = CrcMode::SkipPeHeaders;
    bool dropSignature = false;  // a signed stub or package is used all the same, its signature left out
    // The code page the texts above (given in UTF-8) are stored in and the
    // stub reads them in: UTF-8 (65001), which reads right on every machine,
    // or an ANSI code page, which reads right where it is the machine's own.
    unsigned codePage = 65001;
    // The code page of names that are not plain ASCII and carry no sign of
    // UTF-8; 0 keeps them as stored, for the unzipping machine's ANSI code page.
    unsigned nameCodePage = 437;
    // The package's resources; each one left empty keeps the stub's.
    std::string elevation;       // the manifest's level: asInvoker, highestAvailable or requireAdministrator
    std::string productName;     // version texts, in UTF-8
    std::string productVersion;  // "A.B.C.D": the product's and the file's version, text and numbers
    std::string company;
    std::string description;
    Bytes icon;  // the bytes of an .ico file: its images replace the stub's icon
    // The layout of earlier packagers: the archive inside the last section,
    // mapped when the package loads, so at most 960 MiB and 32-bit offsets.
    // Only for tests that need such a package (no command-line option sets
    // it); a stub of any age reads it.
    bool archiveInSection = false;
    // The built-in translations the package carries: "all", or codes apart
    // by commas ("de,fr,ja"); "en" alone writes no languages block.
    std::string languages = "all";
    // The maker's texts files (--texts): each file's name, for messages,
    // and its contents.
    std::vector<std::pair<std::string, std::string>> textsFiles;
};

// How the packager took an entry name that is not plain ASCII.
enum class NameSource : uint8_t {
    Ascii = 0,        // plain ASCII: nothing to take
    Utf8Flag = 1,     // general-purpose bit 11 set by the archiver (and by --from)
    UnicodePath = 2,  // from a Unicode Path extra field (0x7075) matching the stored name
    UnixUtf8 = 3,     // valid UTF-8 from an archiver on Unix or macOS
    CodePage = 4,     // converted from the code page of --name-code-page
    Ansi = 5,         // kept as stored, for the ANSI code page of the unzipping machine
};

// The longest product name, company and description, in UTF-16 units.
constexpr size_t VERSION_TEXT_LIMIT = 256;

// Fills random bytes; the default draws them from the system's random source.
using RandomSource = std::function<void(uint8_t*, size_t)>;

// How entries are encrypted when a password is given.
enum class Encryption {
    Aes256,       // WinZip's AES-256 (AE-2): what current archivers write
    Traditional,  // the original ZIP encryption, for makers whose tools need it
};

struct FolderOptions {
    std::string password;  // non-empty: every file entry is encrypted
    Encryption encryption = Encryption::Aes256;
    RandomSource random;   // empty: the system's random source
    std::function<void(uint64_t bytes)> fileAdded;  // when set, called after each file with its size
    // When set (Unix time), no time written is later: a file or folder
    // changed after it is dated at it, an older one keeps its own time.
    std::optional<int64_t> latestTime;
};

// The latest time from the value of SOURCE_DATE_EPOCH: whole seconds since
// 1970-01-01 UTC, as `date +%s` prints them; anything else is refused.
int64_t parseSourceDateEpoch(const std::string& text);

// The package: stub, configuration block, the archive with absolute offsets,
// and the zero padding of the last section.
Bytes buildPackage(const Bytes& stub, const Bytes& zip, const Options& options);

// What building a package into a file has to say besides writing it.
struct PackageReport {
    std::vector<std::string> archiveNotes;  // what normaliseArchive did to the archive
    size_t oldUnixTimes = 0;                // see entriesWithOldUnixTimes
    uint64_t size = 0;                      // the package's size in bytes
};

// The package at `output`, from the stub at `stub` and the archive at `zip`
// or, when `zip` is empty, the tree below `folder`. Inputs are read and the
// package is written a block at a time, through a temporary file beside
// `output`: memory stays small whatever the package's size.
PackageReport buildPackageFile(const std::filesystem::path& stub, const std::filesystem::path& zip,
                               const std::filesystem::path& folder, const FolderOptions& folderOptions,
                               const Options& options, const std::filesystem::path& output);

// A package of this size or larger cannot be signed: Authenticode signs
// PE files below 4 GiB, and the signature itself takes room.
constexpr uint64_t SIGNABLE_LIMIT = (4ull << 30) - (64u << 10);

// A package spread over several disks of `capacity` bytes each (the files
// of one disk never add up to more).
struct SpanOptions {
    uint64_t capacity = 0;
    bool exeVolumes = false;  // every volume is NAME.EXE, the first being the package
};
struct VolumeFile {
    std::string name;
    Bytes bytes;
};
struct SpannedDisk {
    unsigned number = 0;  // from 1
    std::string label;    // the volume label the disk must carry
    std::vector<VolumeFile> files;
};
// Disk 1 holds the package `packageName` (which must end in ".exe") and,
// without exeVolumes, the archive's first volume NAME.ZIP; every further
// disk holds one volume, NAME.ZIP or NAME.EXE.
std::vector<SpannedDisk> buildSpannedSet(const Bytes& stub, const Bytes& zip, const Options& options,
                                         const std::string& packageName, const SpanOptions& span);
// The set of `output` (DIR/NAME.EXE) written into the folders DIR/disk1,
// DIR/disk2, ..., from the stub at `stub` and the archive at `zip` or,
// when `zip` is empty, the tree below `folder`. The volumes are written as
// they fill, the entries' data passing a block at a time (a folder's
// archive waits in a file beside `output`): memory stays small whatever
// the set's size. Each file stays beside its place until the whole set is
// written; volume files of an earlier set under this name that this one
// does not replace are removed then.
struct SpannedSetReport {
    std::vector<std::string> archiveNotes;  // as in PackageReport
    size_t oldUnixTimes = 0;
    struct File {
        std::string name;
        uint64_t size = 0;
    };
    struct Disk {
        unsigned number = 0;
        std::string label;
        std::filesystem::path folder;
        std::vector<File> files;
    };
    std::vector<Disk> disks;
};
SpannedSetReport buildSpannedSetFiles(const std::filesystem::path& stub, const std::filesystem::path& zip,
                                      const std::filesystem::path& folder, const FolderOptions& folderOptions,
                                      const Options& options, const std::filesystem::path& output,
                                      const SpanOptions& span);
// "PKBACK# 001" for disk 1.
std::string volumeLabel(unsigned disk);

// A ZIP archive of everything below `folder`, sorted by name. Its times are
// written from UTC, the DOS times included, so that the bytes do not depend
// on the time zone of the machine that packs.
Bytes zipFolder(const std::filesystem::path& folder, const FolderOptions& options = {});

// An archive that other unzippers accept made readable for the stub: bytes
// in front of it dropped (its offsets shifted when they did not count
// them, as zip -A does), bytes after its end record dropped, ZIP64 records
// whose values fit in 32 bits written as plain ones. Returns one line for
// each change, nothing when there was none; throws when the archive truly
// needs ZIP64.
std::vector<std::string> normaliseArchive(Bytes& zip);
// How many entries of `zip` carry their time only in Info-ZIP's old Unix
// field; the package gives them the extended timestamp instead.
size_t entriesWithOldUnixTimes(const Bytes& zip);

// The PE layout rules a package must keep to load on Windows; an empty list
// means the image is consistent.
std::vector<std::string> peLayoutProblems(const Bytes& image);
// The same for a file of `fileSize` bytes whose first bytes are `image`
// (the headers and every section but those that run past it).
std::vector<std::string> peLayoutProblems(const Bytes& image, uint64_t fileSize);

enum class CheckResult { Pass, Fail, Off };

struct InspectedEntry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    bool zip64 = false;  // its local header carries the ZIP64 field
    bool encrypted = false;
    std::string encryption;  // "none", "traditional", "AES-256 AE-2", ...
    int encryptionRank = 0;  // for the strongest and the weakest
    NameSource naming = NameSource::Ascii;  // as the packager recorded it
    unsigned namingCodePage = 0;            // for NameSource::CodePage
};

// A language of the package's languages block.
struct InspectedLanguage {
    std::string code;
    uint16_t langId = 0;
    unsigned texts = 0;
    unsigned widening[2] = {1024, 1024};  // of the main and the password dialog, in 1/1024
    std::vector<std::string> makerKeys;  // the texts the maker's file gave
};

struct Check {
    std::string name;  // "stub-crc", "end-record", "entry-point", ...
    CheckResult result = CheckResult::Fail;
    std::string detail;
};

struct Inspection {
    uint32_t headerOffset = 0;
    uint32_t stubCrc = 0;
    uint32_t archiveOffset = 0;
    uint32_t configOffset = 0;
    std::vector<InspectedLanguage> languages;
    uint32_t languagesPacked = 0;  // the block's deflated bytes
    uint64_t endRecordOffset = 0;
    uint64_t totalSize = 0;
    uint32_t flags = 0;
    uint32_t configLength = 0;
    uint16_t complete = 0;
    uint32_t entryPoint = 0;
    std::vector<std::string> texts;  // the configuration texts, in order, as stored
    unsigned codePage = 0;           // the code page they are stored in; 0: the machine's ANSI code page
    std::vector<Check> checks;
    std::vector<InspectedEntry> entries;
    // From the resources: the manifest's level, the version resource's
    // texts (UTF-8) and fixed versions, the icon's images ("32x32 4-bit",
    // "256x256 PNG").
    std::string elevation;
    std::vector<std::pair<std::string, std::string>> versionStrings;
    std::string fileVersion;
    std::string productVersion;
    std::vector<std::string> iconSizes;
    // The PE header's flags that matter to Windows' treatment of the
    // package, by name ("TERMINAL_SERVER_AWARE", "NO_SEH", ...).
    std::vector<std::string> imageFlags;
    bool passed = false;  // no check failed
};

// Never throws for a damaged package: what cannot be read shows as failed checks.
Inspection inspectPackage(const Bytes& package);
// The same for a file, read a block at a time: packages of any size.
Inspection inspectPackageFile(const std::filesystem::path& path);
std::string formatInspection(const Inspection& inspection);

Bytes readFile(const std::filesystem::path& path);
// A stub, or a package given as the stub: of a package only the part
// before its package section is read.
Bytes readStubFile(const std::filesystem::path& path);
// Writes through a temporary file beside `path`, so that a failure leaves
// no partial output behind.
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace kpack
