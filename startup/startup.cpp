// Start-up and shutdown: from the command tail to the end of the main
// dialog.
#include "base/system_calls.h"
#include "startup/startup.h"
#include "startup/languages.h"

#include "engine/abort_point.h"
#include "engine/folders.h"
#include "engine/names.h"
#include "engine/output_sink.h"
#include "engine/volumes.h"
#include "base/catalog.h"
#include "base/text.h"
#include "ui/main_dialog.h"
#include "ui/message_boxes.h"
#include "ui/meter.h"
#include "ui/run_log.h"
#include "ui/temp_run.h"

// Start-up reads and fills in most of the state record: here it is reached
// through a register (see sfxAddress), which takes 56 base relocations off
// the image for 96 bytes of code.
#define sfx (*sfxAddress())

namespace {

const UINT kAsianCodePages[] = {874, 932, 936, 949, 950};

void decodeHeader() {
    decodeSfxHeader(sfxHeaderImage, &sfx.header);
}

void makeAsianFont() {
    UINT acp = GetACP();
    for (UINT cp : kAsianCodePages) {
        if (cp != acp) continue;
        LOGFONTA font;
        memset(&font, 0, sizeof font);
        font.lfHeight = 14;
        font.lfCharSet = SHIFTJIS_CHARSET;
        font.lfClipPrecision = 18;
        font.lfQuality = 2;
        font.lfPitchAndFamily = 2;
        memcpy(font.lfFaceName, "Helv", sizeof "Helv");
        sfx.asianFont = CreateFontIndirectA(&font);
    }
}

// Relative target folders are taken from the package's own folder.
void enterPackageFolder() {
    WCHAR path[PATH_BUFFER];
    textCopy(path, PATH_BUFFER, sfx.modulePath);
    WCHAR* name = (WCHAR*)fileNamePart(path);
    if (name == path) return;
    name[-1] = 0;
    enterFolder(path);
}

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);
const DWORD kSearchSystemFolder = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

// Every library loaded from now on, and every library those load, is looked
// for in the system folder only, never beside the package or in the current
// folder. Systems without SetDefaultDllDirectories start as before.
void limitLibrarySearch() {
    SetDefaultDllDirectoriesFn limit =
        (SetDefaultDllDirectoriesFn)(void*)systemFunction(kKernelLibrary, "SetDefaultDllDirectories");
    if (limit) limit(kSearchSystemFolder);
}


void findShellFunctions() {
    sfx.shellLibrary = loadSystemLibrary(WSTR("Shell32.dll"));
    if (!sfx.shellLibrary) return;
    sfx.SHBrowseForFolder = (BrowseForFolderFn)(void*)GetProcAddress(sfx.shellLibrary, "SHBrowseForFolderW");
    sfx.SHGetMalloc = (GetMallocFn)(void*)GetProcAddress(sfx.shellLibrary, "SHGetMalloc");
    sfx.SHGetPathFromIDList = (PathFromIdListFn)(void*)GetProcAddress(sfx.shellLibrary, "SHGetPathFromIDListW");
    // The folder browser needs COM.
    sfx.comLibrary = loadSystemLibrary(WSTR("ole32.dll"));
    if (!sfx.comLibrary) return;
    sfx.CoInitialize = (ComInitializeFn)(void*)GetProcAddress(sfx.comLibrary, "CoInitialize");
    sfx.CoUninitialize = (ComUninitializeFn)(void*)GetProcAddress(sfx.comLibrary, "CoUninitialize");
}

// modulePath with its last component in long form; a long name that would
// not fit keeps the form the system gave.
void findModulePath(HINSTANCE instance) {
    DWORD length = GetModuleFileNameW(instance, sfx.modulePath, PATH_BUFFER);
    if (length >= PATH_BUFFER) length = PATH_BUFFER - 1;
    sfx.modulePath[length] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(sfx.modulePath, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    WCHAR* name = sfx.modulePath;
    for (WCHAR* p = sfx.modulePath; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    size_t room = PATH_BUFFER - (size_t)(name - sfx.modulePath);
    if (textLength(found.cFileName) < room) textCopy(name, room, found.cFileName);
}

UINT startMessageType() {
    uint32_t flags = sfx.header.flags;
    if (!(flags & SFX_START_ASK)) return MB_TASKMODAL | MB_OK;
    return MB_TASKMODAL | ((flags & SFX_START_OKCANCEL) ? MB_OKCANCEL : MB_YESNO);
}

// False when the dialog could not be shown at all (no memory for its
// template, or no window could be made): nothing was unzipped then.
bool runMainDialog() {
    void* block = (void*)LocalAlloc(LPTR, MAIN_TEMPLATE_BLOCK);
    if (!block) return false;
    memcpy(block, mainDialogTemplate(), MAIN_TEMPLATE_BLOCK);
    fitTemplate(block, 0);
    INT_PTR shown = DialogBoxIndirectParamW(sfx.moduleInstance, (LPCDLGTEMPLATEW)block, NULL, mainDialogProc, 0);
    LocalFree(block);
    return shown != -1;
}


void freeBlock(void* block) {
    if (block) LocalFree(block);
}

}  // namespace

int sfxStartup(HINSTANCE instance, const WCHAR* commandTail) {
    limitLibrarySearch();
    AbortPoint startupPoint;
    int code = ARM_ABORT_POINT(startupPoint);
    // A fatal error outside a run: the message was shown.
    if (code) return finishProcess(endTemporaryRun(code));

    prepareRun(instance, commandTail);
    if (optionGiven(OPTION_INFO)) {
        showBox(NULL, sfx.infoText, MB_OK);
        return finishProcess(EXIT_DONE);
    }
    DWORD version = GetVersion();
    BYTE major = (BYTE)(version & 0xFF);
    if ((version & 0x80000000u) && major < 4) {
        showBox(NULL, CatalogText(TEXT_OLD_WINDOWS), MB_OK);
        return finishProcess(packageOutcome(EXIT_FAILED));
    }
    sfx.browseSupported = major >= 4;
    if (sfx.header.complete == 0) showFatal(CatalogText(TEXT_INCOMPLETE));
    registerMeterClass(sfx.moduleInstance);

    // A quiet run shows no start message: it counts as accepted.
    if (sfx.startMessage && optionGiven(OPTION_QUIET)) logText("Message: ", sfx.startMessage);
    else if (sfx.startMessage) {
        const WCHAR* caption =
            (sfx.header.flags & SFX_CUSTOM_CAPTION) && sfx.captionText[0] ? sfx.captionText : kTitle;
        int answer = showBox(NULL, sfx.startMessage, startMessageType(), caption);
        if (answer == IDNO || answer == IDCANCEL) unwindToAbortPoint(EXIT_DECLINED);
        LocalFree(sfx.startMessage);
        sfx.startMessage = NULL;
    }
    if (sfx.optionFolder[0]) textCopy(sfx.targetFolder, PATH_BUFFER, sfx.optionFolder);
    if (optionGiven(OPTION_EXTRACT) && !sfx.optionFolder[0]) showFatal(CatalogText(TEXT_NO_FOLDER));
    bool temporary = temporaryRun();
    if (temporary) beginTemporaryRun();

    int result;
    if (optionGiven(OPTION_QUIET)) result = quietRun();
    else result = runMainDialog() ? lastRunResult() : EXIT_FAILED;
    result = temporary ? endTemporaryRun(result) : packageOutcome(result);
    TearDown();
    return finishProcess(result);
}

void prepareRun(HINSTANCE instance, const WCHAR* commandTail) {
    decodeHeader();
    makeAsianFont();
    sfx.moduleInstance = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    findModulePath(instance);
    enterPackageFolder();
    findShellFunctions();
    if (sfx.header.flags & SFX_AUTO) sfx.autoMode = TRUE;
    parseOptions(commandTail, (sfx.header.flags & SFX_TEMP_RUN) != 0);

    // Before anything else that can fail, so that every later step is in
    // it; a log that cannot be opened is said once the texts are there.
    if (optionGiven(OPTION_LOG)) openLog();
    logText("Started: ", GetCommandLineW());
    // The package file is measured and checked before the run's buffers are
    // taken: no offset of its header is trusted for an allocation.
    prepareTables();
    sfx.archiveFile = openForReading(sfx.modulePath, FILE_SHARE_READ);
    if (sfx.archiveFile == HFILE_ERROR) {
        sfx.archiveFile = 0;
        headerCorrupt();
    }
    if (sfx.header.stubCrc) stubCrcCheck();
    sfx.spanned = (sfx.header.flags & SFX_SPANNED) != 0;
    sfx.exeVolumes = (sfx.header.flags & SFX_SPAN_EXE_PARTS) != 0;
    sfx.currentDisk = 1;
    prepareExtraction();
    if (sfx.spanned) requestVolume(1, TRUE);
    readConfigBlock();
    readLanguages();
    if (!sfx.spanned && sfx.header.endRecordOffset != 0) endRecordCheck();
    if (optionGiven(OPTION_LOG) && !sfx.logFile) fatalWithPath(TEXT_CANNOT_CREATE_OUTPUT, sfx.logPath);
    if (!entryPointCheck()) showFatal(CatalogText(TEXT_DAMAGED));
    sfx.overwriteAll = (sfx.header.flags & SFX_DEFAULT_OVERWRITE) != 0;
    sfx.encrypted = (sfx.header.flags & SFX_HAS_ENCRYPTED) != 0;
}

void prepareTables() {
    // The stub holds only the signatures' tails: see format/zip_records.h.
    for (unsigned i = 0; i < SIG_COUNT; ++i) {
        sfx.signatures[i][0] = ZIP_SIG_LEAD;
        memcpy(&sfx.signatures[i][1], ZIP_SIG_TAILS[i], 3);
    }
    buildCrcTable();
}

void prepareExtraction() {
    sfx.inflateWindow = (unsigned char*)LocalAlloc(LPTR, INFLATE_WINDOW_ALLOC);
    sfx.inputBuffer = (unsigned char*)LocalAlloc(LPTR, IO_BUFFER_ALLOC);
    sfx.outputBuffer = (unsigned char*)LocalAlloc(LPTR, IO_BUFFER_ALLOC);
    if (!sfx.inflateWindow || !sfx.inputBuffer || !sfx.outputBuffer) headerCorrupt();
    inflateCatalog();
    sfx.busyCursor = LoadCursorA(NULL, IDC_WAIT);
    sfx.arrowCursor = LoadCursorA(NULL, IDC_ARROW);
}

int finishProcess(int code) {
    WCHAR number[12];
    textFormat(number, 12, WSTR("%d"), code);
    logText("Exit code: ", number);
    closeLog();
    return code;
}

void TearDown() {
    freeBlock(sfx.inflateWindow);
    freeBlock(sfx.inputBuffer);
    freeBlock(sfx.outputBuffer);
    sfx.inflateWindow = sfx.inputBuffer = sfx.outputBuffer = NULL;
    if (sfx.archiveFile) _lclose(sfx.archiveFile);
    if (sfx.outputFile) _lclose(sfx.outputFile);
    sfx.archiveFile = sfx.outputFile = 0;
    freeBlock(sfx.messageCatalog);
    freeBlock(sfx.catalogTexts);
    freeBlock(sfx.languageBlock);
    sfx.messageCatalog = NULL;
    sfx.catalogTexts = NULL;
    sfx.languageBlock = NULL;
    sfx.languageTexts = NULL;
    if (sfx.shellLibrary) FreeLibrary(sfx.shellLibrary);
    sfx.shellLibrary = NULL;
    if (sfx.comLibrary) FreeLibrary(sfx.comLibrary);
    sfx.comLibrary = NULL;
    forgetPassword();
}
