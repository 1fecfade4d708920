// The built-in texts and dialog templates, stored as raw DEFLATE streams.
// The data is generated at build time from the readable sources in this
// folder.
#pragma once

#include <stdint.h>

#include "generated/catalog_names.h"
#include "resources/resource_numbers.h"

// Offsets into the inflated catalogue block: the texts, then the main dialog
// template (whose offset is the length of the text part). The block is
// smaller than 64 KiB, so 16 bits hold each.
extern const uint16_t kCatalogOffsets[CATALOG_ENTRIES];
extern const unsigned char kCatalogStream[];
extern const unsigned kCatalogStreamSize;
extern const unsigned kCatalogBlockSize;  // inflated length, texts and template

extern const unsigned char kPasswordTemplateStream[];
extern const unsigned kPasswordTemplateStreamSize;
extern const unsigned kPasswordTemplateSize;  // inflated length
