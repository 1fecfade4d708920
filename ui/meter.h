// The progress meter: the "Meter" child-window class, a bar filled in
// proportion to a position within a range, with the status text centred
// across it in inverse colours on the two sides of the fill boundary.
#pragma once

#include "platform/win32api.h"

enum : UINT {
    METER_SETRANGE = 0x400,  // wParam: new range (low 16 bits)
    METER_GETRANGE = 0x401,
    METER_SETPOS = 0x402,    // wParam: new position (low 16 bits)
    METER_GETPOS = 0x403,
};

void registerMeterClass(HINSTANCE instance);

LRESULT CALLBACK meterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Where the bar's fill ends and where its text goes, for a client area of
// width by height pixels and a letter height from the font.
struct MeterGeometry {
    int fillRight;  // the filled part runs from 0 to here
    int textX;      // centre of the text (TA_CENTER)
    int textY;      // top of the text (TA_TOP)
};
MeterGeometry meterGeometry(int width, int height, unsigned range, unsigned position,
                            int letterHeight);
