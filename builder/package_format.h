// The header record and configuration block as the packager writes them
// and as `inspect` reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/package_builder.h"

namespace kpack::detail {

// The stub's header record (60 bytes) and its flag bits. The stub's own
// definitions live beside its Win32 declarations, which this tool keeps out.
constexpr size_t HEADER_SIZE = 60;
constexpr size_t MAGIC_SIZE = 8;
constexpr size_t OFF_STUB_CRC = 8;
constexpr size_t OFF_ARCHIVE = 12;
constexpr size_t OFF_CONFIG = 16;
constexpr size_t OFF_END_RECORD = 20;
constexpr size_t OFF_TOTAL_SIZE = 24;
constexpr size_t OFF_FLAGS = 28;
constexpr size_t OFF_COMPLETE = 42;
constexpr size_t OFF_VERSION = 44;
constexpr size_t OFF_ENTRY_POINT = 54;

struct FlagName {
    uint32_t bit;
    const char* name;
};
constexpr uint32_t FLAG_DEFAULT_OVERWRITE = 0x2;
constexpr uint32_t FLAG_CUSTOM_CAPTION = 0x10;
constexpr uint32_t FLAG_HAS_ENCRYPTED = 0x100;
constexpr uint32_t FLAG_AUTO = 0x200;
constexpr uint32_t FLAG_CRC_SKIPS_PE_HEADERS = 0x800;
constexpr uint32_t FLAG_SPANNED = 0x1000;
constexpr uint32_t FLAG_SPAN_EXE_PARTS = 0x8000;
constexpr uint32_t FLAG_INSTALL_VERB = 0x20000;
constexpr uint32_t FLAG_SETUP_TITLE = 0x40000;
constexpr uint32_t FLAG_START_ASK = 0x80000;
constexpr uint32_t FLAG_START_OKCANCEL = 0x100000;
extern const FlagName FLAG_NAMES[11];

extern const uint8_t HEADER_MAGIC[MAGIC_SIZE];

// Offsets of every occurrence of the magic in [0, limit).
std::vector<uint64_t> findMagic(const Bytes& bytes, uint64_t limit);

struct TextSlot {
    const char* label;  // how the tool names the text
    size_t limit;       // characters, without the terminating zero
};
// Texts 1 to 7; the last two exist only in a block with a command.
extern const TextSlot TEXT_SLOTS[7];
constexpr size_t BLOCK_LIMIT_FIVE = 1256;
constexpr size_t BLOCK_LIMIT_SEVEN = 1770;

// The stretch the stub CRC covers: [start, archiveOffset) with the header's
// own CRC field taken as zero. Throws when it cannot be formed.
uint32_t stubCrcOf(const Bytes& package, uint64_t headerOffset, uint64_t archiveOffset, bool skipPeHeaders);

}  // namespace kpack::detail
