// The checks that the package file is the one the packager made.
#include "engine/output_sink.h"
#include "base/catalog.h"
#include "base/system_calls.h"
#include "startup/startup.h"
#include "ui/message_boxes.h"

namespace {

// The size of the open package file; SEEK_FAILED when it cannot be found.
uint64_t packageSize() {
    return seekFile(sfx.archiveFile, 0, FILE_END);
}

}  // namespace

void stubCrcCheck() {
    uint32_t n = sfx.header.archiveOffset;
    // The offset comes from the file itself: measured against the file's
    // size before anything is allocated or read on its word.
    uint64_t size = packageSize();
    if (size == SEEK_FAILED || n > size) headerCorrupt();
    unsigned char* buffer = (unsigned char*)LocalAlloc(LMEM_FIXED, n ? n : 1);
    if (!buffer) headerCorrupt();
    if (seekFile(sfx.archiveFile, 0, FILE_BEGIN) != 0 || n == 0) headerCorrupt();
    if (_lread(sfx.archiveFile, buffer, n) != n) headerCorrupt();

    // Find the header record by its magic, the first occurrence counting.
    const unsigned char* magic = sfxHeaderImage;
    uint32_t p = 0;
    bool found = false;
    for (; n >= SFX_HEADER_SIZE && p <= n - SFX_HEADER_SIZE; ++p) {
        if (buffer[p] == magic[0] && memcmp(buffer + p, magic, SFX_MAGIC_SIZE) == 0) {
            found = true;
            break;
        }
    }
    if (!found) headerCorrupt();
    memset(buffer + p + SFX_OFF_STUB_CRC, 0, 4);

    SfxCrcStretch stretch;
    if (!sfxCrcStretch(sfx.header.flags, n, buffer, n, &stretch)) headerCorrupt();
    sfx.runningCrc = 0xFFFFFFFF;
    crcAccumulate(buffer + stretch.start, stretch.end - stretch.start);
    if (~sfx.runningCrc != sfx.header.stubCrc) headerCorrupt();
    LocalFree(buffer);
}

void endRecordCheck() {
    unsigned char signature[4];
    uint64_t size = packageSize();
    uint64_t at = sfx.header.endRecordOffset;
    if (size == SEEK_FAILED || size < 4 || at > size - 4) showFatal(CatalogText(TEXT_DAMAGED));
    if (seekFile(sfx.archiveFile, at, FILE_BEGIN) != at || _lread(sfx.archiveFile, signature, 4) != 4 ||
        memcmp(signature, sfx.signatures[SIG_END_RECORD], 4) != 0)
        showFatal(CatalogText(TEXT_DAMAGED));
}

bool entryPointCheck() {
    unsigned char* headers = (unsigned char*)LocalAlloc(LMEM_FIXED, SFX_PE_NT_HEADERS_SIZE);
    if (!headers) return false;
    bool passed = false;
    HFILE file = openForReading(sfx.modulePath, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (file != HFILE_ERROR) {
        unsigned char dos[SFX_PE_DOS_HEADER_SIZE];
        if (_lread(file, dos, SFX_PE_DOS_HEADER_SIZE) == SFX_PE_DOS_HEADER_SIZE) {
            uint32_t lfanew = readLe32(dos + SFX_PE_LFANEW_OFFSET);
            if (seekFile(file, lfanew, FILE_BEGIN) == lfanew &&
                _lread(file, headers, SFX_PE_NT_HEADERS_SIZE) == SFX_PE_NT_HEADERS_SIZE)
                passed = readLe32(headers + SFX_PE_ENTRY_POINT_OFFSET) == sfx.header.entryPoint;
        }
        _lclose(file);
    }
    LocalFree(headers);
    return passed;
}
