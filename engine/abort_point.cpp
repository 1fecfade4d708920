#include "engine/abort_point.h"
#include "engine/aes_decryption.h"

#include "engine/entry_times.h"
#include "engine/inflate_adapter.h"
#include "engine/volumes.h"
#include "engine/walker.h"
#include "engine/zone_mark.h"
#include "base/catalog.h"
#include "base/system_calls.h"
#include "ui/message_boxes.h"
#include "ui/run_log.h"

[[noreturn]] void unwindToAbortPoint(int code) {
    if (code == 0) code = 2;
    // Between runs the start-up point lies outside the main dialog's modal
    // loop, and jumping out across the system's window-procedure frames is
    // unsafe: end the process here, with the code start-up would return.
    // Without any point (nothing armed yet) there is nowhere else to go.
    if (!sfx.abortPoint || (!sfx.runActive && sfx.mainWindow)) ExitProcess((UINT)code);
    longjmp(sfx.abortPoint->context, code);
}

// Puts archiveFile at the first record of the walk.
static void positionArchive() {
    bool seek = true;
    if (sfx.spanned) {
        requestVolume(1, sfx.exeVolumes);
        // ".ZIP" volumes hold the bare archive from offset 0.
        seek = sfx.exeVolumes;
    }
    if (seek) {
        if (seekFile(sfx.archiveFile, sfx.header.archiveOffset, FILE_BEGIN) != sfx.header.archiveOffset)
            showFatal(CatalogText(TEXT_IO_ERROR));
    }
}

int UnzipRun() {
    // Plain data only in this frame: it is where every unwind of the run lands.
    AbortPoint runPoint;
    AbortPoint* const startupPoint = sfx.abortPoint;

    sfx.runActive = TRUE;
    int result = ARM_ABORT_POINT(runPoint);
    SetCursor(sfx.busyCursor);
    if (result == 0) {
        logText("Target: ", sfx.targetFolder);
        positionArchive();
        readZoneMark();
        walkArchive();
        // Everything below the folders is written: now their times hold.
        applyFolderTimes();
    } else {
        forgetFolderTimes();
        // A decode interrupted by an abort or a write error still holds the
        // decoder's memory.
        releaseInflateState();
        aesEndEntry();
        if (sfx.outputFile) {
            _lclose(sfx.outputFile);
            sfx.outputFile = 0;
        }
    }
    SetCursor(sfx.arrowCursor);
    sfx.runActive = FALSE;
    sfx.abortPoint = startupPoint;
    return result;
}
