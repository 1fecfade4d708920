// The built-in message catalogue and the password dialog template.
#pragma once

#include "startup/sfx_state.h"

enum { CATALOG_MAIN_TEMPLATE = 52 };

// Inflates the catalogue into sfx.messageCatalog; headerCorrupt on failure.
void inflateCatalog();
// The same for a given compressed block: its texts must be as long as the
// built-in offset table says.
void inflateCatalogStream(const unsigned char* stream, unsigned size);
// Address of text `index` (or of the main dialog template for 52).
const char* CatalogText(int index);
// Inflates the password dialog template into a new zero-filled
// PASSWORD_TEMPLATE_BUFFER-byte block (LocalAlloc); the caller frees it.
// showFatal("no memory for resources") when it cannot be allocated.
unsigned char* inflatePasswordTemplate();
