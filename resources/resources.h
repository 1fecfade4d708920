// The built-in texts and dialog templates, stored as raw DEFLATE streams.
// The data is generated at build time from the readable sources in this
// folder.
#pragma once

#include <stdint.h>

// Offsets into the inflated catalogue block: entries 0..51 are the texts,
// entry 52 the main dialog template (and the length of the text part).
// The catalogue block is smaller than 64 KiB, so 16 bits hold each.
extern const uint16_t kCatalogOffsets[53];
extern const unsigned char kCatalogStream[];
extern const unsigned kCatalogStreamSize;
extern const unsigned kCatalogBlockSize;  // inflated length, texts and template

extern const unsigned char kPasswordTemplateStream[];
extern const unsigned kPasswordTemplateStreamSize;
extern const unsigned kPasswordTemplateSize;  // inflated length
