// The built-in message catalogue and the password dialog template.
#pragma once

#include "base/sfx_state.h"

// Catalogue indexes of the texts the system shows, and of the main dialog
// template.
enum CatalogIndex {
    TEXT_INCOMPLETE = 0,
    TEXT_INSERT_DISK = 1,
    TEXT_DISK_MISSING = 4,
    TEXT_NO_PASSWORD = 5,
    TEXT_WRONG_PASSWORD = 6,
    TEXT_NOAUTO = 7,
    TEXT_SETUP = 8,
    TEXT_AUTO = 9,
    TEXT_OLD_WINDOWS = 10,
    TEXT_ABORT_QUESTION = 11,
    TEXT_ABORTED = 13,
    TEXT_COMMAND_FAILED = 14,
    TEXT_CANNOT_ENTER_FOLDER = 15,
    TEXT_OVERWRITE = 16,
    TEXT_NO_FOLDER = 17,
    TEXT_UNZIPPED = 21,
    TEXT_INTRO = 22,
    TEXT_RUN_COMMAND_LABEL = 25,
    TEXT_ARCHIVER_MISSING = 27,
    TEXT_CANNOT_CREATE_OUTPUT = 28,
    TEXT_UNSUPPORTED_METHOD = 29,
    TEXT_BAD_CRC = 30,
    TEXT_INVALID_HEADER = 31,
    TEXT_CANNOT_CREATE_FOLDER = 32,
    TEXT_UNZIPPING = 34,
    TEXT_WRITE_ERROR = 35,
    TEXT_READ_ERROR = 36,
    TEXT_IO_ERROR = 37,
    TEXT_HELP = 38,
    TEXT_DAMAGED = 39,
    TEXT_CREDITS = 43,
    TEXT_UNSAFE_NAME = 44,
    TEXT_INVALID_DRIVE = 45,
    TEXT_NO_ASSOCIATION = 46,
    TEXT_BROWSE_TITLE = 48,
    TEXT_TEMP = 49,
    TEXT_NAME_TOO_LONG = 50,
    TEXT_THIS_FILE = 51,
    TEXT_UNSAFE_ARGUMENTS = 52,
    TEXT_LINE_TOO_LONG = 53,
    TEXT_AES_NEEDS_NEWER_WINDOWS = 54,
    TEXT_NOT_AUTHENTIC = 55,
};

// Inflates the catalogue into sfx.messageCatalog and widens its texts into
// sfx.catalogTexts; headerCorrupt on failure.
void inflateCatalog();
// The same for a given compressed block: its texts must be as long as the
// built-in offset table says.
void inflateCatalogStream(const unsigned char* stream, unsigned size);
// Text `index`.
const WCHAR* CatalogText(int index);
// The main dialog template (MAIN_TEMPLATE_BLOCK bytes).
const void* mainDialogTemplate();
// Inflates the password dialog template into a new zero-filled
// PASSWORD_TEMPLATE_BUFFER-byte block (LocalAlloc); the caller frees it.
// showFatalText("no memory for resources") when it cannot be allocated.
unsigned char* inflatePasswordTemplate();
