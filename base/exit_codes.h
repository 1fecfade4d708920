// The exit codes of the process, and the options of the command line that
// the whole stub consults.
#pragma once

#include "base/sfx_state.h"

// Process exit codes.
enum : int {
    EXIT_DONE = 0,      // finished, "-info" answered, or closed by the user
    EXIT_DECLINED = 1,  // start message declined, or a run cancelled by the user
    EXIT_FAILED = 2,    // package refused, a fatal error, or the dialog could not be shown
    // A run the user aborted: EXIT_FAILED in an ordinary package, a
    // cancellation in a run-and-clean-up package.
    UNWIND_ABORTED = 3,
    // What a run-and-clean-up package gives for EXIT_DECLINED and
    // EXIT_FAILED: Windows Installer's codes, which deployment tools know and
    // which no installer uses for anything else.
    EXIT_USER_EXIT = 1602,
    EXIT_INSTALL_FAILURE = 1603,
};

// The package's own options, whole words after "-" or "/", in any case.
enum StubOption {
    OPTION_NONE,
    OPTION_AUTO,     // [folder]
    OPTION_NOAUTO,
    OPTION_QUIET,    // no window at all
    OPTION_LOG,      // file
    OPTION_EXTRACT,  // folder: unzip only
    OPTION_INFO,
    OPTION_LANG,     // code: the language of the texts
};
// Whether the command line gave an option (QUIET: no window at all, every
// question takes its unattended answer; EXTRACT: a run-and-clean-up package
// only unzips, into optionFolder).
inline bool optionGiven(int option) {
    return (sfx.options >> option) & 1;
}
