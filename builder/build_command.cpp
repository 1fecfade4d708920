/*
 * Carries out a build whose arguments are already parsed. runBuild applies SOURCE_DATE_EPOCH,
 * picks the stub through findStub when none was given, and checks the combinations that parsing
 * leaves. It then hands the work to buildSpannedSetFiles or buildPackageFile and prints what they
 * report. A progress line is hooked into the folder options' fileAdded callback only when a folder
 * is zipped on a terminal without --quiet, and it is finished before the notes are printed. The
 * dependency file is written only after the build has returned, from the inputs read up to then.
 */
#include "builder/build_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "builder/depfile.h"
#include "builder/progress_line.h"

namespace kpack {
namespace {

// The folder of this program's own executable; empty when unknown.
std::filesystem::path ownFolder(const char* argv0) {
    // Shared by read_symlink and absolute; on Windows only the fallback below uses it.
    std::error_code error;
#ifdef _WIN32
    char name[MAX_PATH + 1];
    // When the name is cut short, GetModuleFileNameA returns the full buffer size, MAX_PATH + 1.
    // Accepting only 1 to MAX_PATH therefore takes complete names only, and 0 is a failure.
    DWORD length = GetModuleFileNameA(NULL, name, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) return std::filesystem::path(name).parent_path();
#else
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
#endif
    // Elsewhere the name it was started by, when that is a path.
    std::string started = argv0 ? argv0 : "";
    // A bare name without a slash or backslash was found through the search path, so its folder
    // cannot be known from it and an empty path says so.
    if (started.find_first_of("/\\") == std::string::npos) return {};
    std::filesystem::path absolute = std::filesystem::absolute(started, error);
    return error ? std::filesystem::path() : absolute.parent_path();
}

// The stub when --stub is not given: the file KESTRA_STUB names when that
// is set, else kestra-sfx.exe beside this program, else the installed one
// in ../share/kestra. Says which one it takes; names every place it looked
// when there is none.
std::string findStub(const char* argv0) {
    // An empty KESTRA_STUB counts as unset. A set one that names no file throws rather than
    // falling through to the other places, so a mistaken variable is never passed over in silence.
    const char* fromEnvironment = std::getenv("KESTRA_STUB");
    if (fromEnvironment && *fromEnvironment) {
        if (!std::filesystem::is_regular_file(fromEnvironment))
            throw Error(std::string("no stub: KESTRA_STUB names ") + fromEnvironment +
                               ", which is not a file (give --stub FILE, or mend or unset KESTRA_STUB)");
        std::printf("stub: %s (from KESTRA_STUB)\n", fromEnvironment);
        return fromEnvironment;
    }
    std::filesystem::path folder = ownFolder(argv0);
    std::vector<std::pair<std::filesystem::path, const char*>> places;
    if (!folder.empty()) {
        places.push_back({folder / "kestra-sfx.exe", "beside kestra-pack"});
        // lexically_normal removes the "..". A program in /usr/bin is looked for as
        // /usr/share/kestra/kestra-sfx.exe, and that is the form printed.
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
    // Reaching here means KESTRA_STUB was unset or empty, since a non-empty one has already
    // returned or thrown.
    message += "\n  KESTRA_STUB: not set";
    for (const auto& [place, what] : places) message += "\n  " + place.string() + ": no such file";
    if (places.empty()) message += "\n  (the folder of kestra-pack itself is unknown)";
    throw Error(message);
}

// What a spanned set's build says of the set: every disk's folder, label and files.
void printSet(const SpannedSetReport& set, const std::filesystem::path& output, const SpanOptions& span) {
    std::printf("wrote a set of %u disks of at most %llu bytes each:\n", (unsigned)set.disks.size(),
                (unsigned long long)span.capacity);
    for (const SpannedSetReport::Disk& d : set.disks) {
        std::printf("disk %u: %s, volume label \"%s\"\n", d.number, d.folder.string().c_str(), d.label.c_str());
        for (const SpannedSetReport::File& f : d.files)
            std::printf("  %s (%llu bytes)\n", f.name.c_str(), (unsigned long long)f.size);
    }
    // The folder one past the set, for instance disk4 for three disks. Only that one folder is
    // checked, so a disk5 left from an older set is not noted.
    std::filesystem::path stale = output.parent_path() / ("disk" + std::to_string(set.disks.size() + 1));
    if (std::filesystem::exists(stale))
        std::printf("note: %s is left from an earlier set and is not part of this one\n", stale.string().c_str());
}

// The dependency file: the package made and everything read to make it.
void writeDepfile(const std::string& depfile, const std::filesystem::path& target) {
    std::string text = depfileText(std::filesystem::absolute(target).lexically_normal(), inputsRead());
    writeFile(depfile, Bytes(text.begin(), text.end()));
}

}  // namespace

// The request is taken by reference because it is filled in here: the latest time, the stub found
// and the fileAdded callback.
int runBuild(BuildRequest& request, const char* argv0) {
    // Checked before anything is found or written, --zip or not.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"))
        request.folderOptions.latestTime = parseSourceDateEpoch(epoch);
    if (request.stub.empty()) request.stub = findStub(argv0);

    // Refused only after the stub is found, so a missing stub is reported before this misuse.
    if (request.span.exeVolumes && !request.spanGiven) throw UsageError{"--span-exe needs --span"};
    if (!request.folderOptions.password.empty() && request.folderOptions.encryption == Encryption::Traditional)
        std::fprintf(stderr,
                     "kestra-pack: warning: zipcrypto keeps out a casual reader only: anyone who knows 12 bytes of "
                     "one file in the package (a common DLL, a file's header) can decrypt every file; AES-256, the "
                     "default, resists that\n");

    // Zipping a folder is what takes long; a progress line shows it on a terminal.
    std::unique_ptr<ProgressLine> progress;
    if (!request.folder.empty() && !request.quiet && stderrIsTerminal()) {
        progress = std::make_unique<ProgressLine>(stderr, measureFolder(pathOf(request.folder)));
        // The lambda captures progress by reference. That object lives until runBuild returns,
        // which covers both build calls that invoke the callback.
        request.folderOptions.fileAdded = [&](uint64_t bytes) { progress->fileAdded(bytes); };
    }
    // old counts entries whose times came from the old Unix field; zero prints no line for it.
    auto printNotes = [&](const std::vector<std::string>& notes, size_t old) {
        for (const std::string& note : notes) std::printf("%s: %s\n", request.zip.c_str(), note.c_str());
        if (old)
            std::printf("%s: %zu entries' times taken from the old Info-ZIP Unix field (as the macOS Finder writes "
                        "them) into the extended timestamp\n",
                        request.zip.c_str(), old);
    };
    if (request.spanGiven) {
        // Parsing guarantees exactly one of zip and folder is given, so exactly one of the two
        // paths passed here is empty.
        SpannedSetReport set = buildSpannedSetFiles(
            pathOf(request.stub), request.zip.empty() ? std::filesystem::path() : pathOf(request.zip),
            request.zip.empty() ? pathOf(request.folder) : std::filesystem::path(), request.folderOptions,
            request.options, pathOf(request.output), request.span);
        if (progress) progress->finish();
        printNotes(set.archiveNotes, set.oldUnixTimes);
        printSet(set, pathOf(request.output), request.span);
        // The set's first file stands for the set: disk1/NAME beside the name given.
        std::filesystem::path out(request.output);
        // For -o out/setup.exe the target named in the dependency file is out/disk1/setup.exe.
        if (!request.depfile.empty()) writeDepfile(request.depfile, out.parent_path() / "disk1" / out.filename());
        return 0;
    }
    PackageReport report =
        buildPackageFile(pathOf(request.stub), request.zip.empty() ? std::filesystem::path() : pathOf(request.zip),
                         request.zip.empty() ? pathOf(request.folder) : std::filesystem::path(), request.folderOptions,
                         request.options, pathOf(request.output));
    if (progress) progress->finish();
    printNotes(report.archiveNotes, report.oldUnixTimes);
    if (!request.depfile.empty()) writeDepfile(request.depfile, request.output);
    std::printf("wrote %s (%llu bytes)\n", request.output.c_str(), (unsigned long long)report.size);
    // Only a warning: the package has been written and the exit code stays 0.
    if (report.size >= SIGNABLE_LIMIT)
        std::fprintf(stderr,
                     "kestra-pack: warning: %s cannot be signed: Authenticode signs only PE files below 4 GiB; give "
                     "--span to split the package into volumes that can be\n",
                     request.output.c_str());
    return 0;
}

}  // namespace kpack
