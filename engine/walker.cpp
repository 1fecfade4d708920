#include "engine/walker.h"

#include "engine/archive_input.h"
#include "engine/entry.h"
#include "engine/volumes.h"
#include "base/catalog.h"
#include "ui/message_boxes.h"

enum : unsigned {
    // What follows a record's signature, read in one go.
    CENTRAL_HEADER_REST = ZIP_CENTRAL_HEADER_SIZE - ZIP_SIGNATURE_SIZE,
    END_RECORD_REST = ZIP_END_RECORD_SIZE - ZIP_SIGNATURE_SIZE,
    // The packager ends a package on the PE file alignment; zeros up to
    // that boundary are padding, not damage.
    PADDING_LIMIT = 512,
};

static bool isSignature(const unsigned char* bytes, ZipSignature which) {
    return memcmp(bytes, sfx.signatures[which], 4) == 0;
}

// Disk 1 of a set of .EXE volumes is the package itself: cut at a record
// boundary, it ends with the zeros that fill it to its file alignment. True
// when the four zero bytes just read start fewer than PADDING_LIMIT zeros
// that run to the end of that volume. What is read to find out is lost, which
// does no harm: anything else is damage and ends the walk.
static bool isPackagePadding(const unsigned char* bytes) {
    if (!sfx.spanned || !sfx.exeVolumes || sfx.currentDisk != 1) return false;
    if (bytes[0] | bytes[1] | bytes[2] | bytes[3]) return false;
    unsigned char rest[PADDING_LIMIT - 4];
    UINT got = _lread(sfx.archiveFile, rest, sizeof rest);
    if (got >= sizeof rest) return false;  // also HFILE_ERROR
    for (UINT i = 0; i < got; ++i)
        if (rest[i]) return false;
    return true;
}

// Four bytes of a record signature; a signature is never split between
// volumes, so a short read starts afresh on the next one, and so does the
// padding at the end of a package that is disk 1.
static void readSignature(unsigned char* bytes) {
    if (_lread(sfx.archiveFile, bytes, 4) == 4 && !isPackagePadding(bytes)) return;
    if (!sfx.spanned) readError(READ_SIGNATURE);
    requestVolume((uint16_t)(sfx.currentDisk + 1), sfx.exeVolumes);
    if (_lread(sfx.archiveFile, bytes, 4) != 4) readError(READ_SIGNATURE_NEXT_VOLUME);
}

// Only the three lengths are decoded: the rest of the record means nothing
// to the walk.
static void skipCentralHeader() {
    unsigned char record[ZIP_CENTRAL_HEADER_SIZE];
    if (_lread(sfx.archiveFile, record + ZIP_SIGNATURE_SIZE, CENTRAL_HEADER_REST) != CENTRAL_HEADER_REST)
        readError(READ_CENTRAL_HEADER);
    unsigned nameLength = readLe16(record + CENTRAL_OFF_NAME_LENGTH);
    if (nameLength > SFX_NAME_MAX) showFatal(CatalogText(TEXT_NAME_TOO_LONG));
    readExact(nameLength, sfx.entryPath);
    // The extra field and the comment, in one move.
    skipArchive((uint32_t)readLe16(record + CENTRAL_OFF_EXTRA_LENGTH) + readLe16(record + CENTRAL_OFF_COMMENT_LENGTH),
                READ_CENTRAL_HEADER);
}

static void readEndRecord() {
    unsigned char record[END_RECORD_REST];
    if (_lread(sfx.archiveFile, record, END_RECORD_REST) != END_RECORD_REST) readError(READ_END_RECORD);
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
        if (isSignature(bytes, SIG_CENTRAL_HEADER)) {
            // A spanned set's central directory is never read.
            if (sfx.spanned) return;
            skipCentralHeader();
            continue;
        }
        // A ZIP64 archive's end record comes before the plain one.
        if (isSignature(bytes, SIG_END_RECORD) || isSignature(bytes, SIG_ZIP64_END)) {
            readEndRecord();
            return;
        }
        if (isSignature(bytes, SIG_TEMP_SPAN_MARKER)) continue;
        // The spanning marker begins a set's first volume; in a single file
        // it is as unknown as any other value.
        if (sfx.spanned && isSignature(bytes, SIG_SPAN_MARKER)) continue;
        // Anything else is damage, in a spanned set too: passing over it
        // would lose the entries it hides and end as a success.
        showFatal(CatalogText(TEXT_INVALID_HEADER));
    }
}
