// The times an entry's file or folder gets, and the folder times that wait
// for the end of the walk.
#pragma once

#include "base/sfx_state.h"

// Looks through an entry's extra field (as much of it as was read) for its
// modification time in UTC: an NTFS field (0x000A) wins over an extended
// timestamp field (0x5455). Sets entryUtcTime and entryUtcKnown. Also takes
// the AES field, and the ZIP64 field's sizes when the header marked them.
void scanTimeFields(const unsigned char* extra, unsigned length);

// The current entry's time in UTC; false when its date cannot be one.
bool entryTime(FILETIME* universal);

// At most this many folder entries get their own times; the rest keep the
// time of the run.
enum : unsigned {
    FOLDER_TIMES_MAX = 4096,
};

// Notes the current entry's time for the folder `path` (its full wide path).
void rememberFolderTime(const WCHAR* path);
// Gives every noted folder its time, then forgets them: once the walk has
// ended, when nothing more is written below them.
void applyFolderTimes();
// Forgets the noted folders without touching them: a run that ended early.
void forgetFolderTimes();
