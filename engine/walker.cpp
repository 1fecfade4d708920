#include "engine/walker.h"

#include "engine/archive_input.h"
#include "engine/entry.h"
#include "engine/volumes.h"
#include "startup/catalog.h"
#include "ui/message_boxes.h"

enum : unsigned {
    CENTRAL_HEADER_SIZE = 42,
    END_RECORD_SIZE = 18,
    NAME_LIMIT = 200,
};

static bool isSignature(const unsigned char* bytes, SignatureIndex which) {
    return memcmp(bytes, sfx.signatures[which], 4) == 0;
}

// Four bytes of a record signature; a signature is never split between
// volumes, so a short read starts afresh on the next one.
static void readSignature(unsigned char* bytes) {
    if (_lread(sfx.archiveFile, bytes, 4) == 4) return;
    if (!sfx.spanned) readError(READ_SIGNATURE);
    requestVolume(sfx.currentDisk + 1, sfx.exeVolumes);
    if (_lread(sfx.archiveFile, bytes, 4) != 4) readError(READ_SIGNATURE_NEXT_VOLUME);
}

static void skipCentralHeader() {
    unsigned char record[CENTRAL_HEADER_SIZE];
    if (_lread(sfx.archiveFile, record, CENTRAL_HEADER_SIZE) != CENTRAL_HEADER_SIZE)
        readError(READ_CENTRAL_HEADER);
    unsigned nameLength = readLe16(record + 24);
    if (nameLength > NAME_LIMIT) showFatal(CatalogText(TEXT_NAME_TOO_LONG));
    readExact(nameLength, sfx.entryPath);
    // The extra field and the comment, in one move.
    skipArchive((uint32_t)readLe16(record + 26) + readLe16(record + 28), READ_CENTRAL_HEADER);
}

static void readEndRecord() {
    unsigned char record[END_RECORD_SIZE];
    if (_lread(sfx.archiveFile, record, END_RECORD_SIZE) != END_RECORD_SIZE) readError(READ_END_RECORD);
    // The walk ends here: the comment that follows is never read or passed
    // over, so a comment cut short by a truncated file does no harm.
}

void walkArchive() {
    unsigned char bytes[4];
    for (;;) {
        readSignature(bytes);
        if (isSignature(bytes, SIG_LOCAL_HEADER)) {
            extractEntry();
            continue;
        }
        // The spanning marker is treated as any unknown value.
        if (!isSignature(bytes, SIG_SPAN_MARKER)) {
            if (isSignature(bytes, SIG_CENTRAL_HEADER)) {
                // A spanned set's central directory is never read.
                if (sfx.spanned) return;
                skipCentralHeader();
                continue;
            }
            if (isSignature(bytes, SIG_END_RECORD)) {
                readEndRecord();
                return;
            }
            if (isSignature(bytes, SIG_TEMP_SPAN_MARKER)) continue;
        }
        if (!sfx.spanned) showFatal(CatalogText(TEXT_INVALID_HEADER));
    }
}
