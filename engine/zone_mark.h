// The Mark of the Web: a package downloaded from the internet carries the
// zone it came from in its Zone.Identifier stream; every file it makes gets
// the same stream, so that Windows' protections see those files as
// downloaded too. Silent wherever streams cannot be read or written.
#pragma once

#include "base/sfx_state.h"

// Reads the package's own mark, or notes that it has none.
void readZoneMark();
// Gives the file at widePath the package's mark, when it has one.
void copyZoneMark();
