// Message boxes: recorded, answered by the test's handler, then by the
// queued answers, then by the box's first button.
#include "platform/host/desktop.h"

namespace {

int firstButton(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

}  // namespace

using namespace host::detail;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Desktop& d = desk();
    HOST_TRACE("MessageBox " + hex(type) + " " + escapeText(text ? text : ""));
    host::MessageBoxRecord record{owner, text ? text : "", caption ? caption : "", type, 0};

    // While the box is open it is its owner's last active popup and the
    // owner takes no input.
    HostWindow* box = newWindow(HostWindow::Box);
    HostWindow* ownerWindow = isWindow(owner) ? owner : nullptr;
    if (ownerWindow && ownerWindow->kind == HostWindow::Control) ownerWindow = ownerWindow->parent;
    box->owner = ownerWindow;
    box->text = record.text;
    d.popups.push_back(box);
    bool ownerWasEnabled = ownerWindow && ownerWindow->enabled;
    if (ownerWasEnabled) ownerWindow->enabled = false;

    int answer = 0;
    if (d.boxHandler) {
        auto handler = d.boxHandler;  // the handler may replace itself
        answer = handler(record);
    }
    if (!answer) {
        if (!d.answers.empty()) {
            Desktop::QueuedAnswer queued = d.answers.front();
            d.answers.pop_front();
            if (queued.whileOpen) queued.whileOpen();
            answer = queued.answer;
        } else {
            answer = firstButton(type);
        }
    }

    // The user may have changed files while the box was open.
    forgetFolderIndex();
    std::erase(d.popups, box);
    box->alive = false;
    if (ownerWasEnabled && isWindow(ownerWindow)) ownerWindow->enabled = true;
    record.answer = answer;
    d.boxes.push_back(record);
    HOST_TRACE("Answer " + std::to_string(answer));
    return answer;
}

namespace host {

void queueAnswer(int answer) { desk().answers.push_back({answer, {}}); }

void queueAnswer(int answer, std::function<void()> whileOpen) {
    desk().answers.push_back({answer, std::move(whileOpen)});
}

void insertDisk(char letter, const std::string& hostFolder, const std::string& label) {
    mapDrive(letter, hostFolder, DRIVE_REMOVABLE, label);
}

void ejectDisk(char letter) {
    // A folder below a file never resolves: the drive reads as empty.
    mapDrive(letter, "/dev/null/no disk", DRIVE_REMOVABLE, "");
}

void setMessageBoxHandler(std::function<int(const MessageBoxRecord&)> handler) {
    desk().boxHandler = std::move(handler);
}

const std::vector<MessageBoxRecord>& messageBoxes() { return desk().boxes; }

}  // namespace host
