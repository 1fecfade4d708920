// The one include through which system code reaches the platform.
// On Windows these are the real Win32 headers; on the host build the same
// names are declared by platform/host/ and implemented over POSIX with a
// scripted desktop.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include "platform/host/win32_host.h"
#endif

// A wide string literal: UTF-16 on both sides (wchar_t on Windows, char16_t
// on the host).
#ifdef _WIN32
#define WSTR(s) L##s
#else
#define WSTR(s) u##s
#endif

#include <stddef.h>
#include <stdint.h>
#include <string.h>
