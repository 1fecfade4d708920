#include "ui/run_log.h"

#include "base/sfx_state.h"
#include "base/text.h"

enum : unsigned {
    LOG_BYTES_BUFFER = 3 * LOG_LINE_BUFFER,  // UTF-8 takes up to three bytes a unit
    LOG_APPEND_DATA = 0x0004,                // FILE_APPEND_DATA: every write goes to the end
    LOG_LABEL_ROOM = 64,                     // the time and the longest label
};

void openLog() {
    HANDLE file = CreateFileW(sfx.logPath, LOG_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) sfx.logFile = file;
}

void logText(const char* label, const WCHAR* text) {
    if (!sfx.logFile) return;
    WCHAR line[LOG_LINE_BUFFER];
    SYSTEMTIME now;
    GetLocalTime(&now);
    textFormat(line, LOG_LABEL_ROOM, WSTR("%04d-%02d-%02d %02d:%02d:%02d "), now.wYear, now.wMonth, now.wDay,
               now.wHour, now.wMinute, now.wSecond);
    WCHAR* p = line + textLength(line);
    while (*label) *p++ = (unsigned char)*label++;
    *p = 0;
    textAppend(line, LOG_LINE_BUFFER - 2, text);
    // One event, one line: the line breaks (and tabs) of a message become
    // blanks.
    for (p = line; *p; ++p)
        if (*p < ' ') *p = ' ';
    *p++ = '\r';
    *p++ = '\n';
    char bytes[LOG_BYTES_BUFFER];
    int length = WideCharToMultiByte(CP_UTF8, 0, line, (int)(p - line), bytes, LOG_BYTES_BUFFER, NULL, NULL);
    if (length > 0) _lwrite((HFILE)(intptr_t)sfx.logFile, bytes, (UINT)length);
}

void closeLog() {
    if (sfx.logFile) CloseHandle(sfx.logFile);
    sfx.logFile = NULL;
}
