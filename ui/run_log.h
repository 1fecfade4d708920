// The log a deployment tool asks for with -log FILE: UTF-8 lines with a
// timestamp, appended as the run goes, so that a run that is killed leaves
// its log up to its last step.
#pragma once

#include "platform/win32api.h"

// Opens (or makes) the file in logPath for appending into logFile; null
// when it cannot.
void openLog();
// One line: the time, `label` (ASCII) and `text`, when there is a log.
void logText(const char* label, const WCHAR* text);
void closeLog();
