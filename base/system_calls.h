// Small helpers over platform calls that several subsystems make.
#pragma once

#include "base/sfx_state.h"

// Opens a file of the package (itself, or a volume) for reading by its
// wide name; HFILE_ERROR when it cannot be opened.
HFILE openForReading(const WCHAR* path, DWORD share);
// What seekFile gives when the move fails: no file reaches this position.
inline constexpr uint64_t SEEK_FAILED = ~(uint64_t)0;
// Moves `file` to `offset` bytes from `origin` (FILE_BEGIN, FILE_CURRENT,
// FILE_END) in 64 bits and returns the new position, or SEEK_FAILED.
uint64_t seekFile(HFILE file, uint64_t offset, DWORD origin);
// A function of a system library the process has loaded already (kernel32,
// advapi32), looked up because older systems lack it; null when absent.
FARPROC systemFunction(const WCHAR* module, const char* name);
extern const WCHAR kKernelLibrary[];
// The full path of a file in the system folder into `path` (PATH_BUFFER
// units); false when it does not fit.
bool systemFilePath(WCHAR* path, const WCHAR* name);
extern const WCHAR kAdvapiLibrary[];
// A system library by its full path in the system folder: a library of the
// same name beside the package is never the one loaded, and its own imports
// are looked for from the system folder as well. Null when absent.
HMODULE loadSystemLibrary(const WCHAR* name);
