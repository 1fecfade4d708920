// Entry names and paths as the wide file calls take them, and as the user
// is shown them in the ANSI code page.
#pragma once

#include "startup/sfx_state.h"

// Decodes the stored name in entryPath into entryName: from UTF-8 when the
// entry's general-purpose bit 11 says so, else from the ANSI code page; and
// puts the name as shown into outputPath. False for a UTF-8 name that is not
// valid UTF-8 (outputPath then holds the stored bytes).
bool decodeEntryName();
// An ANSI text (a folder typed or configured) as a wide path of `size` units;
// an empty string when it does not fit.
void widenAnsi(const char* text, WCHAR* wide, unsigned size);
// A wide path in the ANSI code page, '?' for what that cannot show; cut to
// fit `size` bytes.
void showName(const WCHAR* path, char* shown, unsigned size);
// Formats a catalogue text whose one placeholder is a wide path into
// messageBuffer, and ends the run with it.
[[noreturn]] void fatalWithPath(unsigned text, const WCHAR* path);
