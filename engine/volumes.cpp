#include "engine/volumes.h"

#include "ui/message_boxes.h"

// Moving between disks is not offered yet: every request ends as a volume
// file that cannot be opened does.
void requestVolume(unsigned disk, BOOL exeVolumes) {
    if (sfx.archiveFile) {
        _lclose(sfx.archiveFile);
        sfx.archiveFile = 0;
    }
    headerCorrupt();
}
