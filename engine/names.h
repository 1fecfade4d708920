// Entry names as the wide file calls take them and as the user is shown
// them.
#pragma once

#include "base/sfx_state.h"

// Decodes the stored name in entryPath into entryName: from UTF-8 when the
// entry's general-purpose bit 11 says so, else from the ANSI code page; and
// puts the name as shown into outputPath. False for a UTF-8 name that is not
// valid UTF-8 (outputPath then holds the stored bytes as the ANSI code page
// reads them).
bool decodeEntryName();
// Formats a catalogue text whose one placeholder is a path into
// messageBuffer, and ends the run with it.
[[noreturn]] void fatalWithPath(unsigned text, const WCHAR* path);
