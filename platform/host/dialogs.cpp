// The dialog manager: reads an in-memory DLGTEMPLATE, creates the dialog
// and its controls, and runs the modal loop that plays the scripted user
// actions.
#include <cstring>

#include "platform/host/desktop.h"

namespace host::detail {

namespace {

// Dialog units to pixels: a dialog base unit of 6 by 13 pixels, the
// classic 8-point "MS Sans Serif" at 96 pixels per inch.
LONG unitsToX(LONG units) { return units * 6 / 4; }
// Horizontal units are quarters of the 6-pixel base and vertical units are eighths of the 13-pixel
// base, truncated. For example, 100 units become 150 pixels across and 162 pixels down (1300 / 8).
LONG unitsToY(LONG units) { return units * 13 / 8; }

// A captioned dialog's frame: 3 pixels on every side and a 19-pixel caption.
const LONG kBorder = 3;
const LONG kCaption = 19;

// Messages handled between two scripted actions before the loop counts as
// stuck; dialogs nested deeper than this fail.
const unsigned kLoopLimit = 100000;
const size_t kNestingLimit = 8;

// Templates are read through this window at most; a well-formed one ends
// long before.
const size_t kTemplateReadLimit = 65536;

// Little-endian cursor over the template. A read past size clears ok and yields 0 without
// advancing, so every later read also fails, and callers need to check ok only once at the end.
struct Reader {
    const BYTE* data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    WORD word() {
        if (at + 2 > size) {
            ok = false;
            return 0;
        }
        WORD value = (WORD)(data[at] | (data[at + 1] << 8));
        at += 2;
        return value;
    }
    // The low word comes first in the data, as in the template's byte order.
    DWORD dword() {
        DWORD low = word();
        return low | ((DWORD)word() << 16);
    }
    // A zero-terminated 16-bit string; characters beyond Latin-1 become '?'.
    std::string text() {
        std::string out;
        // Stops at the zero terminator or at the end of the data. If the data runs out, ok is
        // false and the partial text is returned.
        while (ok) {
            WORD c = word();
            if (!ok || c == 0) break;
            out += c < 0x100 ? (char)c : '?';
        }
        return out;
    }
    // A name, an ordinal (0xFFFF then the number) or nothing (0).
    std::string nameOrOrdinal(WORD* ordinal) {
        *ordinal = 0;
        if (at + 2 > size) {
            ok = false;
            return "";
        }
        // This peeks without advancing, so for a name text() reads this same word again as the
        // first character.
        WORD first = (WORD)(data[at] | (data[at + 1] << 8));
        if (first == 0) {
            at += 2;
            return "";
        }
        if (first == 0xFFFF) {
            at += 2;
            *ordinal = word();
            // An ordinal comes back as text too, e.g. 0x0082 gives "#130". The caller tells
            // ordinals apart by the nonzero value stored in *ordinal.
            return "#" + std::to_string(*ordinal);
        }
        return text();
    }
    // Rounds the offset up to a multiple of 4, counted from the template's start: 22 becomes 24,
    // and 24 stays 24.
    void align() { at = (at + 3) & ~(size_t)3; }
};

// Only ordinals 0x80 to 0x85 get names. Any other becomes "#n", which DialogBoxIndirectParamA
// rejects as an unknown class unless a class is registered under that exact name.
std::string predefinedClass(WORD ordinal) {
    switch (ordinal) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    default: return "#" + std::to_string(ordinal);
    }
}

// Case-insensitive linear search; the first matching class wins, and null means none matches.
const WindowClass* registeredClass(const std::string& name) {
    for (const WindowClass& c : desk().classes) {
        if (equalNoCase(c.name, name)) return &c;
    }
    return nullptr;
}

// Counts the dialog and its direct children only, so a grandchild's input is not treated as the
// dialog's. isWindow is checked before parent is read.
bool inDialog(HostWindow* dialog, HWND window) {
    return window == dialog || (isWindow(window) && window->parent == dialog);
}

// Every notification is sent as BN_CLICKED. control may be null when no child has the id.
void command(HostWindow* dialog, int id, HWND control) {
    deliver(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)control);
}

// What IsDialogMessage would do with the dialog's own input; anything
// else is dispatched to its window.
void handleMessage(HostWindow* dialog, const MSG& m) {
    if (inDialog(dialog, m.hwnd) && m.message == WM_KEYDOWN) {
        // Escape sends IDCANCEL even when the dialog has no Cancel button; the lParam is then
        // null.
        if (m.wParam == VK_ESCAPE) {
            command(dialog, IDCANCEL, findChild(dialog, IDCANCEL));
            return;
        }
        if (m.wParam == VK_RETURN) {
            // A reply whose high word is DC_HASDEFID names the default button in its low word,
            // e.g. MAKELONG(42, DC_HASDEFID) gives id 42; any other reply falls back to IDOK. A
            // disabled default button swallows Enter, but a missing one still sends the command.
            LRESULT value = deliver(dialog, DM_GETDEFID, 0, 0);
            int id = HIWORD(value) == DC_HASDEFID ? LOWORD(value) : IDOK;
            HostWindow* button = findChild(dialog, id);
            if (!button || button->enabled) command(dialog, id, button);
            return;
        }
    }
    // Auto buttons change their check state before the command is sent, so the dialog procedure
    // already sees the new state. A 3-state box cycles 0, 1, 2, 0. A radio button is only checked
    // here; other buttons in its group are left as they are.
    if (inDialog(dialog, m.hwnd) && m.hwnd != dialog && m.message == WM_LBUTTONDOWN &&
        m.hwnd->type == HostWindow::Button && m.hwnd->enabled && m.hwnd->visible) {
        HostWindow* button = m.hwnd;
        DWORD type = button->style & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) button->check = button->check ? BST_UNCHECKED : BST_CHECKED;
        if (type == BS_AUTO3STATE) button->check = (button->check + 1) % 3;
        if (type == BS_AUTORADIOBUTTON) button->check = BST_CHECKED;
        command(dialog, button->id, button);
        return;
    }
    dispatch(&m);
}

// The dialog sits on d.modal while the loop runs. Each pass handles one pending message, or else
// performs one scripted action, or else closes the dialog. The runaway counter resets after every
// action, so kLoopLimit bounds the messages between two actions, not the whole run.
void runModal(HostWindow* dialog) {
    Desktop& d = desk();
    d.modal.push_back(dialog);
    unsigned handled = 0;
    // The loop also ends when the dialog window is destroyed, not only when EndDialog marks it.
    while (isWindow(dialog) && !dialog->ended) {
        if (++handled > kLoopLimit) {
            HOST_TRACE("DialogBox runaway");
            dialog->ended = true;
            dialog->result = IDCANCEL;
            break;
        }
        MSG m;
        if (nextMessage(&m, nullptr, 0, 0, true)) {
            handleMessage(dialog, m);
            continue;
        }
        if (!d.actions.empty()) {
            Action action = d.actions.front();
            d.actions.pop_front();
            performScripted(action);
            handled = 0;
            continue;
        }
        // Nothing left to do: the user closes the dialog as Escape would.
        HOST_TRACE("DialogBox out of actions");
        command(dialog, IDCANCEL, findChild(dialog, IDCANCEL));
        // The dialog procedure may ignore the IDCANCEL command; the dialog is then ended here so
        // the loop cannot spin forever.
        if (isWindow(dialog) && !dialog->ended) {
            HOST_TRACE("DialogBox forced end");
            dialog->ended = true;
            dialog->result = IDCANCEL;
        }
    }
    // A nested DialogBox runs entirely inside this loop and removes its own entry first, so
    // pop_back removes this dialog's entry.
    d.modal.pop_back();
}

}  // namespace

}  // namespace host::detail

using namespace host::detail;

// Returns -1 for a bad template, an invalid owner, nesting deeper than kNestingLimit or a control
// that cannot be created. Otherwise it returns the value given to EndDialog, or IDCANCEL when the
// loop ends the dialog itself.
INT_PTR DialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA dialogTemplate, HWND owner, DLGPROC procedure,
                                LPARAM initParam) {
    Desktop& d = desk();
    host::DialogTemplateInfo info;
    if (!host::parseDialogTemplate(dialogTemplate, kTemplateReadLimit, &info)) {
        HOST_TRACE("DialogBox invalid template");
        return -1;
    }
    HOST_TRACE("DialogBox " + escapeText(info.title.c_str()));
    if ((owner && !isWindow(owner)) || d.modal.size() >= kNestingLimit) {
        HOST_TRACE("DialogBox refused");
        return -1;
    }
    // A control given as owner is replaced by its parent window, so the window that gets disabled
    // is a top-level one.
    if (owner && owner->kind == HostWindow::Control) owner = owner->parent;
    // Only templates that pass the checks above are recorded, even if creating a control fails
    // later. dialogsShown exposes this list.
    d.dialogs.push_back(info);

    HostWindow* dialog = newWindow(HostWindow::Dialog);
    dialog->dialogProc = procedure;
    dialog->owner = owner;
    dialog->text = info.title;
    dialog->style = info.style;
    dialog->visible = false;  // shown once WM_INITDIALOG has returned
    // The frame is 3 pixels only when both WS_CAPTION bits are set; WS_BORDER alone gives 1.
    // Example: a captioned template of 100 by 50 units is 150 + 6 = 156 pixels wide and 81 + 6 +
    // 19 = 106 pixels tall.
    LONG frame = (info.style & WS_CAPTION) == WS_CAPTION ? kBorder : (info.style & WS_BORDER) ? 1 : 0;
    LONG caption = (info.style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
    // The template position is relative to the owner's client origin, or to the screen origin when
    // there is no owner.
    LONG left = unitsToX(info.x) + (owner ? owner->client.left : 0);
    LONG top = unitsToY(info.y) + (owner ? owner->client.top : 0);
    dialog->rect = RECT{left, top, left + unitsToX(info.cx) + 2 * frame, top + unitsToY(info.cy) + 2 * frame + caption};
    dialog->client = RECT{left + frame, top + frame + caption, left + frame + unitsToX(info.cx),
                          top + frame + caption + unitsToY(info.cy)};

    // Destroys the dialog along with any controls already created, then reports -1.
    auto fail = [&](const std::string& why) {
        HOST_TRACE("DialogBox " + why);
        destroyWindowTree(dialog);
        return (INT_PTR)-1;
    };

    if (info.style & DS_SETFONT) {
        LOGFONTA font{};
        // A negative height asks for the character height. For example, 8 points gives -(768 / 72)
        // = -10 pixels.
        font.lfHeight = -(LONG)(info.pointSize * 96 / 72);
        // Copies at most LF_FACESIZE - 1 bytes, so the value-initialised last byte keeps the name
        // terminated.
        std::strncpy(font.lfFaceName, info.fontName.c_str(), LF_FACESIZE - 1);
        dialog->templateFont = makeFont(font, false);
        dialog->font = dialog->templateFont;
        deliver(dialog, WM_SETFONT, (WPARAM)dialog->templateFont, 0);
    }

    for (const host::DialogItemInfo& item : info.items) {
        HostWindow* control = newWindow(HostWindow::Control);
        control->parent = dialog;
        control->id = item.id;
        control->className = item.className;
        control->text = item.text;
        control->style = item.style;
        control->visible = (item.style & WS_VISIBLE) != 0;
        control->enabled = (item.style & WS_DISABLED) == 0;
        // Control coordinates are relative to the dialog's client area, and a control's client
        // area is its whole rectangle.
        LONG x = dialog->client.left + unitsToX(item.x);
        LONG y = dialog->client.top + unitsToY(item.y);
        control->rect = RECT{x, y, x + unitsToX(item.cx), y + unitsToY(item.cy)};
        control->client = control->rect;
        dialog->children.push_back(control);
        // Predefined names are matched after upper-casing, and registered classes by a
        // case-insensitive search, so the class name's case never matters.
        std::string name = upper(item.className);
        if (name == "BUTTON") {
            control->type = HostWindow::Button;
        } else if (name == "EDIT") {
            control->type = HostWindow::Edit;
        } else if (name == "STATIC") {
            control->type = HostWindow::Static;
        } else if (name == "LISTBOX" || name == "SCROLLBAR" || name == "COMBOBOX") {
            control->type = HostWindow::Inert;
        } else if (const WindowClass* c = registeredClass(item.className)) {
            control->type = HostWindow::Custom;
            control->proc = c->proc;
            control->extra.assign((size_t)c->extraBytes, 0);
            // A custom control that answers WM_CREATE with -1 aborts the whole dialog.
            if (deliver(control, WM_CREATE, 0, 0) == -1) return fail("control creation failed " + item.className);
        } else {
            return fail("unknown class " + item.className);
        }
        // A WM_CREATE handler may have destroyed the dialog; the tree is already gone, so no
        // further cleanup is done.
        if (!isWindow(dialog)) return (INT_PTR)-1;
        if (dialog->templateFont) deliver(control, WM_SETFONT, (WPARAM)dialog->templateFont, 0);
    }

    // The first tab stop in template order is the first live, visible, enabled child with
    // WS_TABSTOP. It is passed as WM_INITDIALOG's wParam and receives the focus.
    HostWindow* firstStop = nullptr;
    for (HostWindow* child : dialog->children) {
        if (child->alive && child->visible && child->enabled && (child->style & WS_TABSTOP)) {
            firstStop = child;
            break;
        }
    }
    d.popups.push_back(dialog);
    bool ownerWasEnabled = owner && owner->enabled;
    // The owner is re-enabled afterwards only if it is disabled here, so an owner that was already
    // disabled stays disabled.
    if (ownerWasEnabled) owner->enabled = false;  // modal: the owner takes no input

    // The focus goes to the first tab stop; the host has no SetFocus to
    // place it elsewhere, so it goes there whatever WM_INITDIALOG returns.
    deliver(dialog, WM_INITDIALOG, (WPARAM)firstStop, initParam);
    // WM_INITDIALOG may destroy the dialog; the modal loop is then skipped.
    if (isWindow(dialog)) {
        dialog->focus = isWindow(firstStop) ? firstStop : nullptr;
        if (info.style & WS_VISIBLE) {
            dialog->visible = true;
            invalidate(dialog, true);
        }
        // If WM_INITDIALOG already called EndDialog, the dialog never becomes active, and runModal
        // returns at once.
        if (!dialog->ended) d.active = dialog;
        runModal(dialog);
    }

    // The result is read before destruction. The font is released last, after every window that
    // used it is gone.
    INT_PTR result = dialog->result;
    destroyWindowTree(dialog);
    std::erase(d.popups, dialog);
    if (ownerWasEnabled && isWindow(owner)) owner->enabled = true;
    if (isWindow(owner)) d.active = owner;
    if (dialog->templateFont) releaseGdi(dialog->templateFont);
    HOST_TRACE("DialogBox end " + std::to_string((long long)result));
    return result;
}

// Only marks the dialog; runModal notices on its next pass, and DialogBoxIndirectParamA destroys
// the window. Returns FALSE for anything other than a live dialog window.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    HOST_TRACE("EndDialog " + std::to_string((long long)result));
    if (!isWindow(dialog) || dialog->kind != HostWindow::Dialog) return FALSE;
    dialog->ended = true;
    dialog->result = result;
    return TRUE;
}

namespace host {

// Reads the classic DLGTEMPLATE layout, never reading at or beyond maxSize bytes. Returns false on
// any overrun, and out is written only on success.
bool parseDialogTemplate(const void* data, size_t maxSize, DialogTemplateInfo* out) {
    if (!data || !out) return false;
    Reader r{(const BYTE*)data, maxSize};
    DialogTemplateInfo info;
    WORD ordinal;
    info.style = r.dword();
    // A DLGTEMPLATEEX starts with version 1 and signature 0xFFFF, which read as one dword give low
    // word 1 and high word 0xFFFF. That layout is refused rather than misread.
    if (r.ok && (info.style & 0xFFFF) == 1 && (info.style >> 16) == 0xFFFF) return false;  // DLGTEMPLATEEX
    info.exStyle = r.dword();
    WORD items = r.word();
    info.x = (short)r.word();
    info.y = (short)r.word();
    info.cx = (short)r.word();
    info.cy = (short)r.word();
    // The ordinals of the menu and window class are dropped; only their text forms are kept.
    info.menu = r.nameOrOrdinal(&ordinal);
    info.windowClass = r.nameOrOrdinal(&ordinal);
    info.title = r.text();
    if (info.style & DS_SETFONT) {
        info.pointSize = r.word();
        info.fontName = r.text();
    }
    // Reading stops early once ok is false; the whole template is then rejected below.
    for (WORD i = 0; i < items && r.ok; i++) {
        // Every item starts on a 4-byte boundary from the template's start.
        r.align();
        DialogItemInfo item;
        item.style = r.dword();
        item.exStyle = r.dword();
        item.x = (short)r.word();
        item.y = (short)r.word();
        item.cx = (short)r.word();
        item.cy = (short)r.word();
        item.id = r.word();
        item.className = r.nameOrOrdinal(&ordinal);
        if (ordinal) item.className = predefinedClass(ordinal);
        // Item text may also be an ordinal, which is kept as "#n".
        item.text = r.nameOrOrdinal(&ordinal);
        WORD extra = r.word();
        // The creation-data length is checked against size, so a bad count fails the parse instead
        // of moving past the data.
        if (r.ok && r.at + extra > r.size) r.ok = false;
        r.at += extra;
        info.items.push_back(item);
    }
    if (!r.ok) return false;
    // The size counts the bytes consumed up to the end of the last item's creation data.
    info.size = r.at;
    *out = info;
    return true;
}

const std::vector<DialogTemplateInfo>& dialogsShown() { return desk().dialogs; }

}  // namespace host
