// The message library itself: no code besides its entry point.
#include "win32/types.h"

extern "C" BOOL DllMain(HMODULE, DWORD, void*) { return TRUE; }
