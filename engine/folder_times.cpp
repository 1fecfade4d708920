// Folder entries' times: a folder's time changes whenever something is
// written into it, so each folder entry's time is kept in a list and set
// when the walk has ended. The list lives in blocks taken as needed; when
// none can be had, or past FOLDER_TIMES_MAX entries, folders keep the time
// of the run.
#include "engine/entry_times.h"


enum : unsigned {
    FOLDER_BLOCK_BYTES = 16384,
    // Each record: the time, then the wide path and its zero.
    RECORD_HEADER = sizeof(FILETIME),
};

struct FolderTimeBlock {
    FolderTimeBlock* next;
    unsigned used;
    unsigned char bytes[FOLDER_BLOCK_BYTES];
};

void rememberFolderTime(const WCHAR* path) {
    FILETIME t;
    if (sfx.folderTimeCount >= FOLDER_TIMES_MAX || !entryTime(&t)) return;
    // Without the separator that ends a folder entry's name.
    unsigned length = 0;
    while (path[length]) ++length;
    if (length > 1 && (path[length - 1] == '\\' || path[length - 1] == '/')) --length;
    unsigned size = RECORD_HEADER + (length + 1) * (unsigned)sizeof(WCHAR);
    FolderTimeBlock* block = sfx.folderTimes;
    if (!block || block->used + size > FOLDER_BLOCK_BYTES) {
        block = (FolderTimeBlock*)LocalAlloc(LMEM_FIXED, sizeof(FolderTimeBlock));
        if (!block) return;
        block->next = sfx.folderTimes;
        block->used = 0;
        sfx.folderTimes = block;
    }
    unsigned char* record = block->bytes + block->used;
    memcpy(record, &t, RECORD_HEADER);
    memcpy(record + RECORD_HEADER, path, size - RECORD_HEADER - sizeof(WCHAR));
    memset(record + size - sizeof(WCHAR), 0, sizeof(WCHAR));
    block->used += size;
    ++sfx.folderTimeCount;
}

void forgetFolderTimes() {
    while (FolderTimeBlock* block = sfx.folderTimes) {
        sfx.folderTimes = block->next;
        LocalFree(block);
    }
    sfx.folderTimeCount = 0;
}

void applyFolderTimes() {
    for (FolderTimeBlock* block = sfx.folderTimes; block; block = block->next) {
        for (unsigned at = 0; at < block->used;) {
            FILETIME t;
            memcpy(&t, block->bytes + at, RECORD_HEADER);
            // Records are WCHAR-aligned: the block and every size are even.
            const WCHAR* path = (const WCHAR*)(block->bytes + at + RECORD_HEADER);
            unsigned length = 0;
            while (path[length]) ++length;
            at += RECORD_HEADER + (length + 1) * (unsigned)sizeof(WCHAR);
            // A folder opens only with backup semantics; one that cannot be
            // opened keeps its time.
            HANDLE folder = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
            if (folder == INVALID_HANDLE_VALUE) continue;
            SetFileTime(folder, &t, &t, &t);
            CloseHandle(folder);
        }
    }
    forgetFolderTimes();
}
