// The built-in texts and the password dialog template, inflated from the
// stub's data.
#include "base/catalog.h"

#include "engine/inflate_adapter.h"
#include "resources/resources.h"
#include "startup/languages.h"
#include "ui/message_boxes.h"

namespace {

const unsigned kGuardAt = CATALOG_MAX_BLOCK;
const unsigned char kGuard0 = 0xDE;
const unsigned char kGuard1 = 0xAD;

}  // namespace

void inflateCatalog() {
    inflateCatalogStream(kCatalogStream, kCatalogStreamSize);
}

void inflateCatalogStream(const unsigned char* stream, unsigned size) {
    unsigned char* block = (unsigned char*)LocalAlloc(LPTR, CATALOG_BUFFER);
    if (!block) headerCorrupt();
    block[kGuardAt] = kGuard0;
    block[kGuardAt + 1] = kGuard1;
    // The decoder is bounded by the space in front of the guard bytes; a
    // stream that does not fit there is a damaged catalogue.
    bool complete = inflateMemory(stream, size, block, CATALOG_MAX_BLOCK);
    if (!complete || block[kGuardAt] != kGuard0 || block[kGuardAt + 1] != kGuard1) headerCorrupt();
    sfx.messageCatalog = (char*)block;

    // The texts are plain ASCII: each byte is its UTF-16 unit, and every
    // text keeps its offset.
    unsigned units = kCatalogOffsets[CATALOG_MAIN_TEMPLATE];
    sfx.catalogTexts = (WCHAR*)LocalAlloc(LPTR, units * sizeof(WCHAR));
    if (!sfx.catalogTexts) headerCorrupt();
    for (unsigned i = 0; i < units; ++i) sfx.catalogTexts[i] = block[i];
}

// A translation is a format like the English text: one that does not take
// the same arguments is not used.
const WCHAR* CatalogText(int index) {
    const WCHAR* english = sfx.catalogTexts + kCatalogOffsets[index];
    const WCHAR* chosen = languageText((unsigned)index);
    return chosen && sameConversions(chosen, english) ? chosen : english;
}

const void* mainDialogTemplate() {
    return sfx.messageCatalog + kCatalogOffsets[CATALOG_MAIN_TEMPLATE];
}

unsigned char* inflatePasswordTemplate() {
    unsigned char* block = (unsigned char*)LocalAlloc(LPTR, PASSWORD_TEMPLATE_BUFFER);
    if (!block) showFatalText("no memory for resources");
    inflateMemory(kPasswordTemplateStream, kPasswordTemplateStreamSize, block, PASSWORD_TEMPLATE_BUFFER);
    return block;
}
