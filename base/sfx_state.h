// The one process-wide state record and the buffer sizes that several
// subsystems share. The package format (header record, flags, texts) comes
// from format/package_format.h, the ZIP records and the limits on names and
// passwords from format/zip_records.h.
#pragma once

#include <zlib.h>

#include "format/package_format.h"
#include "format/zip_records.h"
#include "platform/win32api.h"
#include "resources/resource_numbers.h"

// Buffer sizes in UTF-16 units (bytes where a buffer holds bytes), each with
// room for the terminating zero.
enum : unsigned {
    PATH_BUFFER = 261,
    ENTRY_PATH_BUFFER = 264,
    CAPTION_BUFFER = 65,
    COMMAND_BUFFER = 257,
    INFO_BUFFER = 512,
    START_MESSAGE_BUFFER = 514,
    MESSAGE_BUFFER = 500,
    INFLATE_WINDOW_SIZE = 32768,
    INFLATE_WINDOW_ALLOC = 32776,
    IO_CHUNK = INFLATE_WINDOW_SIZE,  // entry data in and out: a full window is one write
    CRC_SLICES = 16,
    IO_BUFFER_ALLOC = IO_CHUNK,
    ZONE_MARK_BUFFER = 1024,
    PROGRAM_LINE_BUFFER = 32768,  // CreateProcessW's longest command line, and its zero
    LOG_LINE_BUFFER = 640,        // one line of the log; a longer one is cut
};

// The buffers that receive the configuration texts hold each at its limit.
static_assert(PATH_BUFFER > SFX_TEXT_LIMITS[SFX_TEXT_FOLDER]);
static_assert(START_MESSAGE_BUFFER > SFX_TEXT_LIMITS[SFX_TEXT_START_MESSAGE]);
static_assert(CAPTION_BUFFER > SFX_TEXT_LIMITS[SFX_TEXT_CAPTION]);
static_assert(INFO_BUFFER > SFX_TEXT_LIMITS[SFX_TEXT_INFO]);
static_assert(COMMAND_BUFFER > SFX_TEXT_LIMITS[SFX_TEXT_COMMAND]);
static_assert(COMMAND_BUFFER > SFX_TEXT_LIMITS[SFX_TEXT_ARGUMENTS]);

// Conversions of a local time to UTC by the rules of that date, where the
// system has them: the time zone record is passed as words, so that no
// header of a newer system is needed.
typedef BOOL(WINAPI* LocalToUtcExFn)(const void* dynamicZone, const SYSTEMTIME* local, SYSTEMTIME* universal);
typedef BOOL(WINAPI* LocalToUtcFn)(const void* zone, const SYSTEMTIME* local, SYSTEMTIME* universal);
typedef DWORD(WINAPI* DynamicZoneFn)(void* dynamicZone);
enum : unsigned {
    DYNAMIC_ZONE_WORDS = 432 / 4,  // DYNAMIC_TIME_ZONE_INFORMATION
};
struct FolderTimeBlock;

// The fixed 26 bytes after a local header's signature, decoded, with the
// sizes in 64 bits. A header whose sizes are all ones (either of them) is
// ZIP64: its extra field's ZIP64 field holds both sizes, and its data
// descriptor has 64-bit sizes.
enum : uint8_t { ZIP64_NONE = 0, ZIP64_MARKED = 1, ZIP64_READ = 2 };
struct EntryHeader {
    uint16_t versionNeeded;
    uint16_t generalFlags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint64_t compressedSize;  // counted down while the data is read
    uint64_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint8_t zip64;  // ZIP64_MARKED until the field's sizes are read
};

// The CNG objects of AES decryption: the library and its functions once
// found, the two providers, and the current entry's key, code and key
// stream; and the current entry's AES field: its key strength (1 to 3; 0
// for none), vendor version (AE-1 or AE-2) and the method inside.
enum : unsigned { AES_FUNCTIONS = 10, AES_STREAM_SIZE = 512 };
struct AesState {
    HMODULE library;
    FARPROC functions[AES_FUNCTIONS];
    void* hmacProvider;
    void* aesProvider;
    void* key;
    void* mac;
    unsigned char counter[16];
    unsigned char stream[AES_STREAM_SIZE];
    unsigned streamUsed;
    uint8_t strength;
    uint16_t vendor;
    uint16_t method;
};

typedef LPITEMIDLIST(WINAPI* BrowseForFolderFn)(BROWSEINFOW*);
typedef HRESULT(WINAPI* GetMallocFn)(IMalloc**);
typedef BOOL(WINAPI* PathFromIdListFn)(LPCITEMIDLIST, LPWSTR);
typedef HRESULT(WINAPI* ComInitializeFn)(LPVOID);
typedef void(WINAPI* ComUninitializeFn)(void);

struct AbortPoint;

struct SfxState {
    SfxHeader header;  // as the packager wrote it, decoded at start-up

    // start-up
    HINSTANCE moduleInstance;
    HFONT asianFont;
    HCURSOR busyCursor;
    HCURSOR arrowCursor;
    HMODULE shellLibrary;
    BrowseForFolderFn SHBrowseForFolder;
    GetMallocFn SHGetMalloc;
    PathFromIdListFn SHGetPathFromIDList;
    HMODULE comLibrary;  // ole32, for COM around the folder browser
    ComInitializeFn CoInitialize;
    ComUninitializeFn CoUninitialize;
    BOOL browseSupported;
    WCHAR captionText[CAPTION_BUFFER];
    WCHAR runCommand[COMMAND_BUFFER];
    WCHAR runArguments[COMMAND_BUFFER];
    WCHAR infoText[INFO_BUFFER];
    WCHAR messageBuffer[MESSAGE_BUFFER];
    WCHAR* startMessage;  // START_MESSAGE_BUFFER units when present
    WCHAR modulePath[PATH_BUFFER];
    WCHAR targetFolder[PATH_BUFFER];
    char* messageCatalog;  // CATALOG_BUFFER bytes once inflated: the texts, then the main template
    WCHAR* catalogTexts;   // the texts widened, at the same offsets
    // The package's languages inflated, and in them the chosen language's
    // texts (format/languages.h); null for English.
    unsigned char* languageBlock;
    WCHAR* languageTexts;
    WORD dialogWidening[2];  // its widening of the main and the password dialog
    WCHAR languageOption[PATH_BUFFER];  // the code after LANG; empty for none
    unsigned char signatures[SIG_COUNT][ZIP_SIGNATURE_SIZE];  // completed at start-up

    // options and run state
    BOOL overwriteAll;
    BOOL autoMode;
    unsigned options;                 // the command line's options, a bit for each StubOption
    WCHAR optionFolder[PATH_BUFFER];  // the folder after AUTO or EXTRACT; empty for none
    WCHAR logPath[PATH_BUFFER];       // empty when too long for a path
    HANDLE logFile;                   // null when there is no log
    const WCHAR* programArguments;    // where the program's part of the command tail starts
    BOOL encrypted;
    BOOL usesDescriptor;
    BOOL spanned;
    BOOL exeVolumes;
    // Absent until typed; in the ANSI code page for traditional entries (as
    // their archivers wrote the keys), and after it the same text in UTF-8
    // for AES entries.
    char* password;
    const char* passwordUtf8;
    AesState aes;
    uint16_t currentDisk;  // the disk whose volume file is open
    HFILE archiveFile;  // 0 when closed
    HFILE outputFile;   // 0 when closed
    WCHAR outputPath[ENTRY_PATH_BUFFER];  // the entry's path as shown
    char entryPath[ENTRY_PATH_BUFFER];    // the name's bytes as stored
    WCHAR entryName[ENTRY_PATH_BUFFER];  // the name decoded
    // The entry's full path as the wide file calls take it: the output file
    // or the folder made for the current entry, until the next entry.
    WCHAR widePath[ENTRY_PATH_BUFFER];
    EntryHeader entry;
    unsigned fileCount;
    uint64_t bytesDone;
    uint64_t bytesReported;
    BOOL meterShown;
    UINT_PTR meterTimer;
    BOOL runActive;
    int runResult;  // the exit code of the main dialog's last run
    HWND mainWindow;
    AbortPoint* abortPoint;  // the one armed point

    // archive input
    unsigned char* inputBuffer;
    const unsigned char* inputCursor;
    unsigned inputLeft;

    // output sink and CRC-32
    uint32_t crcTables[CRC_SLICES][256];  // [k][b]: byte b followed by k zero bytes; [0] one byte per step
    uint32_t runningCrc;
    unsigned char* outputBuffer;
    unsigned outputCount;
    unsigned char* outputCursor;
    unsigned char* outputLimit;  // end of the destination in memory mode
    uint64_t outputRoom;         // bytes the entry may still write to its file
    BOOL outputOverrun;          // the entry's data went past its declared size
    BOOL memoryMode;

    // deflate adapter
    unsigned char* inflateWindow;
    // zlib's stream record lives here rather than on the stack so that an
    // unwind out of a hand-over can still release it.
    z_stream decoder;
    bool decoderOpen;
    unsigned heldBack;  // the window's stretch kept until the stream is known to be complete

    // traditional decryption
    uint32_t key0;
    uint32_t key1;
    uint32_t key2;

    // entry times
    FILETIME entryUtcTime;  // from the entry's extra field, when entryUtcKnown
    BOOL entryUtcKnown;
    BOOL zoneLooked;        // the conversions below were looked for
    LocalToUtcExFn localToUtcEx;
    LocalToUtcFn localToUtc;
    uint32_t dynamicZone[DYNAMIC_ZONE_WORDS];  // filled when localToUtcEx is there
    FolderTimeBlock* folderTimes;  // the folder entries' times, set when the walk ends
    unsigned folderTimeCount;

    // the package's Mark of the Web, copied to every file made
    char zoneMark[ZONE_MARK_BUFFER];
    unsigned zoneMarkLength;  // 0: the package has none

    // run-and-clean-up packages
    WCHAR tempFolder[PATH_BUFFER];  // empty until made, and again once removed
    BOOL tempRunUnzipped;           // the whole archive is in it: the program may run
    WCHAR programPath[PATH_BUFFER];
    WCHAR programLine[PROGRAM_LINE_BUFFER];  // the whole command line the program gets
};

extern SfxState sfx;

// The record's address, opaque to the optimiser, so that it is loaded into a
// register once and the fields are reached through it: one base relocation
// per function instead of one per access. Worth it only where a function
// touches many fields; elsewhere the absolute form is smaller code.
inline SfxState* sfxAddress() {
    SfxState* p = &sfx;
    asm("" : "+r"(p));
    return p;
}

// The header record inside the stub's initialised data. The packager finds
// it by its magic and fills it in; on the host the runner copies it from
// the package before start-up.
extern unsigned char sfxHeaderImage[SFX_HEADER_SIZE];

// The fixed title of every message box and of the main dialog.
extern const WCHAR kTitle[];
