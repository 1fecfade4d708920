#include "ui/main_dialog.h"

#include "engine/abort_point.h"
#include "engine/folders.h"
#include "base/catalog.h"
#include "base/text.h"
#include "base/exit_codes.h"
#include "ui/launch.h"
#include "ui/message_boxes.h"
#include "ui/meter.h"
#include "ui/run_log.h"
#include "ui/temp_run.h"

namespace {

enum {
    METER_TIMER = 69,
    METER_DELAY_MS = 500,
    // Smaller packages get the meter only when a run is still short of a
    // third of its bytes after the delay.
    SMALL_PACKAGE_LIMIT = 0x80000,
    LONGEST_INTRO_NAME = 24,
    // A command this short fits into the check box's own label.
    SHORT_COMMAND = 10,
};

// Scratch sizes: each holds its text with the longest name it can get
// (file-name parts of modulePath reach 259 characters); formatWithName cuts
// the name should a catalogue text ever outgrow them.
enum {
    INTRO_BUFFER = 160,
    TITLE_BUFFER = 288,
    HELP_BUFFER = 640,
    RESULT_BUFFER = 64,
    LABEL_BUFFER = 64 + COMMAND_BUFFER,
};

// Formats a catalogue text with one "%s" for name, cutting the name rather
// than the end of the text when the buffer is too small for both.
void formatWithName(WCHAR* buffer, unsigned size, const WCHAR* format, const WCHAR* name) {
    size_t fixed = textLength(format);
    fixed = fixed > 2 ? fixed - 2 : 0;
    size_t room = size > fixed + 1 ? size - 1 - fixed : 0;
    WCHAR cut[PATH_BUFFER];
    if (room + 1 < PATH_BUFFER)
        textCopyN(cut, room + 1, name, room);
    else
        textCopy(cut, PATH_BUFFER, name);
    textFormat(buffer, size, format, cut);
}

bool isChecked(HWND dialog, int id) {
    return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) != 0;
}

void showControl(HWND dialog, int id, int command) {
    HWND control = GetDlgItem(dialog, id);
    if (control) ShowWindow(control, command);
}

void setButtonEnabled(HWND dialog, int id, BOOL enabled) {
    HWND button = GetDlgItem(dialog, id);
    if (button) EnableWindow(button, enabled);
}

bool browseAvailable() {
    return sfx.SHBrowseForFolder && sfx.SHGetMalloc && sfx.SHGetPathFromIDList &&
           sfx.browseSupported;
}

void setIntroAndTitle(HWND dialog) {
    const WCHAR* name = fileNamePart(sfx.modulePath);

    WCHAR intro[INTRO_BUFFER];
    const WCHAR* shown = textLength(name) > LONGEST_INTRO_NAME ? CatalogText(TEXT_THIS_FILE) : name;
    formatWithName(intro, INTRO_BUFFER, CatalogText(TEXT_INTRO), shown);
    SetDlgItemTextW(dialog, ID_INTRO, intro);

    WCHAR title[TITLE_BUFFER];
    textFormat(title, TITLE_BUFFER, WSTR("%s - %s"), kTitle, name);
    SetWindowTextW(dialog, title);
    if (sfx.header.flags & SFX_SETUP_TITLE)
        SetWindowTextW(dialog, sfx.captionText[0] ? sfx.captionText : CatalogText(TEXT_SETUP));
}

// The folder a run without a typed one unzips into.
void resolveTargetFolder() {
    if (!sfx.targetFolder[0]) {
        defaultTempFolder(sfx.targetFolder);
    } else if (sfx.targetFolder[0] == '.' && !sfx.targetFolder[1]) {
        // Start-up made the package's folder the current one.
        DWORD length = GetCurrentDirectoryW(PATH_BUFFER, sfx.targetFolder);
        if (length == 0 || length >= PATH_BUFFER) textCopy(sfx.targetFolder, PATH_BUFFER, WSTR("."));
    }
}

void showTargetFolder(HWND dialog) {
    resolveTargetFolder();
    SetDlgItemTextW(dialog, ID_FOLDER, sfx.targetFolder);
}

void setUpRunCommandBox(HWND dialog) {
    if (!sfx.runCommand[0]) {
        showControl(dialog, ID_RUN_COMMAND, SW_HIDE);
        return;
    }
    SendDlgItemMessageW(dialog, ID_RUN_COMMAND, BM_SETCHECK, BST_CHECKED, 0);
    const WCHAR* label = CatalogText(TEXT_RUN_COMMAND_LABEL);
    if (textLength(sfx.runCommand) <= SHORT_COMMAND) {
        WCHAR text[LABEL_BUFFER];
        textCopy(text, LABEL_BUFFER, label);
        textAppend(text, LABEL_BUFFER, sfx.runCommand);
        SetDlgItemTextW(dialog, ID_RUN_COMMAND, text);
    } else {
        SetDlgItemTextW(dialog, ID_RUN_COMMAND, label);
        SetDlgItemTextW(dialog, ID_LONG_COMMAND, sfx.runCommand);
    }
}

BOOL initDialog(HWND dialog) {
    if (sfx.asianFont) SendMessageW(dialog, WM_SETFONT, (WPARAM)sfx.asianFont, TRUE);
    centreOnScreen(dialog);
    if (!browseAvailable()) {
        HWND browse = GetDlgItem(dialog, ID_BROWSE);
        if (browse) DestroyWindow(browse);
    }
    SendDlgItemMessageW(dialog, ID_OVERWRITE, BM_SETCHECK, sfx.overwriteAll ? BST_CHECKED : 0, 0);
    showControl(dialog, ID_METER, SW_HIDE);
    sfx.runActive = FALSE;
    sfx.runResult = 0;
    setIntroAndTitle(dialog);
    SendDlgItemMessageW(dialog, ID_FOLDER, EM_LIMITTEXT, PATH_BUFFER - 1, 0);
    showTargetFolder(dialog);
    sfx.mainWindow = dialog;
    setUpRunCommandBox(dialog);
    SetDlgItemTextW(dialog, ID_STATUS, WSTR(""));
    if (sfx.autoMode) PostMessageW(dialog, WM_COMMAND, ID_UNZIP, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
    // The focus goes to the first tab stop, the folder field.
    return TRUE;
}

void setFontOnInfoTexts(HWND dialog) {
    if (!sfx.asianFont) return;
    const int ids[] = {ID_INTRO, ID_STATUS};
    for (int id : ids) {
        HWND control = GetDlgItem(dialog, id);
        if (control) SendMessageW(control, WM_SETFONT, (WPARAM)sfx.asianFont, TRUE);
    }
}

// Before a run: a large or spanned package shows the meter at once, a small
// one only if the run is still going after the delay (see onMeterTimer).
void prepareMeter(HWND dialog) {
    sfx.meterShown = FALSE;
    HWND meter = GetDlgItem(dialog, ID_METER);
    if (!meter) return;
    SendMessageW(meter, METER_SETPOS, 0, 0);
    SendMessageW(meter, METER_SETRANGE, 100, 0);
    sfx.meterTimer = 0;
    if (sfx.header.endRecordOffset < SMALL_PACKAGE_LIMIT && !(sfx.header.flags & SFX_SPANNED))
        sfx.meterTimer = SetTimer(dialog, METER_TIMER, METER_DELAY_MS, NULL);
    if (!sfx.meterTimer) {
        showControl(dialog, ID_STATUS, SW_HIDE);
        ShowWindow(meter, SW_SHOW);
        sfx.meterShown = TRUE;
    }
}

void finishMeter(HWND dialog) {
    if (sfx.meterTimer) KillTimer(dialog, METER_TIMER);
    sfx.meterTimer = 0;
    SendDlgItemMessageW(dialog, ID_METER, METER_SETPOS, 100, 0);
    InvalidateRect(sfx.mainWindow, NULL, FALSE);
    UpdateWindow(sfx.mainWindow);
    HWND meter = GetDlgItem(dialog, ID_METER);
    if (meter && sfx.meterShown) {
        ShowWindow(meter, SW_HIDE);
        showControl(dialog, ID_STATUS, SW_SHOW);
        sfx.meterShown = FALSE;
    }
    InvalidateRect(sfx.mainWindow, NULL, FALSE);
    UpdateWindow(sfx.mainWindow);
    SetDlgItemTextW(dialog, ID_STATUS, WSTR(""));
}

void reportSuccess(HWND dialog) {
    WCHAR result[RESULT_BUFFER];
    textFormat(result, RESULT_BUFFER, CatalogText(TEXT_UNZIPPED), sfx.fileCount);
    logText("", result);
    if (!dialog) return;
    SetDlgItemTextW(dialog, ID_STATUS, result);
    if (!sfx.autoMode) showBox(sfx.mainWindow, result, MB_OK);
}

void startRunCommand(HWND dialog) {
    if (!sfx.targetFolder[0] || !enterTargetFolder()) {
        showBox(sfx.mainWindow, CatalogText(TEXT_CANNOT_ENTER_FOLDER), MB_OK);
        return;
    }
    if (sfx.runCommand[0]) launchCommand(sfx.runCommand, sfx.runArguments, true);
    EndDialog(dialog, 1);
}

// The steps up to the run; false when the command stops before it.
bool readyToRun(HWND dialog) {
    sfx.overwriteAll = isChecked(dialog, ID_OVERWRITE);
    GetDlgItemTextW(dialog, ID_FOLDER, sfx.targetFolder, PATH_BUFFER);
    if (!sfx.targetFolder[0]) {
        showBox(dialog, CatalogText(TEXT_NO_FOLDER), MB_ICONSTOP);
        return false;
    }
    SetDlgItemTextW(dialog, ID_STATUS, WSTR(""));
    return askPassword(dialog);
}

void unzipCommand(HWND dialog) {
    // From the first press on, Enter means Close.
    SendMessageW(dialog, DM_SETDEFID, ID_CLOSE, 0);
    SendDlgItemMessageW(dialog, ID_UNZIP, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageW(dialog, ID_CLOSE, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    setButtonEnabled(dialog, ID_UNZIP, FALSE);

    if (readyToRun(dialog)) {
        prepareMeter(dialog);
        sfx.bytesDone = 0;
        sfx.bytesReported = 0;
        sfx.fileCount = 0;
        int result = UnzipRun();
        finishMeter(dialog);
        if (result) {
            sfx.runResult = result;
            SetDlgItemTextW(dialog, ID_STATUS, CatalogText(TEXT_ABORTED));
            EndDialog(dialog, 1);
        } else {
            reportSuccess(dialog);
            if (!temporaryRunUnzipped() && isChecked(dialog, ID_RUN_COMMAND)) startRunCommand(dialog);
            if (sfx.autoMode) PostMessageW(dialog, WM_COMMAND, ID_CLOSE, 0);
        }
    }
    setButtonEnabled(dialog, ID_UNZIP, TRUE);
}

void helpCommand() {
    WCHAR help[HELP_BUFFER];
    formatWithName(help, HELP_BUFFER, CatalogText(TEXT_HELP), fileNamePart(sfx.modulePath));
    showBox(sfx.mainWindow, help, MB_OK);
}

// The folder browser runs inside a single-threaded COM apartment of its own.
void browseFolder(HWND dialog) {
    IMalloc* allocator = NULL;
    if (sfx.SHGetMalloc(&allocator) != 0 || !allocator) return;
    WCHAR displayName[PATH_BUFFER];
    BROWSEINFOW browse = {};
    browse.hwndOwner = dialog;
    browse.pidlRoot = NULL;
    browse.pszDisplayName = displayName;
    browse.lpszTitle = CatalogText(TEXT_BROWSE_TITLE);
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    LPITEMIDLIST chosen = sfx.SHBrowseForFolder(&browse);
    if (chosen) {
        if (sfx.SHGetPathFromIDList(chosen, sfx.targetFolder))
            SetDlgItemTextW(dialog, ID_FOLDER, sfx.targetFolder);
        allocator->Free(chosen);
    }
    allocator->Release();
}

void browseCommand(HWND dialog) {
    if (!browseAvailable()) return;
    HRESULT com = sfx.CoInitialize && sfx.CoUninitialize ? sfx.CoInitialize(NULL) : -1;
    browseFolder(dialog);
    if (com >= 0) sfx.CoUninitialize();
}

// The delayed meter: shown only when no message box or password dialog is
// up, a run is going on and it has not yet written a third of its bytes.
void onMeterTimer(HWND dialog) {
    if (GetLastActivePopup(dialog) != dialog) return;
    if (sfx.meterTimer) KillTimer(dialog, METER_TIMER);
    sfx.meterTimer = 0;
    HWND meter = GetDlgItem(dialog, ID_METER);
    // bytesDone below a third of totalSize, rounded down, without a 64-bit
    // division.
    if (meter && sfx.runActive && (sfx.bytesDone + 1) * 3 <= sfx.header.totalSize) {
        showControl(dialog, ID_STATUS, SW_HIDE);
        sfx.meterShown = TRUE;
        ShowWindow(meter, SW_SHOW);
        InvalidateRect(meter, NULL, FALSE);
    }
}

BOOL onCommand(HWND dialog, WPARAM command) {
    switch (command) {
    case ID_UNZIP:
        unzipCommand(dialog);
        return TRUE;
    case ID_CLOSE:
        EndDialog(dialog, 1);
        return TRUE;
    case ID_HELP:
        helpCommand();
        return TRUE;
    case ID_ABOUT:
        showBox(dialog, CatalogText(TEXT_CREDITS), MB_OK);
        return TRUE;
    case ID_HAND_OFF:
        if (handOff()) EndDialog(dialog, 1);
        return TRUE;
    case ID_BROWSE:
        browseCommand(dialog);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void centreOnScreen(HWND dialog) {
    RECT frame;
    GetWindowRect(dialog, &frame);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
    SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

int lastRunResult() {
    return sfx.runResult;
}

int quietRun() {
    resolveTargetFolder();
    if (!sfx.targetFolder[0]) showFatal(CatalogText(TEXT_NO_FOLDER));
    // No one can type a password: the run cannot unzip an encrypted package.
    if (sfx.encrypted) showFatal(CatalogText(TEXT_NO_PASSWORD));
    // The one run of the process: its counters are still at zero.
    int result = UnzipRun();
    if (result) return result;
    reportSuccess(NULL);
    if (!temporaryRunUnzipped() && sfx.runCommand[0]) startRunCommand(NULL);
    return EXIT_DONE;
}

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return initDialog(dialog);
    case WM_SETFONT:
        setFontOnInfoTexts(dialog);
        return FALSE;
    case WM_COMMAND:
        return onCommand(dialog, wParam);
    case WM_TIMER:
        if (wParam == METER_TIMER) {
            onMeterTimer(dialog);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}
