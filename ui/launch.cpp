// Starting other programs: the command opened from the target folder after
// a run, and handing the package over to the registered Kestra archiver.
#include "ui/launch.h"

#include "base/catalog.h"
#include "base/text.h"
#include "ui/message_boxes.h"

namespace {

enum {
    // The longest line either caller forms: a registered program part of up
    // to 260 characters and its space, then modulePath (up to 260) in
    // quotes; a command and its arguments (256 each) with their space are
    // shorter.
    COMMAND_LINE_BUFFER = (PATH_BUFFER - 1) + 1 + 1 + (PATH_BUFFER - 1) + 1 + 1,
    // What RegQueryValueW may return for the archiver's command, in units.
    REGISTERED_BUFFER = PATH_BUFFER,
    // Values above this are results; the others are error codes.
    FIRST_SUCCESS = 33,
};

const WCHAR kArchiverKey[] = WSTR("kestra\\shell\\open\\command");
const WCHAR kInstallVerb[] = WSTR("Install");

// Splits command into the folder and the file that FindExecutableW is asked
// about, at the last backslash. The backslash stays with the folder when it
// ends a drive root ("D:\"), a parent reference ("..\"), follows another
// backslash, or is the first character ("\"); otherwise it belongs to
// neither part. Both parts are shorter than command, so COMMAND_BUFFER holds
// them.
void splitCommand(const WCHAR* command, WCHAR* folder, WCHAR* file) {
    const WCHAR* last = NULL;
    for (const WCHAR* p = command; *p; ++p)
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
int openCommand(const WCHAR* command, const WCHAR* arguments) {
    WCHAR folder[COMMAND_BUFFER];
    WCHAR file[COMMAND_BUFFER];
    splitCommand(command, folder, file);
    // Only whether there is a program counts, not which one.
    WCHAR program[MAX_PATH];
    INT_PTR result = (INT_PTR)FindExecutableW(file, folder, program);
    if (result == SE_ERR_NOASSOC) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_NO_ASSOCIATION), command);
        showBox(sfx.mainWindow, sfx.messageBuffer, MB_ICONSTOP);
        return 0;
    }
    if (result >= FIRST_SUCCESS) {
        const WCHAR* verb = (sfx.header.flags & SFX_INSTALL_VERB) ? kInstallVerb : NULL;
        SHELLEXECUTEINFOW start;
        memset(&start, 0, sizeof start);
        start.cbSize = sizeof start;
        start.fMask = SEE_MASK_NOZONECHECKS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        start.hwnd = sfx.mainWindow;
        start.lpVerb = verb;
        start.lpFile = command;
        start.lpParameters = arguments[0] ? arguments : NULL;
        start.nShow = SW_SHOWNORMAL;
        BOOL started = ShellExecuteExW(&start);
        result = (INT_PTR)start.hInstApp;
        if (started) return result >= FIRST_SUCCESS ? (int)result : FIRST_SUCCESS;
        if (result >= FIRST_SUCCESS) result = 0;
    }
    textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_COMMAND_FAILED), (int)result, command);
    showBox(sfx.mainWindow, sfx.messageBuffer, MB_OK);
    return 0;
}

// Where the program part of a registered command ends: after its first
// space outside double quotes, so that a quoted path with spaces in it
// stays whole; 0 when there is no such space.
size_t programPartLength(const WCHAR* value) {
    bool quoted = false;
    for (size_t i = 0; value[i]; ++i) {
        if (value[i] == '"') quoted = !quoted;
        else if (value[i] == ' ' && !quoted) return i + 1;
    }
    return 0;
}

// The archiver's command line for this package into line
// (COMMAND_LINE_BUFFER units); false when no usable command is registered.
bool formHandOffLine(WCHAR* line) {
    WCHAR registered[REGISTERED_BUFFER];
    LONG size = sizeof registered;
    // A value too long for the buffer is no command at all: a cut one
    // would start something else.
    if (RegQueryValueW(HKEY_CLASSES_ROOT, kArchiverKey, registered, &size) != ERROR_SUCCESS) return false;
    // A value without its terminating zero (or of an odd size) may have lost
    // its end: it counts as missing, as a cut one would start something else.
    LONG units = size / (LONG)sizeof(WCHAR);
    if (units <= 0 || size > (LONG)sizeof registered || (size & 1) || registered[units - 1]) return false;
    // Without a program the line would start with the package's own path,
    // and the package would start itself again.
    const WCHAR* value = registered;
    while (*value == ' ' || *value == '\t') ++value;
    if (!*value) return false;

    size_t program = programPartLength(value);
    if (program) {
        textCopyN(line, COMMAND_LINE_BUFFER, value, program);
    } else {
        textCopy(line, COMMAND_LINE_BUFFER, value);
        textAppend(line, COMMAND_LINE_BUFFER, WSTR(" "));
    }
    size_t quote = textLength(line);
    WCHAR quoted[PATH_BUFFER + 2];
    if (!textFormat(quoted, PATH_BUFFER + 2, WSTR("\"%s\""), sfx.modulePath)) return false;
    if (!textAppend(line, COMMAND_LINE_BUFFER, quoted)) return false;

    // A set spanned over .ZIP volumes is opened by the name of its volumes.
    size_t pathLength = textLength(sfx.modulePath);
    if ((sfx.header.flags & SFX_SPANNED) && !(sfx.header.flags & SFX_SPAN_EXE_PARTS) && pathLength >= 3) {
        WCHAR* extension = line + quote + 1 + pathLength - 3;
        extension[0] = 'z';
        extension[1] = 'i';
        extension[2] = 'p';
    }
    return true;
}

}  // namespace

int launchCommand(const WCHAR* command, const WCHAR* arguments, bool openMode) {
    if (openMode) return openCommand(command, arguments);
    WCHAR line[COMMAND_LINE_BUFFER];
    bool fits = textCopy(line, COMMAND_LINE_BUFFER, command);
    if (arguments[0])
        fits = fits && textAppend(line, COMMAND_LINE_BUFFER, WSTR(" ")) &&
               textAppend(line, COMMAND_LINE_BUFFER, arguments);
    // A cut command line would start something other than what was asked.
    if (!fits) return 0;
    // The line is started as a command line is (the program part found as
    // the system finds it), shown normally, and not waited for. A program
    // that does not start is 0: nothing was started.
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION created;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &created)) return 0;
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return FIRST_SUCCESS;
}

bool handOff() {
    // Shift held down: behave as if no archiver were installed.
    WCHAR line[COMMAND_LINE_BUFFER];
    if (!(GetKeyState(VK_SHIFT) & 0x8000) && formHandOffLine(line))
        return launchCommand(line, WSTR(""), false) != 0;
    showBox(sfx.mainWindow, CatalogText(TEXT_ARCHIVER_MISSING), MB_OK);
    return false;
}
