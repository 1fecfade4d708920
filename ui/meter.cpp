#include "ui/meter.h"

#include "base/numbers.h"
#include "base/sfx_state.h"
#include "base/text.h"
#include "ui/progress.h"

namespace {

// Window extra bytes: the range at 0, the position at 2, 16 bits each.
enum { RANGE_WORD = 0, POSITION_WORD = 2, METER_EXTRA_BYTES = 4 };

const char kMeterClass[] = "Meter";

// A 6-point face at the resolution of the display the meter paints on;
// null when it cannot be made.
HFONT createMeterFont(HDC dc) {
    LOGFONTA font = {};
    font.lfCharSet = SHIFTJIS_CHARSET;
    memcpy(font.lfFaceName, "MS Sans Serif", sizeof "MS Sans Serif");
    int pixelsPerInch = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    font.lfHeight = pixelsPerInch * -6 / 72;
    return CreateFontIndirectA(&font);
}

void paintMeter(HWND window) {
    unsigned range = (unsigned)SendMessageW(window, METER_GETRANGE, 0, 0);
    unsigned position = (unsigned)SendMessageW(window, METER_GETPOS, 0, 0);

    WCHAR text[UNZIPPING_TEXT_BUFFER];
    unzippingText(text, UNZIPPING_TEXT_BUFFER);
    UINT length = (UINT)textLength(text);

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HFONT font = createMeterFont(dc);
    HGDIOBJ replaced = font ? SelectObject(dc, font) : NULL;

    COLORREF highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
    COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    SetTextAlign(dc, TA_CENTER | TA_TOP);

    RECT client;
    GetClientRect(window, &client);
    SIZE letter;
    bool measured = GetTextExtentPoint32W(dc, WSTR("X"), 1, &letter) != 0;
    // Unmeasured, the text goes to the top of the control.
    MeterGeometry geometry = meterGeometry(client.right, client.bottom, range, position,
                                           measured ? letter.cy : client.bottom);

    // The filled part: inverse colours.
    RECT part = {0, 0, geometry.fillRight, client.bottom};
    SetBkColor(dc, highlight);
    SetTextColor(dc, highlightText);
    if (measured)
        ExtTextOutW(dc, geometry.textX, geometry.textY, ETO_OPAQUE | ETO_CLIPPED, &part, text,
                    length, NULL);

    // The rest of the bar, with the same text at the same place.
    part.left = geometry.fillRight;
    part.right = client.right;
    SetBkColor(dc, highlightText);
    SetTextColor(dc, highlight);
    ExtTextOutW(dc, geometry.textX, geometry.textY, ETO_OPAQUE | ETO_CLIPPED, &part, text, length,
                NULL);

    if (font) {
        SelectObject(dc, replaced);
        DeleteObject(font);
    }
    EndPaint(window, &paint);
}

}  // namespace

MeterGeometry meterGeometry(int width, int height, unsigned range, unsigned position,
                            int letterHeight) {
    if (range == 0) {
        range = 1;
        position = 0;
    }
    // 64-bit so that a wide control with a large position cannot overflow;
    // a negative width rounds towards zero, as a signed division does.
    uint64_t magnitude = (uint64_t)(width < 0 ? -(int64_t)width : (int64_t)width) * position;
    long long fill = (long long)divideWide(magnitude, range);
    if (width < 0) fill = -fill;
    MeterGeometry geometry;
    // A position past the range fills the whole bar and leaves no rest.
    geometry.fillRight = fill > width ? width : (int)fill;
    geometry.textX = width / 2;
    geometry.textY = (height - letterHeight) >> 2;
    return geometry;
}

LRESULT CALLBACK meterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SendMessageW(window, METER_SETRANGE, 100, 0);
        SendMessageW(window, METER_SETPOS, 50, 0);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_PAINT:
        paintMeter(window);
        return 0;
    case METER_SETRANGE:
    case METER_SETPOS:
        SetWindowWord(window, message == METER_SETRANGE ? RANGE_WORD : POSITION_WORD,
                      (WORD)wParam);
        InvalidateRect(window, NULL, FALSE);
        UpdateWindow(window);
        return 0;
    case METER_GETRANGE:
        return GetWindowWord(window, RANGE_WORD);
    case METER_GETPOS:
        return GetWindowWord(window, POSITION_WORD);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void registerMeterClass(HINSTANCE instance) {
    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = meterWindowProc;
    windowClass.cbWndExtra = METER_EXTRA_BYTES;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    windowClass.lpszClassName = kMeterClass;
    RegisterClassA(&windowClass);
}
