// The built-in message catalogue and the password dialog template.
#pragma once

#include "base/sfx_state.h"

// The texts' catalogue indexes by name (TEXT_OVERWRITE, ...), numbered at
// build time from their order in resources/catalog.txt.
#include "generated/catalog_names.h"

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
