// Message boxes that end or question a run, and the abort poll.
#pragma once

#include "base/sfx_state.h"

// Shows text with the stop icon, owner mainWindow, then unwinds with code 2.
[[noreturn]] void showFatal(const WCHAR* text);
// showFatal for a fixed ASCII text shorter than MESSAGE_BUFFER (widened
// into messageBuffer); usable before the catalogue.
[[noreturn]] void showFatalText(const char* text);
// The fixed header-corrupt text through showFatal; usable before the catalogue.
[[noreturn]] void headerCorrupt();
// Every message box of the package: the text and caption as wide text.
int showBox(HWND owner, const WCHAR* text, UINT type, const WCHAR* caption = kTitle);
// OK/Cancel question; true only for OK.
bool confirmOkCancel(const WCHAR* text);
// Drains the message queue after an output write; true when the user asked
// to abort and confirmed.
bool pollForAbort();

extern const char kHeaderCorruptText[];
