// The stub's own process entry: no C runtime start-up code is linked.
#include "startup/startup.h"

extern "C" void WINAPI sfxProcessEntry() {
    char* tail = findCommandTail(GetCommandLineA());
    ExitProcess((UINT)sfxStartup(GetModuleHandleA(NULL), tail));
}
