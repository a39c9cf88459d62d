// The library's entry: on process attach the module handle is kept for
// every template and text, and the common controls are initialised.
#pragma once

#include "ui/windows.h"

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

BOOL PRFLibraryEntry(HINSTANCE instance, DWORD reason);
