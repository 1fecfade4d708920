// Moves between the volumes of a spanned archive.
#pragma once

#include "startup/sfx_state.h"

// Closes archiveFile, makes sure disk `disk` is in the drive and opens its
// volume file (".EXE" or ".ZIP" by `exeVolumes`) at offset 0.
void requestVolume(unsigned disk, BOOL exeVolumes);
