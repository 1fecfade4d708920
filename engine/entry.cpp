#include "engine/entry.h"

#include "engine/abort_point.h"
#include "engine/aes_decryption.h"
#include "engine/archive_input.h"
#include "engine/decryption.h"
#include "engine/entry_times.h"
#include "engine/folders.h"
#include "engine/inflate_adapter.h"
#include "engine/names.h"
#include "engine/output_sink.h"
#include "engine/volumes.h"
#include "engine/zone_mark.h"
#include "format/entry_names.h"
#include "base/catalog.h"
#include "base/system_calls.h"
#include "base/text.h"
#include "ui/message_boxes.h"
#include "ui/progress.h"
#include "ui/run_log.h"

namespace {

enum : unsigned {
    // The part of an extra field that is looked through for times; the
    // fields that matter are a few dozen bytes.
    EXTRA_KEPT = 256,
    QUESTION_BUFFER = 320,
};

// The header after its signature, which the walk has read already. Decoded
// field by field here: a call of decodeLocalHeader keeps this function from
// being inlined and costs the stub code.
void readEntryHeader() {
    unsigned char record[ZIP_LOCAL_HEADER_SIZE];
    unsigned char* fixed = record + ZIP_SIGNATURE_SIZE;
    const UINT rest = ZIP_LOCAL_HEADER_SIZE - ZIP_SIGNATURE_SIZE;
    if (_lread(sfx.archiveFile, fixed, rest) != rest) {
        if (!sfx.spanned) readError(READ_LOCAL_HEADER);
        // The fixed part is never split: read it whole from the next volume.
        requestVolume((uint16_t)(sfx.currentDisk + 1), sfx.exeVolumes);
        if (_lread(sfx.archiveFile, fixed, rest) != rest) readError(READ_LOCAL_HEADER_NEXT_VOLUME);
    }
    EntryHeader& e = sfx.entry;
    e.versionNeeded = readLe16(record + LOCAL_OFF_VERSION_NEEDED);
    e.generalFlags = readLe16(record + LOCAL_OFF_FLAGS);
    e.method = readLe16(record + LOCAL_OFF_METHOD);
    e.modTime = readLe16(record + LOCAL_OFF_TIME);
    e.modDate = readLe16(record + LOCAL_OFF_DATE);
    e.crc32 = readLe32(record + LOCAL_OFF_CRC);
    e.compressedSize = readLe32(record + LOCAL_OFF_COMPRESSED);
    e.uncompressedSize = readLe32(record + LOCAL_OFF_UNCOMPRESSED);
    e.zip64 = e.compressedSize == ZIP_MARK_32 || e.uncompressedSize == ZIP_MARK_32 ? ZIP64_MARKED : ZIP64_NONE;
    e.nameLength = readLe16(record + LOCAL_OFF_NAME_LENGTH);
    e.extraLength = readLe16(record + LOCAL_OFF_EXTRA_LENGTH);
}

// The name and as much of the extra field as EXTRA_KEPT holds, in one read
// where they lie on one volume; the extra field may run on to the next
// volume, the name never does. The rest of the extra field is passed over.
void readNameAndExtra() {
    unsigned char record[SFX_NAME_MAX + EXTRA_KEPT];
    unsigned name = sfx.entry.nameLength;
    unsigned kept = sfx.entry.extraLength < EXTRA_KEPT ? sfx.entry.extraLength : (unsigned)EXTRA_KEPT;
    UINT got = _lread(sfx.archiveFile, record, name + kept);
    if (got == (UINT)HFILE_ERROR || got < name) readError(READ_NAME);
    memcpy(sfx.entryPath, record, name);
    sfx.entryPath[name] = 0;
    if (got < name + kept) {
        if (sfx.spanned) {
            readOnVolumes(record + got, name + kept - got);
        } else {
            // Cut by the end of the file: what is there is looked at, and
            // the read that comes next reports the damage.
            kept = got - name;
        }
    }
    scanTimeFields(record + name, kept);
    skipEntryBytes(sfx.entry.extraLength - kept);
}

// A ZIP64 header's sizes come from its extra field: without the field, or
// with one too short for both sizes, or with data that would run past the
// end of a single file, the header is damaged. Refused before anything of
// the entry is made.
void checkWideSizes() {
    if (sfx.entry.zip64 == ZIP64_MARKED) showFatal(CatalogText(TEXT_INVALID_HEADER));
    if (sfx.spanned) return;
    HFILE file = sfx.archiveFile;
    uint64_t at = seekFile(file, 0, FILE_CURRENT);
    uint64_t end = seekFile(file, 0, FILE_END);
    if (end == SEEK_FAILED || end < at || sfx.entry.compressedSize > end - at || seekFile(file, at, FILE_BEGIN) != at)
        showFatal(CatalogText(TEXT_INVALID_HEADER));
}

void extractFileEntry() {
    joinTargetPath();
    createFolders();
    if (!decideOverwrite()) {
        // Skipped data may run on to the next disk of a spanned set.
        skipEntryData(sfx.entry.compressedSize);
        return;
    }
    if (sfx.encrypted && !(sfx.aes.strength ? aesEntryOpens() : checkEncryptionHeader()))
        showFatal(CatalogText(sfx.password ? TEXT_WRONG_PASSWORD : TEXT_NO_PASSWORD));
    extractData();
}

}  // namespace

void extractEntry() {
    readEntryHeader();
    sfx.encrypted = (sfx.entry.generalFlags & FLAG_ENCRYPTED) != 0;
    sfx.usesDescriptor = (sfx.entry.generalFlags & FLAG_DESCRIPTOR) != 0;

    if (sfx.entry.nameLength > SFX_NAME_MAX) showFatal(CatalogText(TEXT_NAME_TOO_LONG));
    readNameAndExtra();
    if (sfx.entry.zip64) checkWideSizes();
    // An AES entry names the method of its data in its AES field; without a
    // usable field the method stays one the stub does not know.
    if (sfx.entry.method == METHOD_AES && sfx.encrypted && sfx.aes.strength - 1u < 3u)
        sfx.entry.method = sfx.aes.method;
    else
        sfx.aes.strength = 0;

    // Refused before any folder or file of the entry exists, on the name as
    // the file calls will take it.
    if (!decodeEntryName() || isUnsafeEntryName(sfx.entryName)) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_UNSAFE_NAME), sfx.outputPath);
        showFatal(sfx.messageBuffer);
    }

    // The name as the paths will use it: a zero byte inside the stored name
    // ends it, so a separator after one does not make a folder entry.
    size_t length = 0;
    while (sfx.entryName[length]) ++length;
    if (length > 0 && isPathSeparator(sfx.entryName[length - 1])) {
        joinTargetPath();
        createFolders();
        rememberFolderTime(sfx.widePath);
        // Whatever a folder's data holds, it is never walked as records.
        skipEntryData(sfx.entry.compressedSize);
    } else {
        // Data too short for its own encryption header is damage: nothing
        // is made for it, whether or not a password was typed.
        unsigned least = sfx.aes.strength
                             ? aesSaltSize(sfx.aes.strength) + AES_VERIFIER_SIZE + AES_CODE_SIZE
                             : ENCRYPTION_HEADER_SIZE;
        if (sfx.encrypted && sfx.entry.compressedSize < least) readError(READ_ENTRY_DATA);
        extractFileEntry();
    }

    // After a ZIP64 header the descriptor's sizes are 64-bit.
    if (sfx.usesDescriptor) skipEntryBytes(sfx.entry.zip64 ? (unsigned)DESCRIPTOR64_SIZE : (unsigned)ZIP_DESCRIPTOR_SIZE);
}

bool decideOverwrite() {
    if (sfx.overwriteAll) return true;
    if (!pathExists(sfx.widePath, nullptr)) return true;

    if (sfx.meterShown) showProgress(progressPercent());

    WCHAR question[QUESTION_BUFFER];
    textFormat(question, QUESTION_BUFFER, CatalogText(TEXT_OVERWRITE), sfx.widePath);
    int answer = showBox(sfx.mainWindow, question, MB_YESNOCANCEL);
    if (answer == IDCANCEL) unwindToAbortPoint(1);
    return answer == IDYES;
}

void extractData() {
    sinkBeginEntry();
    sinkLimitEntry(sfx.entry.uncompressedSize);
    sfx.inputLeft = 0;

    textCopy(sfx.outputPath, ENTRY_PATH_BUFFER, sfx.widePath);
    // Made or emptied, as _lcreat would, but by its wide name.
    HANDLE created = CreateFileW(sfx.widePath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) fatalWithPath(TEXT_CANNOT_CREATE_OUTPUT, sfx.widePath);
    sfx.outputFile = (HFILE)(intptr_t)created;
    logText("Made: ", sfx.widePath);
    // Marked before any of its data is there: a file cut short by an error
    // or an abort carries the mark as well.
    copyZoneMark();

    if (sfx.entry.compressedSize > 0) {
        if (sfx.entry.method == METHOD_STORED) {
            showUnzipping();
            sinkCopyStored();
        } else if (sfx.entry.method == METHOD_DEFLATED) {
            showUnzipping();
            // A damaged stream shows up in the CRC comparison below.
            inflateEntry();
        } else {
            showFatal(CatalogText(TEXT_UNSUPPORTED_METHOD));
        }
    }

    ++sfx.fileCount;
    uint32_t crc = sinkFinishEntry();
    setEntryTimes();
    _lclose(sfx.outputFile);
    sfx.outputFile = 0;

    if (sfx.aes.strength) {
        // Data that fails its code is not kept: it may have been altered.
        if (!aesEntryAuthentic()) {
            DeleteFileW(sfx.widePath);
            fatalWithPath(TEXT_NOT_AUTHENTIC, sfx.outputPath);
        }
        // AE-2 stores no CRC: the code stands for the data.
        if (sfx.aes.vendor == AES_VENDOR_AE2) crc = sfx.entry.crc32;
    }

    // Output of any other length than declared is damage, even when the CRC
    // of what was written happens to match.
    if (crc != sfx.entry.crc32 || sfx.outputOverrun || sfx.outputRoom != 0) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_BAD_CRC), sfx.outputPath,
                   crc, sfx.entry.crc32);
        showFatal(sfx.messageBuffer);
    }
}
