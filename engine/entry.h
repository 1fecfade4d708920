// Extraction of one entry, from its local header to the next record.
#pragma once

#include "base/sfx_state.h"

void extractEntry();
bool decideOverwrite();
void extractData();
void setEntryTimes();
