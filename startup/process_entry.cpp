// The stub's own process entry: no C runtime start-up code is linked.
#include "startup/startup.h"

extern "C" void WINAPI sfxProcessEntry() {
    WCHAR* tail = findCommandTail(GetCommandLineW());
    ExitProcess((UINT)sfxStartup(GetModuleHandleW(NULL), tail));
}
