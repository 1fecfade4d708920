// GDI as handles: fonts, display and paint contexts with their colours and
// alignment, fixed system colours and text metrics, and text output
// recorded in the trace.
#include <cstdio>

#include "platform/host/desktop.h"

namespace host::detail {

namespace {

// Every character is 6 pixels wide and 13 high, whatever the font.
const LONG kCharWidth = 6;
const LONG kCharHeight = 13;

// Looks a handle up in the desktop's GDI table and gives a pointer to its record, or null for a
// handle never issued or already retired.
GdiObject* object(const void* handle) {
    auto it = desk().gdi.find((uintptr_t)handle);
    return it == desk().gdi.end() ? nullptr : &it->second;
}

// Any record that is not a font counts as a context here, so both CreateDC contexts and BeginPaint
// contexts pass.
GdiObject* dc(HDC handle) {
    GdiObject* o = object(handle);
    return o && o->kind != GdiObject::Font ? o : nullptr;
}

// A deleted object's record goes: handles are never reused, so a stale
// one is still told apart, and a long run keeps no trail of dead records.
void retire(const void* handle) { desk().gdi.erase((uintptr_t)handle); }

// Handles come from a counter that grows by 4 each time, so each handle is a new value even after
// earlier records are erased.
uintptr_t add(const GdiObject& o) {
    Desktop& d = desk();
    uintptr_t handle = d.nextGdi;
    d.nextGdi += 4;
    d.gdi[handle] = o;
    return handle;
}

// The font a fresh context starts with.
HGDIOBJ stockFont() {
    // The stock font is found again by face name among unowned fonts, so every context shares one
    // record; an owned font the caller named "System" is never picked.
    static const char kKey[] = "System";
    for (auto& [handle, o] : desk().gdi) {
        if (o.kind == GdiObject::Font && !o.owned && std::string(o.font.lfFaceName) == kKey) return (HGDIOBJ)handle;
    }
    LOGFONTA font{};
    std::snprintf(font.lfFaceName, LF_FACESIZE, "%s", kKey);
    // Made unowned, so DeleteObject leaves it in place and liveGdiObjects does not count it.
    return makeFont(font, false);
}

std::string colour(COLORREF c) {
    char text[12];
    // Only the low 24 bits are printed, in bbggrr order: RGB(0, 0, 128) is 0x800000 and prints
    // "800000".
    std::snprintf(text, sizeof text, "%06lx", (unsigned long)(c & 0xFFFFFF));
    return text;
}

}  // namespace

HFONT makeFont(const LOGFONTA& font, bool owned) {
    GdiObject o;
    o.kind = GdiObject::Font;
    o.owned = owned;
    o.font = font;
    // Forcing the last byte to zero keeps the face-name comparisons and the trace from reading
    // past the array.
    o.font.lfFaceName[LF_FACESIZE - 1] = 0;
    return (HFONT)add(o);
}

void releaseGdi(HGDIOBJ handle) {
    // Removes a record of any kind, owned or not; an unknown handle is ignored.
    if (object(handle)) retire(handle);
}

}  // namespace host::detail

using namespace host::detail;

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) return nullptr;
    LOGFONTA copy = *font;
    copy.lfFaceName[LF_FACESIZE - 1] = 0;
    HOST_TRACE("CreateFontIndirect " + std::to_string(copy.lfHeight) + " " + std::to_string(copy.lfCharSet) + " " +
              escapeText(copy.lfFaceName));
    // The call is traced before the injected failure is checked, so a refused creation still shows
    // in the trace.
    if (desk().fontCreationFails) return nullptr;
    return makeFont(copy, true);
}

HDC CreateDCA(LPCSTR driver, LPCSTR, LPCSTR, const void*) {
    HOST_TRACE("CreateDC " + escapeText(driver));
    GdiObject o;
    o.kind = GdiObject::Dc;
    // Each new context starts with the stock font selected, which SelectObject later hands back as
    // the previous font.
    o.selected = stockFont();
    return (HDC)add(o);
}

BOOL DeleteDC(HDC handle) {
    HOST_TRACE("DeleteDC");
    GdiObject* o = object(handle);
    // Paint contexts and fonts are refused here; a paint context goes away only through EndPaint.
    if (!o || o->kind != GdiObject::Dc) return FALSE;
    retire(handle);
    return TRUE;
}

int GetDeviceCaps(HDC handle, int index) {
    if (!dc(handle)) return 0;
    if (index == LOGPIXELSY) return desk().logPixelsY;
    // LOGPIXELSX stays 96 whatever setLogPixelsY sets; any other index gives 0.
    if (index == LOGPIXELSX) return 96;
    return 0;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ selected) {
    GdiObject* context = dc(handle);
    GdiObject* font = object(selected);
    // Only a font can be selected; on failure the context's selection is unchanged and null comes
    // back.
    if (!context || !font || font->kind != GdiObject::Font) return nullptr;
    HGDIOBJ previous = context->selected;
    context->selected = selected;
    return previous;
}

BOOL DeleteObject(HGDIOBJ handle) {
    HOST_TRACE("DeleteObject");
    GdiObject* o = object(handle);
    if (!o || o->kind != GdiObject::Font) return FALSE;
    // A stock font reports success but keeps its record, so contexts that still select it stay
    // valid.
    if (o->owned) retire(handle);
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    HOST_TRACE("BeginPaint" + windowLabel(window));
    if (!isWindow(window) || !paint) return nullptr;
    GdiObject o;
    o.kind = GdiObject::PaintDc;
    o.owned = false;
    o.window = window;
    o.selected = stockFont();
    HDC handle = (HDC)add(o);
    *paint = PAINTSTRUCT{};
    paint->hdc = handle;
    // fErase takes the erase flag before it is cleared; clearing invalid marks the window as
    // painted.
    paint->fErase = window->erase ? TRUE : FALSE;
    GetClientRect(window, &paint->rcPaint);
    window->invalid = false;
    window->erase = false;
    return handle;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (!paint) return FALSE;
    GdiObject* o = object(paint->hdc);
    // Succeeds for any non-null paint struct, but retires the handle only when it names a paint
    // context.
    if (o && o->kind == GdiObject::PaintDc) retire(paint->hdc);
    return TRUE;
}

COLORREF SetBkColor(HDC handle, COLORREF c) {
    GdiObject* context = dc(handle);
    if (!context) return CLR_INVALID;
    COLORREF previous = context->background;
    context->background = c;
    return previous;
}

COLORREF SetTextColor(HDC handle, COLORREF c) {
    GdiObject* context = dc(handle);
    if (!context) return CLR_INVALID;
    COLORREF previous = context->foreground;
    context->foreground = c;
    return previous;
}

UINT SetTextAlign(HDC handle, UINT align) {
    GdiObject* context = dc(handle);
    if (!context) return (UINT)GDI_ERROR;
    UINT previous = context->align;
    context->align = align;
    return previous;
}

DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    default: return 0;
    }
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR, int length, LPSIZE size) {
    // The extent ignores the text and the selected font: 5 characters give 30 by 13.
    if (!dc(handle) || !size || length < 0 || desk().textMeasureFails) return FALSE;
    size->cx = kCharWidth * length;
    size->cy = kCharHeight;
    return TRUE;
}

BOOL ExtTextOutA(HDC handle, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                 const INT*) {
    GdiObject* context = dc(handle);
    // The trace line is built only while tracing is on, which spares long runs the string work.
    if (desk().tracing) {
        std::string rectangle = "-";
        if (rect) {
            rectangle = std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
                        std::to_string(rect->right) + "," + std::to_string(rect->bottom);
        }
        // Exactly length bytes are taken, so the text need not end in a zero within them.
        std::string shown = text ? std::string(text, length) : "";
        HOST_TRACE("ExtTextOut" + windowLabel(context ? context->window : nullptr) + " " + std::to_string(x) + " " +
                   std::to_string(y) + " " + hex(options) + " " + rectangle + " " +
                   (context ? colour(context->background) + " " + colour(context->foreground) : std::string("- -")) +
                   " " + escapeText(shown.c_str()));
    }
    // An unknown context is still traced, with no window label and "- -" for colours, before FALSE
    // is returned.
    return context ? TRUE : FALSE;
}

namespace host {

void setFontCreationFails(bool fails) { desk().fontCreationFails = fails; }
void setTextMeasureFails(bool fails) { desk().textMeasureFails = fails; }
void setLogPixelsY(int pixels) { desk().logPixelsY = pixels; }

unsigned liveGdiObjects() {
    unsigned n = 0;
    for (const auto& [handle, o] : desk().gdi) {
        // Paint contexts are skipped, and so is the stock font, which is created unowned.
        if (o.owned && o.kind != GdiObject::PaintDc) n++;
    }
    return n;
}

}  // namespace host
