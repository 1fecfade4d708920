// Starting other programs: the command opened from the target folder after
// a run, and handing the package over to the registered Kestra archiver.
#include "ui/commands.h"

#include "startup/catalog.h"
#include "startup/text.h"

namespace {

enum {
    // The longest line either caller forms: a registered program part of up
    // to 260 characters and its space, then modulePath (up to 260) in
    // quotes; a command and its arguments (256 each) with their space are
    // shorter.
    COMMAND_LINE_BUFFER = (PATH_BUFFER - 1) + 1 + 1 + (PATH_BUFFER - 1) + 1 + 1,
    // What RegQueryValueA may return for the archiver's command.
    REGISTERED_BUFFER = PATH_BUFFER,
    // Values above this are results; the others are error codes.
    FIRST_SUCCESS = 33,
};

const char kArchiverKey[] = "kestra\\shell\\open\\command";
const char kInstallVerb[] = "Install";

// Splits command into the folder and the file that FindExecutableA is asked
// about, at the last backslash. The backslash stays with the folder when it
// ends a drive root ("D:\"), a parent reference ("..\"), follows another
// backslash, or is the first character ("\"); otherwise it belongs to
// neither part. Both parts are shorter than command, so COMMAND_BUFFER holds
// them.
void splitCommand(const char* command, char* folder, char* file) {
    const char* last = NULL;
    for (const char* p = command; *p; p = CharNextA(p))
        if (*p == '\\') last = p;
    if (!last) {
        folder[0] = 0;
        textCopy(file, COMMAND_BUFFER, command);
        return;
    }
    size_t at = (size_t)(last - command);
    bool keep = at == 0 || command[at - 1] == ':' || command[at - 1] == '\\' || command[at - 1] == '.';
    textCopyN(folder, COMMAND_BUFFER, command, keep ? at + 1 : at);
    textCopy(file, COMMAND_BUFFER, last + 1);
}

// Opens command with the program associated with it, from the current
// folder; the result of the shell when it started, else 0 after saying
// why. The user already let the package run, so the shell asks no
// security question about the program its maker names (that would stop an
// unattended install); the call returns only once the program is started,
// since the stub ends right after it; and failures are said here, once.
int openCommand(const char* command, const char* arguments) {
    char folder[COMMAND_BUFFER];
    char file[COMMAND_BUFFER];
    splitCommand(command, folder, file);
    // Only whether there is a program counts, not which one.
    char program[MAX_PATH];
    INT_PTR result = (INT_PTR)FindExecutableA(file, folder, program);
    if (result == SE_ERR_NOASSOC) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_NO_ASSOCIATION), command);
        MessageBoxA(sfx.mainWindow, sfx.messageBuffer, kTitle, MB_ICONSTOP);
        return 0;
    }
    if (result >= FIRST_SUCCESS) {
        const char* verb = (sfx.header.flags & SFX_INSTALL_VERB) ? kInstallVerb : NULL;
        SHELLEXECUTEINFOA start;
        memset(&start, 0, sizeof start);
        start.cbSize = sizeof start;
        start.fMask = SEE_MASK_NOZONECHECKS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        start.hwnd = sfx.mainWindow;
        start.lpVerb = verb;
        start.lpFile = command;
        start.lpParameters = arguments[0] ? arguments : NULL;
        start.nShow = SW_SHOWNORMAL;
        BOOL started = ShellExecuteExA(&start);
        result = (INT_PTR)start.hInstApp;
        if (started) return result >= FIRST_SUCCESS ? (int)result : FIRST_SUCCESS;
        if (result >= FIRST_SUCCESS) result = 0;
    }
    textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_COMMAND_FAILED), (int)result, command);
    MessageBoxA(sfx.mainWindow, sfx.messageBuffer, kTitle, MB_OK);
    return 0;
}

// Where the program part of a registered command ends: after its first
// space outside double quotes, so that a quoted path with spaces in it
// stays whole; 0 when there is no such space.
size_t programPartLength(const char* value) {
    bool quoted = false;
    for (size_t i = 0; value[i]; ++i) {
        if (value[i] == '"') quoted = !quoted;
        else if (value[i] == ' ' && !quoted) return i + 1;
    }
    return 0;
}

// The archiver's command line for this package into line
// (COMMAND_LINE_BUFFER bytes); false when no usable command is registered.
bool formHandOffLine(char* line) {
    char registered[REGISTERED_BUFFER];
    LONG size = sizeof registered;
    // A value too long for the buffer is no command at all: a cut one
    // would start something else.
    if (RegQueryValueA(HKEY_CLASSES_ROOT, kArchiverKey, registered, &size) != ERROR_SUCCESS) return false;
    // A value without its terminating zero may have lost its end: it counts
    // as missing, as a cut one would start something else.
    if (size <= 0 || size > (LONG)sizeof registered || registered[size - 1]) return false;
    // Without a program the line would start with the package's own path,
    // and the package would start itself again.
    const char* value = registered;
    while (*value == ' ' || *value == '\t') ++value;
    if (!*value) return false;

    size_t program = programPartLength(value);
    if (program) {
        textCopyN(line, COMMAND_LINE_BUFFER, value, program);
    } else {
        textCopy(line, COMMAND_LINE_BUFFER, value);
        textAppend(line, COMMAND_LINE_BUFFER, " ");
    }
    size_t quote = textLength(line);
    char quoted[PATH_BUFFER + 2];
    if (!textFormat(quoted, sizeof quoted, "\"%s\"", sfx.modulePath)) return false;
    if (!textAppend(line, COMMAND_LINE_BUFFER, quoted)) return false;

    // A set spanned over .ZIP volumes is opened by the name of its volumes.
    size_t pathLength = textLength(sfx.modulePath);
    if ((sfx.header.flags & SFX_SPANNED) && !(sfx.header.flags & SFX_SPAN_EXE_PARTS) && pathLength >= 3) {
        char* extension = line + quote + 1 + pathLength - 3;
        extension[0] = 'z';
        extension[1] = 'i';
        extension[2] = 'p';
    }
    return true;
}

}  // namespace

int launchCommand(const char* command, const char* arguments, bool openMode) {
    if (openMode) return openCommand(command, arguments);
    char line[COMMAND_LINE_BUFFER];
    bool fits = textCopy(line, sizeof line, command);
    if (arguments[0]) fits = fits && textAppend(line, sizeof line, " ") && textAppend(line, sizeof line, arguments);
    // A cut command line would start something other than what was asked.
    if (!fits) return 0;
    return (int)WinExec(line, SW_SHOWNORMAL);
}

bool handOff() {
    // Shift held down: behave as if no archiver were installed.
    char line[COMMAND_LINE_BUFFER];
    if (!(GetKeyState(VK_SHIFT) & 0x8000) && formHandOffLine(line))
        return launchCommand(line, "", false) != 0;
    MessageBoxA(sfx.mainWindow, CatalogText(TEXT_ARCHIVER_MISSING), kTitle, MB_OK);
    return false;
}
