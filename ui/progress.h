// What the unzipping engine tells the user while it works: the file it is
// unzipping and how far the run has come. The engine knows no window; the
// main dialog shows these on its status line or its meter.
#pragma once

#include <stdint.h>

#include "platform/win32api.h"

// The entry named by sfx.outputPath is being unzipped.
void showUnzipping();
// The run has done `percent` of its bytes: the meter moves (while shown) and
// the dialog repaints at once.
void showProgress(uint16_t percent);
// "Unzipping <name>" for sfx.outputPath, cut to fit `size`. The name part
// comes from a stored name of at most 200 bytes, so UNZIPPING_TEXT_BUFFER
// holds it whole.
enum : unsigned { UNZIPPING_TEXT_BUFFER = 264 };
void unzippingText(WCHAR* buffer, unsigned size);
