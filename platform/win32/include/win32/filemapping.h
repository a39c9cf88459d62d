// File mappings backed by the paging file. Named ones are shared by every
// process of the emulated machine (same machine root) and live while some
// process holds a handle or a view of them; a process that ends, crashed or
// not, gives up its holds. Names share the table of named events, mutexes and
// semaphores: a name taken by another kind of object fails with
// ERROR_INVALID_HANDLE.
#pragma once

#include "win32/sync.h"
#include "win32/types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487u
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132u
#endif

extern "C" {

// Only the paging file (INVALID_HANDLE_VALUE) backs mappings here; another
// file handle fails with ERROR_NOT_SUPPORTED. Opening an existing name
// returns a handle to it with the last error ERROR_ALREADY_EXISTS (its size
// stays the one it was created with); a new one has the last error 0 and is
// zero-filled.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
// Offsets are multiples of 64 KiB; 0 bytes maps the rest of the mapping.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);

}  // extern "C"

#define CreateFileMapping CreateFileMappingA
#define OpenFileMapping OpenFileMappingA
