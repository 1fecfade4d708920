// kestra-host-run: runs a package's whole life on the host desktop and
// prints every message box it showed. Answers and user actions come from
// options, so scripts and benchmarks can drive packages without Windows.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <memory>

#include "resources/resource_numbers.h"
#include "tools/disk_set.h"
#include "tools/package_host.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: kestra-host-run [options] PACKAGE [COMMAND TAIL...]\n"
                 "  --answer N       answer the next message box with N (1 OK, 2 Cancel, 6 Yes, 7 No, ...)\n"
                 "  --folder PATH    type PATH into the folder field before Unzip\n"
                 "  --unzip          press Unzip, then Close (the default with -auto)\n"
                 "  --password TEXT  type TEXT into the password dialog and press OK\n"
                 "  --drive X=DIR[,TYPE[,LABEL]]  map drive X: to host folder DIR\n"
                 "  --disks X=DIR1,DIR2,...  a spanned set's disks (PACKAGE lies in DIR1) in removable\n"
                 "                   drive X:, labelled PKBACK# 001, ...; every prompt for a disk\n"
                 "                   is answered by inserting that disk\n"
                 "  --env NAME=VALUE set an environment variable\n"
                 "  --quiet          print nothing but the exit code's meaning\n");
}

}  // namespace

// Options are read until the first argument that is none of them, which becomes PACKAGE; exit
// codes are 64 for bad usage, 66 for a package realpath cannot resolve, and otherwise the
// package's own.
int main(int argc, char** argv) {
    std::string package;
    std::string tail;
    bool quiet = false;
    bool unzip = false;
    std::string folder;
    std::string password;
    bool typePassword = false;
    std::vector<int> answers;
    std::vector<std::string> drives, env;
    std::string diskSet;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the option's value; an option given last without its value prints usage and
        // ends the program with 64.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(64);
            }
            return argv[++i];
        };
        // Once PACKAGE is known, every later argument joins the tail with single spaces, even one
        // that looks like an option, so "pkg.exe --quiet" passes --quiet to the package.
        if (!package.empty()) {
            tail += (tail.empty() ? "" : " ") + a;
        } else if (a == "--answer") {
            answers.push_back(std::atoi(next().c_str()));
        } else if (a == "--folder") {
            folder = next();
        } else if (a == "--password") {
            password = next();
            // A separate flag, so that an empty password (--password "") is still typed.
            typePassword = true;
        } else if (a == "--unzip") {
            unzip = true;
        } else if (a == "--drive") {
            drives.push_back(next());
        } else if (a == "--disks") {
            // Only the last --disks counts, while --drive and --env accumulate.
            diskSet = next();
        } else if (a == "--env") {
            env.push_back(next());
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            package = a;
        }
    }
    if (package.empty()) {
        usage();
        return 64;
    }
    // An absolute path is needed because the host maps it to a Windows path under drive Z:, which
    // is "/".
    char* absolute = realpath(package.c_str(), nullptr);
    if (!absolute) {
        std::fprintf(stderr, "kestra-host-run: cannot open %s\n", package.c_str());
        return 66;
    }
    package = absolute;
    std::free(absolute);

    // Held outside prepare because the message box handler captures the DiskSet by pointer and
    // must find it alive for the whole run.
    std::unique_ptr<kestra_test::DiskSet> disks;
    // runPackage calls this after resetting the host and setting the default module path and
    // command line, so every setting here overrides those defaults.
    auto prepare = [&] {
        host::setTracing(false);  // nothing reads the trace here; it only costs time
        // A system folder, as every Windows has, unless a C: drive brings
        // one: the stub loads system libraries (bcrypt.dll for AES entries)
        // by their full paths there.
        if (std::none_of(drives.begin(), drives.end(), [](const std::string& d) { return toupper(d[0]) == 'C'; }))
            host::setWindowsDirectory("Z:\\WINDOWS");
        for (const std::string& d : drives) {
            // X=DIR[,TYPE[,LABEL]]
            std::string mapping = d.substr(2);
            std::string dir = mapping, label;
            UINT type = DRIVE_FIXED;
            size_t comma = mapping.find(',');
            if (comma != std::string::npos) {
                dir = mapping.substr(0, comma);
                std::string rest = mapping.substr(comma + 1);
                size_t comma2 = rest.find(',');
                // atoi yields 0 for text that is no number.
                type = (UINT)std::atoi(rest.substr(0, comma2).c_str());
                if (comma2 != std::string::npos) label = rest.substr(comma2 + 1);
            }
            host::mapDrive(d[0], dir, type, label);
        }
        // At least a letter, "=" and one more character are needed.
        if (diskSet.size() > 2 && diskSet[1] == '=') {
            std::vector<std::string> folders;
            std::string rest = diskSet.substr(2);
            // The bound includes rest.size(), so a trailing comma adds one empty folder: "a,"
            // gives "a" and "". A folder realpath cannot resolve is kept as typed.
            for (size_t start = 0; start <= rest.size();) {
                size_t comma = rest.find(',', start);
                if (comma == std::string::npos) comma = rest.size();
                char* folder = realpath(rest.substr(start, comma - start).c_str(), nullptr);
                folders.push_back(folder ? folder : rest.substr(start, comma - start));
                std::free(folder);
                start = comma + 1;
            }
            // The constructor puts disk 1 in the drive at once, so the package can already be
            // reached from drive X: before the paths below are set.
            disks = std::make_unique<kestra_test::DiskSet>(diskSet[0], folders);
            disks->answerPrompts();
            // The package runs from the drive, where the stub looks for its disks.
            std::string windowsPath = host::toWindowsPath(package);
            host::setModulePath(windowsPath);
            host::setCommandLine("\"" + windowsPath + "\"" + (tail.empty() ? "" : " " + tail));
        }
        for (const std::string& e : env) {
            // "--env NAME" without "=" sets NAME to an empty value.
            size_t eq = e.find('=');
            host::setEnvironment(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
        }
        // Answers are queued in the order they were given.
        for (int answer : answers) host::queueAnswer(answer);
        if (!folder.empty()) {
            host::Action set{host::Action::SetText};
            set.id = ID_FOLDER;
            set.text = folder;
            host::queueAction(set);
        }
        // The password dialog comes up once Unzip is pressed (by the user
        // or by -auto), so its answer is queued after that press.
        auto answerPassword = [&] {
            if (!typePassword) return;
            host::Action type{host::Action::SetText};
            type.id = 402;
            type.text = password;
            type.dialogTitle = "Kestra Self-Extractor - Password";
            host::queueAction(type);
            host::Action ok{host::Action::Click};
            ok.id = 1;
            ok.dialogTitle = type.dialogTitle;
            host::queueAction(ok);
        };
        // Giving a folder implies Unzip; the queue then runs: folder text, Unzip, password dialog,
        // Close.
        if (unzip || !folder.empty()) {
            host::Action press{host::Action::Click};
            press.id = ID_UNZIP;
            host::queueAction(press);
            answerPassword();
            host::Action close{host::Action::Click};
            close.id = ID_CLOSE;
            host::queueAction(close);
        } else {
            // Without Unzip the password answers still wait in the queue for the press by the user
            // or by -auto.
            answerPassword();
        }
    };
    // runPackage reports -1 when the package holds no header record.
    kestra_test::PackageRun run = kestra_test::runPackage(package, tail, prepare);
    if (!quiet) {
        for (const host::MessageBoxRecord& box : run.boxes)
            std::printf("message box (type 0x%x, caption \"%s\", answer %d): %s\n", box.type, box.caption.c_str(),
                        box.answer, box.text.c_str());
    }
    // Printed even with --quiet; the process then returns the same value.
    std::printf("exit code %d\n", run.exitCode);
    return run.exitCode;
}
