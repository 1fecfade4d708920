// Windows of the host desktop: controls and dialogs as records, the
// built-in behaviour of standard controls and of the default dialog
// procedure, and the window calls the system makes.
#include <cstring>

#include "platform/host/desktop.h"

namespace host::detail {

namespace {

// Returns the first live direct child that is a Button whose style type bits equal
// BS_DEFPUSHBUTTON, or null if there is none; DM_GETDEFID falls back to it only when no id was set
// with DM_SETDEFID.
HostWindow* defaultButton(HostWindow* dialog) {
    for (HostWindow* child : dialog->children) {
        if (child->alive && child->type == HostWindow::Button && (child->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            return child;
        }
    }
    return nullptr;
}

// Copies at most size - 1 bytes and always terminates. For example, "hello world" with size 5
// copies "hell", writes 0 at offset 4 and returns 4. A null buffer or a zero size writes nothing
// and returns 0.
LRESULT copyText(const std::string& text, WPARAM size, LPARAM buffer) {
    char* out = (char*)buffer;
    if (!out || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return (LRESULT)n;
}

// Clears both the invalid and erase flags; this is the only place where erase goes back to false.
void validate(HostWindow* window) {
    window->invalid = false;
    window->erase = false;
}

// Built-in behaviour of non-custom controls. Messages that do not apply to the control's type, and
// all unlisted messages, return 0 and change nothing.
LRESULT standardControl(HostWindow* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT:
        // A null lParam stores an empty text, so SetDlgItemTextA with a null text clears the
        // control.
        w->text = lParam ? (const char*)lParam : "";
        invalidate(w, true);
        return TRUE;
    case WM_GETTEXT:
        return copyText(w->text, wParam, lParam);
    case BM_GETCHECK:
        return w->type == HostWindow::Button ? w->check : 0;
    case BM_SETCHECK:
        if (w->type == HostWindow::Button) {
            w->check = (int)wParam;
            invalidate(w, true);
        }
        return 0;
    case BM_SETSTYLE:
        if (w->type == HostWindow::Button) {
            // Keeps the high 16 style bits and replaces the low word with wParam's low word. It
            // redraws only when lParam is nonzero.
            w->style = (w->style & 0xFFFF0000u) | (DWORD)(wParam & 0xFFFF);
            if (lParam) invalidate(w, true);
        }
        return 0;
    case EM_LIMITTEXT:
        // A zero wParam selects the large fixed limit rather than a limit of zero.
        if (w->type == HostWindow::Edit) w->limit = wParam ? (size_t)wParam : 0x7FFFFFFE;
        return 0;
    case WM_SETFONT:
        w->font = (HFONT)wParam;
        // Only the low word of lParam asks for a redraw.
        if (LOWORD(lParam)) invalidate(w, true);
        return 0;
    case WM_GETFONT:
        return (LRESULT)w->font;
    case WM_PAINT:
        validate(w);
        return 0;
    default:
        return 0;
    }
}

// The fallback for dialog messages that the dialog procedure returned FALSE for.
LRESULT defaultDialog(HostWindow* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case DM_SETDEFID:
        // Only the low 16 bits of wParam are stored; an id of 0 means no default was set.
        w->defaultId = (int)(wParam & 0xFFFF);
        return TRUE;
    case DM_GETDEFID: {
        int id = w->defaultId;
        if (!id) {
            HostWindow* button = defaultButton(w);
            if (button) id = button->id;
        }
        // Packs the id in the low word and DC_HASDEFID in the high word. It returns 0 when neither
        // a set id nor a default push button exists.
        return id ? MAKELONG(id, DC_HASDEFID) : 0;
    }
    case WM_SETTEXT:
        w->text = lParam ? (const char*)lParam : "";
        return TRUE;
    case WM_GETTEXT:
        return copyText(w->text, wParam, lParam);
    case WM_SETFONT:
        w->font = (HFONT)wParam;
        return 0;
    case WM_GETFONT:
        return (LRESULT)w->font;
    case WM_PAINT:
        validate(w);
        return 0;
    case WM_CLOSE: {
        HostWindow* cancel = findChild(w, IDCANCEL);
        // Posts a cancel command unless a cancel child exists and is disabled. lParam carries that
        // child, or null when the dialog has none.
        if (!cancel || cancel->enabled) PostMessageA(w, WM_COMMAND, IDCANCEL, (LPARAM)cancel);
        return 0;
    }
    default:
        return 0;
    }
}

// True only if the window and every ancestor up the parent chain are both visible and alive.
bool effectivelyVisible(const HostWindow* w) {
    for (; w; w = w->parent) {
        if (!w->visible || !w->alive) return false;
    }
    return true;
}

// The outer rect and the client rect are in the same coordinate space, so the whole subtree shifts
// with its parent.
void moveBy(HostWindow* w, LONG dx, LONG dy) {
    w->rect.left += dx;
    w->rect.right += dx;
    w->rect.top += dy;
    w->rect.bottom += dy;
    w->client.left += dx;
    w->client.right += dx;
    w->client.top += dy;
    w->client.bottom += dy;
    for (HostWindow* child : w->children) moveBy(child, dx, dy);
}

}  // namespace

// Membership in known is checked before alive is read, so a pointer that newWindow never returned
// is never dereferenced. A destroyed window stays in known but fails the alive test.
bool isWindow(HWND window) { return window && desk().known.count(window) && window->alive; }

// The desktop owns the record through a unique_ptr, so the returned pointer stays valid when the
// windows vector grows.
HostWindow* newWindow(HostWindow::Kind kind) {
    Desktop& d = desk();
    d.windows.push_back(std::make_unique<HostWindow>());
    HostWindow* w = d.windows.back().get();
    w->kind = kind;
    d.known.insert(w);
    return w;
}

// Searches only direct children and returns the first live one with a matching id.
HostWindow* findChild(HostWindow* dialog, int id) {
    if (!isWindow(dialog)) return nullptr;
    for (HostWindow* child : dialog->children) {
        if (child->alive && child->id == id) return child;
    }
    return nullptr;
}

void invalidate(HostWindow* window, bool erase) {
    window->invalid = true;
    // Erase accumulates: once requested, it stays set until validate clears it.
    window->erase = window->erase || erase;
    // Without WS_CLIPCHILDREN a window's update region covers its children.
    if (window->kind == HostWindow::Dialog && !(window->style & WS_CLIPCHILDREN)) {
        for (HostWindow* child : window->children) {
            if (child->alive && child->visible) {
                child->invalid = true;
                child->erase = child->erase || erase;
            }
        }
    }
}

LRESULT deliver(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!isWindow(w)) return 0;
    switch (w->kind) {
    case HostWindow::Box:
        return 0;
    case HostWindow::Dialog: {
        // A nonzero result from the dialog procedure counts as handled and is returned as is.
        INT_PTR handled = w->dialogProc ? w->dialogProc(w, message, wParam, lParam) : FALSE;
        if (handled) return handled;
        // The dialog procedure may have destroyed the window, so it is checked again before the
        // default handling.
        if (!isWindow(w)) return 0;
        return defaultDialog(w, message, wParam, lParam);
    }
    case HostWindow::Control:
        if (w->type == HostWindow::Custom) {
            return w->proc ? w->proc(w, message, wParam, lParam) : DefWindowProcA(w, message, wParam, lParam);
        }
        return standardControl(w, message, wParam, lParam);
    }
    return 0;
}

void paintNow(HostWindow* w) {
    if (!isWindow(w) || !effectivelyVisible(w)) return;
    deliver(w, WM_PAINT, 0, 0);
    // Validates after the paint message as well, so a procedure that ignores WM_PAINT does not
    // leave the window invalid.
    if (isWindow(w)) validate(w);
}

void destroyWindowTree(HostWindow* w) {
    if (!isWindow(w)) return;
    Desktop& d = desk();
    // Children are torn down before their parent, so each child gets its WM_DESTROY first.
    for (HostWindow* child : w->children) destroyWindowTree(child);
    if (w->kind == HostWindow::Dialog || w->type == HostWindow::Custom) deliver(w, WM_DESTROY, 0, 0);
    // The record is only marked dead and is not freed here. Its timers and queued messages are
    // dropped so that nothing is delivered to it later.
    w->alive = false;
    std::erase_if(d.timers, [w](const Timer& t) { return t.window == w; });
    std::erase_if(d.queue, [w](const MSG& m) { return m.hwnd == w; });
    if (d.active == w) d.active = nullptr;
    if (w->parent && w->parent->focus == w) w->parent->focus = nullptr;
}

HostWindow* topPopup() {
    Desktop& d = desk();
    return d.popups.empty() ? nullptr : d.popups.back();
}

}  // namespace host::detail

using namespace host::detail;

HWND GetDlgItem(HWND dialog, int id) { return findChild(dialog, id); }

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HOST_TRACE("SendDlgItemMessage " + std::to_string(id) + " " + hex(message) + " " + number((intptr_t)wParam) +
              " " + number(lParam));
    HostWindow* item = findChild(dialog, id);
    return item ? deliver(item, message, wParam, lParam) : 0;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HOST_TRACE("SendMessage" + windowLabel(window) + " " + hex(message) + " " + number((intptr_t)wParam) + " " +
              number(lParam));
    return deliver(window, message, wParam, lParam);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HostWindow* item = findChild(dialog, id);
    HOST_TRACE("SetDlgItemText " + std::to_string(id) + " " + shownText(item, text ? text : ""));
    if (!item) return FALSE;
    deliver(item, WM_SETTEXT, 0, (LPARAM)text);
    return TRUE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    HostWindow* item = findChild(dialog, id);
    if (!item) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    // A non-positive size returns 0 without touching the buffer.
    return size > 0 ? (UINT)deliver(item, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer) : 0;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    HOST_TRACE("SetWindowText" + windowLabel(window) + " " + shownText(window, text ? text : ""));
    if (!isWindow(window)) return FALSE;
    deliver(window, WM_SETTEXT, 0, (LPARAM)text);
    return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (!isWindow(window) || size <= 0) return 0;
    return (int)deliver(window, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer);
}

// The rectangle argument is ignored, so the whole window is marked invalid.
BOOL InvalidateRect(HWND window, const RECT*, BOOL erase) {
    HOST_TRACE("InvalidateRect" + windowLabel(window));
    if (!window) return TRUE;  // all windows: nothing the host needs to repaint
    if (!isWindow(window)) return FALSE;
    invalidate(window, erase != FALSE);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    HOST_TRACE("UpdateWindow" + windowLabel(window));
    if (!isWindow(window)) return FALSE;
    if (window->invalid) paintNow(window);
    // Works on a copy of the children because painting runs procedures that may add or destroy
    // children. Only direct children are painted.
    std::vector<HostWindow*> children = window->children;
    for (HostWindow* child : children) {
        if (isWindow(child) && child->invalid) paintNow(child);
    }
    return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
    HOST_TRACE("ShowWindow" + windowLabel(window) + " " + std::to_string(command));
    if (!isWindow(window)) return FALSE;
    bool was = window->visible;
    window->visible = command != SW_HIDE;
    if (!was && window->visible) invalidate(window, true);
    // Hiding marks the parent for repaint, without an erase request, because the area the window
    // covered must be redrawn.
    if (was && !window->visible && window->parent) window->parent->invalid = true;
    // The return value is the previous visibility, not whether the call succeeded.
    return was ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    HOST_TRACE("EnableWindow" + windowLabel(window) + " " + std::to_string(enable ? 1 : 0));
    if (!isWindow(window)) return FALSE;
    bool wasDisabled = !window->enabled;
    window->enabled = enable != FALSE;
    // The two sides are equal exactly when the enabled state changed (disabled to enabled, or
    // back), and only then is the window redrawn.
    if (wasDisabled == window->enabled) invalidate(window, true);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) { return isWindow(window) && effectivelyVisible(window) ? TRUE : FALSE; }

BOOL IsWindowEnabled(HWND window) { return isWindow(window) && window->enabled ? TRUE : FALSE; }

BOOL DestroyWindow(HWND window) {
    HOST_TRACE("DestroyWindow" + windowLabel(window));
    if (!isWindow(window)) return FALSE;
    // A dialog destroyed before it ended is ended here with result 0.
    if (window->kind == HostWindow::Dialog && !window->ended) {
        window->ended = true;
        window->result = 0;
    }
    destroyWindowTree(window);
    if (window->parent) window->parent->invalid = true;
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    if (!isWindow(window) || !rect) return FALSE;
    *rect = window->rect;
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    if (!isWindow(window) || !rect) return FALSE;
    *rect = RECT{0, 0, window->client.right - window->client.left, window->client.bottom - window->client.top};
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    HOST_TRACE("SetWindowPos" + windowLabel(window) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
              std::to_string(cx) + " " + std::to_string(cy) + " " + hex(flags));
    if (!isWindow(window)) return FALSE;
    if (!(flags & SWP_NOSIZE)) {
        LONG width = window->rect.right - window->rect.left;
        LONG height = window->rect.bottom - window->rect.top;
        // Shifts right and bottom by the size difference, leaving left and top where they are.
        window->rect.right += cx - width;
        window->rect.bottom += cy - height;
        window->client.right += cx - width;
        window->client.bottom += cy - height;
    }
    if (!(flags & SWP_NOMOVE)) {
        // A control's position is relative to its dialog's client area.
        LONG originX = window->parent ? window->parent->client.left : 0;
        LONG originY = window->parent ? window->parent->client.top : 0;
        // For example, with the parent's client.left at 100, x = 10 and rect.left at 50, dx is 60
        // and the new left is 110.
        moveBy(window, originX + x - window->rect.left, originY + y - window->rect.top);
    }
    return TRUE;
}

int GetSystemMetrics(int index) {
    // Reports a fixed 1024 by 768 screen; every other metric is 0.
    if (index == SM_CXSCREEN) return 1024;
    if (index == SM_CYSCREEN) return 768;
    return 0;
}

BOOL SetForegroundWindow(HWND window) {
    HOST_TRACE("SetForegroundWindow" + windowLabel(window));
    if (!isWindow(window)) return FALSE;
    desk().active = window;
    return TRUE;
}

HWND SetActiveWindow(HWND window) {
    HOST_TRACE("SetActiveWindow" + windowLabel(window));
    if (!isWindow(window)) return nullptr;
    HWND previous = desk().active;
    desk().active = window;
    return previous;
}

HWND GetParent(HWND window) {
    if (!isWindow(window)) return nullptr;
    if (window->kind == HostWindow::Control) return window->parent;
    // A non-control has no parent here; its owner is returned only while that owner is still a
    // live window.
    return isWindow(window->owner) ? window->owner : nullptr;  // a popup's owner, as on Windows
}

HWND GetLastActivePopup(HWND window) {
    if (!isWindow(window)) return nullptr;
    const std::vector<HostWindow*>& popups = desk().popups;
    // Scans the newest popups first and returns the first live popup with the window anywhere in
    // its owner chain. The window itself is returned when no such popup exists.
    for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
        HostWindow* popup = *it;
        if (popup == window || !popup->alive) continue;
        for (HostWindow* owner = popup->owner; owner; owner = owner->owner) {
            if (owner == window) return popup;
        }
    }
    return window;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName) return 0;
    HOST_TRACE("RegisterClass " + escapeText(windowClass->lpszClassName));
    Desktop& d = desk();
    for (const WindowClass& existing : d.classes) {
        // Names are compared without regard to case, and a repeated name returns 0 without
        // registering.
        if (equalNoCase(existing.name, windowClass->lpszClassName)) return 0;
    }
    d.classes.push_back(WindowClass{windowClass->lpszClassName, windowClass->lpfnWndProc,
                                    windowClass->cbWndExtra > 0 ? windowClass->cbWndExtra : 0, windowClass->style});
    // The atom follows the registration count, so the first class gets 0xC001.
    return (ATOM)(0xC000 + d.classes.size());
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!isWindow(window)) return 0;
    switch (message) {
    case WM_SETTEXT:
        window->text = lParam ? (const char*)lParam : "";
        return TRUE;
    case WM_GETTEXT:
        return copyText(window->text, wParam, lParam);
    case WM_PAINT:
        validate(window);
        return 0;
    default:
        return 0;
    }
}

WORD SetWindowWord(HWND window, int index, WORD value) {
    // Both bytes must lie inside extra. With 4 extra bytes, index 2 is accepted and index 3 is
    // rejected.
    if (!isWindow(window) || index < 0 || (size_t)index + 2 > window->extra.size()) {
        HOST_TRACE("SetWindowWord invalid index " + std::to_string(index));
        return 0;
    }
    // The word is stored little-endian: low byte at index, high byte at index + 1.
    WORD previous = (WORD)(window->extra[index] | (window->extra[index + 1] << 8));
    window->extra[index] = (BYTE)(value & 0xFF);
    window->extra[index + 1] = (BYTE)(value >> 8);
    return previous;
}

WORD GetWindowWord(HWND window, int index) {
    if (!isWindow(window) || index < 0 || (size_t)index + 2 > window->extra.size()) {
        HOST_TRACE("GetWindowWord invalid index " + std::to_string(index));
        return 0;
    }
    return (WORD)(window->extra[index] | (window->extra[index + 1] << 8));
}

namespace host {

HWND topDialog() { return desk().modal.empty() ? nullptr : desk().modal.back(); }
// Checks only known, not alive, so the text of a destroyed window can still be read.
std::string windowText(HWND window) { return desk().known.count(window) ? window->text : ""; }
bool isVisible(HWND window) { return IsWindowVisible(window) != FALSE; }
bool isEnabled(HWND window) { return IsWindowEnabled(window) != FALSE; }
bool exists(HWND window) { return isWindow(window); }
int checkState(HWND window) { return isWindow(window) ? window->check : 0; }
std::string dialogTitle(HWND dialog) { return isWindow(dialog) ? dialog->text : ""; }

}  // namespace host
