/*
 * Sets up the engine's state record for tests that call extraction code directly, runs those calls
 * under an armed abort point, and hosts them inside a throwaway modal dialog built from an
 * in-memory template. prepareEngine must come first in each test: it resets the host desktop,
 * zeroes sfx and clears the scene's message log and nesting depth. runInDialog and testDialogProc
 * share seenMessages and dialogDepth, so nested dialogs log into one list that only the outermost
 * call clears.
 */
#include "tests/support/engine_scene.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/text.h"
#include "startup/startup.h"
#include "tests/support/wide_text.h"

namespace kestra_test {

namespace {

// Messages seen by the scene dialogs, and how deeply they are nested (reset
// with the scene, since a process exit can leave a dialog without return).
std::vector<UINT> seenMessages;
unsigned dialogDepth = 0;

}  // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestra-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why the pattern is edited through data() and
    // only then stored.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Errors are swallowed so the destructor never throws, even when the folder is already gone.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::windows(const std::string& name) const {
    return host::toWindowsPath(host(name));
}

void prepareEngine(const std::string& modulePath) {
    host::reset();
    std::memset(&sfx, 0, sizeof sfx);
    seenMessages.clear();
    dialogDepth = 0;
    prepareTables();
    // prepareExtraction may unwind through the abort point; a nonzero code means it did, and no
    // test can go on with a half-prepared record.
    if (callGuarded([](void*) { prepareExtraction(); }, nullptr) != 0)
        throw std::runtime_error("the engine cannot be prepared");
    textCopy(sfx.modulePath, PATH_BUFFER, wide(modulePath).c_str());
    host::setModulePath(modulePath);
    // Cleared last so the trace holds only what the test itself does, not the preparation calls
    // above.
    host::clearTrace();
}

void openArchive(const std::string& hostPath) {
    sfx.archiveFile = _lopen(host::toWindowsPath(hostPath).c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    if (sfx.archiveFile == HFILE_ERROR) throw std::runtime_error("cannot open " + hostPath);
}

int callGuarded(void (*fn)(void*), void* context) {
    AbortPoint point;
    AbortPoint* const outer = sfx.abortPoint;
    // Yields 0 when first armed and the unwind code when engine code later unwinds to it; fn runs
    // only on the first pass.
    int code = ARM_ABORT_POINT(point);
    if (code == 0) fn(context);
    // Restoring the outer point on both paths lets guarded calls nest.
    sfx.abortPoint = outer;
    return code;
}

namespace {

struct DialogCall {
    const std::function<void(HWND)>* fn;
    bool asMainWindow;
};

INT_PTR testDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) {
        seenMessages.push_back(message);
        return FALSE;
    }
    // lParam is the DialogCall that runInDialog passed by address; it stays valid while the modal
    // loop runs.
    const DialogCall* call = reinterpret_cast<const DialogCall*>(lParam);
    HWND outerMain = sfx.mainWindow;
    if (call->asMainWindow) sfx.mainWindow = dialog;
    (*call->fn)(dialog);
    sfx.mainWindow = outerMain;
    // Ending at once after fn returns makes DialogBoxIndirectParamA return, with the whole call
    // done inside WM_INITDIALOG.
    EndDialog(dialog, IDOK);
    return TRUE;
}

void putWord(std::vector<uint16_t>& t, uint16_t w) {
    t.push_back(w);
}
void putDword(std::vector<uint16_t>& t, uint32_t d) {
    t.push_back((uint16_t)(d & 0xFFFF));
    t.push_back((uint16_t)(d >> 16));
}
void putText(std::vector<uint16_t>& t, const char* text) {
    while (*text) t.push_back((uint16_t)(unsigned char)*text++);
    t.push_back(0);
}

void putItem(std::vector<uint16_t>& t, uint32_t style, uint16_t id, uint16_t classAtom, const char* text) {
    // t counts 16-bit words, so an odd count is what leaves the end 2 bytes short of that
    // boundary.
    if (t.size() % 2) putWord(t, 0);  // items start on a 4-byte boundary
    putDword(t, WS_CHILD | WS_VISIBLE | style);
    putDword(t, 0);
    for (uint16_t v : {10, 30, 40, 14}) putWord(t, v);
    putWord(t, id);
    // 0xFFFF followed by a word gives the class as an atom rather than a name.
    putWord(t, 0xFFFF);
    putWord(t, classAtom);
    putText(t, text);
    // No creation data.
    putWord(t, 0);
}

// A classic DLGTEMPLATE: a captioned pop-up with a push button (1) and a
// static control in the meter's place (201).
std::vector<uint16_t> sceneDialogTemplate() {
    std::vector<uint16_t> t;
    putDword(t, WS_POPUP | WS_CAPTION | WS_SYSMENU);
    putDword(t, 0);
    putWord(t, 2);
    for (uint16_t v : {10, 10, 120, 60}) putWord(t, v);
    putWord(t, 0);
    putWord(t, 0);
    putText(t, "Scene");
    putItem(t, WS_TABSTOP | BS_PUSHBUTTON, 1, 0x0080, "OK");
    putItem(t, 0, 201, 0x0082, "");
    return t;
}

}  // namespace

void runInDialog(const std::function<void(HWND)>& fn, bool asMainWindow) {
    if (dialogDepth == 0) seenMessages.clear();
    // Built once, on the first call, and reused for every dialog.
    static const std::vector<uint16_t> dialogTemplate = sceneDialogTemplate();
    DialogCall call{&fn, asMainWindow};
    ++dialogDepth;
    DialogBoxIndirectParamA(sfx.moduleInstance, (LPCDLGTEMPLATEA)dialogTemplate.data(), sfx.mainWindow,
                            testDialogProc, (LPARAM)&call);
    --dialogDepth;
}

const std::vector<UINT>& dialogMessages() {
    return seenMessages;
}

}  // namespace kestra_test
