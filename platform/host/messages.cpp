// The thread's message queue on a virtual clock: posted messages, paint for
// invalidated windows, timers, cursors, and the scripted user actions that
// post raw input.
#include "platform/host/desktop.h"

namespace host::detail {

namespace {

// A pump that keeps finding messages after this many is stuck in a loop.
const unsigned kPumpLimit = 100000;

// A window counts as shown only when it and each of its parents are alive and visible, so a hidden
// dialog's controls get no paint.
bool visibleChain(const HostWindow* w) {
    for (; w; w = w->parent) {
        if (!w->alive || !w->visible) return false;
    }
    return true;
}

bool matchesWindow(HWND window, HWND filter) {
    if (!filter) return true;
    // A null filter matches every message; otherwise only the window itself or its direct children
    // match, one level down.
    return window == filter || (isWindow(window) && window->parent == filter);
}

bool inRange(UINT message, UINT low, UINT high) {
    // Zero for both bounds means no range filter. For example, low and high both WM_TIMER match
    // only timer messages.
    return (low == 0 && high == 0) || (message >= low && message <= high);
}

void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    // Each message is stamped with the virtual clock and appended, so posted messages come back
    // oldest first.
    m.time = desk().clock;
    desk().queue.push_back(m);
}

// The control's centre in its own client coordinates.
LPARAM centre(HostWindow* w) {
    // For example, a client rect of 0,0,80,24 gives (40,12).
    return MAKELPARAM((w->client.right - w->client.left) / 2, (w->client.bottom - w->client.top) / 2);
}

HostWindow* dialogFor(const Action& action) {
    Desktop& d = desk();
    // Popups are searched newest first, and the title matches as a prefix: "Save" finds a dialog
    // titled "Save As". An empty title takes the topmost live dialog.
    for (auto it = d.popups.rbegin(); it != d.popups.rend(); ++it) {
        HostWindow* w = *it;
        if (w->kind != HostWindow::Dialog || !w->alive) continue;
        if (action.dialogTitle.empty() || w->text.compare(0, action.dialogTitle.size(), action.dialogTitle) == 0) {
            return w;
        }
    }
    return nullptr;
}

const char* kindName(Action::Kind kind) {
    switch (kind) {
    case Action::SetText: return "SetText";
    case Action::Click: return "Click";
    case Action::Check: return "Check";
    case Action::Key: return "Key";
    case Action::Post: return "Post";
    case Action::AdvanceTime: return "AdvanceTime";
    case Action::Call: return "Call";
    }
    return "?";
}

}  // namespace

// Posted messages always come before paints, and paints before timers. When remove is false, a
// peek leaves the queue, invalid flags and timer due times as they were.
bool nextMessage(MSG* message, HWND filter, UINT low, UINT high, bool remove) {
    Desktop& d = desk();
    for (auto it = d.queue.begin(); it != d.queue.end(); ++it) {
        if (matchesWindow(it->hwnd, filter) && inRange(it->message, low, high)) {
            *message = *it;
            // The function returns right after erasing, so the invalidated iterator is never used
            // again.
            if (remove) d.queue.erase(it);
            return true;
        }
    }
    if (inRange(WM_PAINT, low, high)) {
        for (const auto& owned : d.windows) {
            HostWindow* w = owned.get();
            // Paints are generated in the order of the windows list; message boxes are never
            // painted.
            if (w->invalid && visibleChain(w) && matchesWindow(w, filter) && w->kind != HostWindow::Box) {
                *message = MSG{};
                message->hwnd = w;
                message->message = WM_PAINT;
                message->time = d.clock;
                // A paint taken and then dropped must not come back forever.
                if (remove) w->invalid = false;
                return true;
            }
        }
    }
    if (inRange(WM_TIMER, low, high)) {
        for (Timer& t : d.timers) {
            // The first timer in the list that is due wins. For example, with interval 100, due
            // 100 and clock 350, the timer fires once and is next due at 450.
            if (t.due <= d.clock && matchesWindow(t.window, filter)) {
                *message = MSG{};
                message->hwnd = t.window;
                message->message = WM_TIMER;
                message->wParam = t.id;
                message->lParam = (LPARAM)t.procedure;
                message->time = d.clock;
                if (remove) t.due = d.clock + t.interval;  // missed periods are not made up
                return true;
            }
        }
    }
    return false;
}

LRESULT dispatch(const MSG* message) {
    // A timer with a procedure calls it directly with the current clock instead of delivering to
    // the window.
    if (message->message == WM_TIMER && message->lParam) {
        ((TIMERPROC)message->lParam)(message->hwnd, WM_TIMER, (UINT_PTR)message->wParam, desk().clock);
        return 0;
    }
    LRESULT result = deliver(message->hwnd, message->message, message->wParam, message->lParam);
    // A window is validated after its paint is dispatched, so a handler that does not validate
    // does not get painted again. isWindow is checked because the handler may have destroyed it.
    if (message->message == WM_PAINT && isWindow(message->hwnd)) message->hwnd->invalid = false;
    return result;
}

// The trace line is written first for every kind. AdvanceTime and Call then act without a dialog,
// while the other kinds need the newest live dialog matching the title.
void performScripted(const Action& action) {
    Desktop& d = desk();
    std::string line = std::string("Action ") + kindName(action.kind);
    switch (action.kind) {
    case Action::SetText: {
        HostWindow* dialog = dialogFor(action);
        HWND target = dialog ? findChild(dialog, action.id) : nullptr;
        line += " " + std::to_string(action.id) + " " + shownText(target, action.text.c_str());
        break;
    }
    case Action::Click: line += " " + std::to_string(action.id); break;
    case Action::Check: line += " " + std::to_string(action.id) + " " + std::to_string(action.value); break;
    case Action::Key: line += " " + std::to_string(action.value); break;
    case Action::Post: line += " " + std::to_string(action.id) + " " + hex(action.message); break;
    case Action::AdvanceTime: line += " " + std::to_string(action.value); break;
    case Action::Call: break;
    }
    HOST_TRACE(line);

    if (action.kind == Action::AdvanceTime) {
        d.clock += (DWORD)action.value;
        return;
    }
    if (action.kind == Action::Call) {
        if (action.call) action.call();
        // The call may change files, so the folder index is dropped.
        forgetFolderIndex();
        return;
    }
    HostWindow* dialog = dialogFor(action);
    if (!dialog) {
        HOST_TRACE("Action without a dialog");
        return;
    }
    // An id of 0 names no control, so Key, and Post with id 0, go to the dialog itself.
    HostWindow* control = action.id ? findChild(dialog, action.id) : nullptr;
    bool needsControl = action.kind == Action::SetText || action.kind == Action::Click || action.kind == Action::Check ||
                        (action.kind == Action::Post && action.id);
    if (needsControl && !control) {
        HOST_TRACE("Action on a missing control " + std::to_string(action.id));
        return;
    }
    switch (action.kind) {
    case Action::SetText: {
        std::string text = action.text;
        // Edit text is cut to the control's limit: with a limit of 8, "ABCDEFGHIJ" becomes
        // "ABCDEFGH".
        if (control->type == HostWindow::Edit && text.size() > control->limit) text.resize(control->limit);
        // Text and check changes are delivered at once rather than queued, so they are in place
        // before the next action.
        deliver(control, WM_SETTEXT, 0, (LPARAM)text.c_str());
        break;
    }
    case Action::Click: {
        // A disabled or hidden control lets the click through to its dialog.
        HostWindow* target = control->enabled && control->visible ? control : dialog;
        // A click redirected to the dialog uses the control's offset inside the dialog, computed
        // from the two client rects.
        LPARAM where = target == control ? centre(control)
                                         : MAKELPARAM(control->client.left - dialog->client.left,
                                                      control->client.top - dialog->client.top);
        // Both button messages are only queued, so handlers run when the queue is pumped.
        post(target, WM_LBUTTONDOWN, MK_LBUTTON, where);
        post(target, WM_LBUTTONUP, 0, where);
        break;
    }
    case Action::Check:
        deliver(control, BM_SETCHECK, (WPARAM)action.value, 0);
        break;
    case Action::Key: {
        HostWindow* focus = dialog->focus;
        // Keys go to the focused control while it can take input, otherwise to the dialog.
        HostWindow* target = isWindow(focus) && focus->enabled && focus->visible ? focus : dialog;
        post(target, WM_KEYDOWN, (WPARAM)action.value, 0x00000001);
        post(target, WM_KEYUP, (WPARAM)action.value, (LPARAM)0xC0000001u);
        break;
    }
    case Action::Post:
        post(control ? control : dialog, action.message, action.wParam, action.lParam);
        break;
    default:
        break;
    }
}

}  // namespace host::detail

using namespace host::detail;

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HOST_TRACE("PostMessage" + windowLabel(window) + " " + hex(message) + " " + number((intptr_t)wParam) + " " +
              number(lParam));
    // A null window posts a thread message; a window that is not alive is refused, and nothing is
    // queued.
    if (window && !isWindow(window)) return FALSE;
    post(window, message, wParam, lParam);
    return TRUE;
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    HOST_TRACE("PeekMessage");
    if (!message) return FALSE;
    return nextMessage(message, window, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Posted messages, invalidated shown windows and due timers are sorted into kinds, masked by
// flags, and the same bits are returned in both halves. For example, a queued WM_KEYDOWN with
// flags QS_KEY gives QS_KEY << 16 | QS_KEY.
DWORD GetQueueStatus(UINT flags) {
    HOST_TRACE("GetQueueStatus");
    Desktop& d = desk();
    UINT kinds = 0;
    for (const MSG& m : d.queue) {
        UINT id = m.message;
        if (id >= 0x0100 && id <= 0x0109) {  // keyboard
            kinds |= QS_KEY;
        } else if (id == 0x0200 || id == 0x00A0) {  // mouse moves, client and frame
            kinds |= QS_MOUSEMOVE;
        } else if ((id > 0x0200 && id <= 0x020E) || (id > 0x00A0 && id <= 0x00AD)) {  // mouse buttons
            kinds |= QS_MOUSEBUTTON;
        } else {
            kinds |= QS_POSTMESSAGE;
        }
    }
    for (const auto& owned : d.windows) {
        const HostWindow* w = owned.get();
        if (w->invalid && visibleChain(w) && w->kind != HostWindow::Box) kinds |= QS_PAINT;
    }
    for (const Timer& t : d.timers) {
        if (t.due <= d.clock) kinds |= QS_TIMER;
    }
    kinds &= flags;
    return (DWORD)kinds << 16 | kinds;
}

BOOL TranslateMessage(const MSG* message) {
    if (!message || message->message != WM_KEYDOWN) return FALSE;
    WPARAM key = message->wParam;
    WPARAM character = 0;
    // Return, Escape, Backspace, Tab, Space and digits give their own code, with Return giving
    // '\r'. Letters give lower case unless shift is scripted down, and any other key gives no
    // character.
    if (key == VK_RETURN || key == VK_ESCAPE || key == VK_BACK || key == VK_TAB || key == VK_SPACE ||
        (key >= '0' && key <= '9')) {
        character = key == VK_RETURN ? '\r' : key;
    } else if (key >= 'A' && key <= 'Z') {
        character = desk().shiftDown ? key : key + ('a' - 'A');
    }
    if (!character) return FALSE;
    // Retrieved before anything posted after the key press.
    MSG m = *message;
    m.message = WM_CHAR;
    m.wParam = character;
    desk().queue.push_front(m);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* message) {
    if (!message) return 0;
    HOST_TRACE("DispatchMessage" + windowLabel(message->hwnd) + " " + hex(message->message));
    return dispatch(message);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure) {
    HOST_TRACE("SetTimer " + std::to_string(id) + " " + std::to_string(milliseconds));
    Desktop& d = desk();
    if (d.setTimerFails || (window && !isWindow(window))) return 0;
    // Windowless timers get a fresh id from the counter, whatever id was passed.
    if (!window) id = ++d.nextTimer;
    // A timer with the same window and id is replaced, restarting its period from now.
    std::erase_if(d.timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    d.timers.push_back(Timer{window, id, milliseconds, d.clock + milliseconds, procedure});
    // An id of 0 on a window reports 1, although the stored timer keeps id 0.
    return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    HOST_TRACE("KillTimer " + std::to_string(id));
    // Only timers with the exact window and id pair are removed.
    size_t removed = std::erase_if(desk().timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    return removed ? TRUE : FALSE;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // Cursor resources are ordinals; each system cursor has its own handle.
    uintptr_t ordinal = (uintptr_t)name;
    // Only system cursors load: a non-null instance, or a name above 0xFFFF that is a string
    // pointer, gives null.
    if (instance || ordinal > 0xFFFF) return nullptr;
    return (HCURSOR)(0xC0000 + ordinal);
}

HCURSOR SetCursor(HCURSOR cursor) {
    uintptr_t value = (uintptr_t)cursor;
    const char* name = !cursor                              ? "none"
                       : value == 0xC0000 + (uintptr_t)IDC_WAIT  ? "wait"
                       : value == 0xC0000 + (uintptr_t)IDC_ARROW ? "arrow"
                                                            : "other";
    HOST_TRACE(std::string("SetCursor ") + name);
    HCURSOR previous = desk().cursor;
    desk().cursor = cursor;
    return previous;
}

// The high bit is set for Shift while it is scripted down; every other key reads as up.
short GetKeyState(int key) { return key == VK_SHIFT && desk().shiftDown ? (short)0x8000 : 0; }

namespace host {

// The clock only moves forward here; timers that fall due show up at the next pump.
void advanceTime(DWORD milliseconds) { desk().clock += milliseconds; }
DWORD now() { return desk().clock; }
void queueAction(const Action& action) { desk().actions.push_back(action); }
void performAction(const Action& action) { detail::performScripted(action); }
void setSetTimerFails(bool fails) { desk().setTimerFails = fails; }

void pumpMessages() {
    MSG m;
    // Messages are taken and dispatched until none is left, and the pump stops after kPumpLimit in
    // case handlers keep posting or re-invalidating forever.
    for (unsigned n = 0; nextMessage(&m, nullptr, 0, 0, true); ++n) {
        if (n == kPumpLimit) {
            HOST_TRACE("pumpMessages runaway");
            return;
        }
        dispatch(&m);
    }
}

}  // namespace host
