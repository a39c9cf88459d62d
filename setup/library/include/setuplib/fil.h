// Files and paths of the setup libraries: tests, path building, searches,
// directory creation and removal, deletion now or at the next restart, the
// "SystemRoot" forms of paths and a byte-pattern search in a file.
//
// Paths are ANSI texts. Routines that build a path write into the caller's
// buffer in place and take its size; a result that would not fit fails with
// ERROR_INSUFFICIENT_BUFFER and leaves the buffer as it was. Routines with an
// error out-parameter set it to 0 at the start and to the failing call's code
// on failure (and leave that code as the last error too); the others leave
// the last error.
//
// Deletions stay inside the machine: a NULL or empty path fails with
// ERROR_INVALID_PARAMETER, a drive's root with ERROR_ACCESS_DENIED, a path
// that leads out of the machine through a link with ERROR_ACCESS_DENIED; a
// link met inside a tree is removed itself, never followed.
#pragma once

#include "win32/types.h"

#include <cstddef>

// Path buffers of the setup libraries hold MAX_PATH characters and a NUL.
#define FIL_PATH_SIZE (MAX_PATH + 1)

// Results of FILFindInFile besides an offset.
#define FIL_FIND_CANNOT_OPEN (-1)
#define FIL_FIND_EMPTY_PATTERN (-2)
#define FIL_FIND_NOT_FOUND (-3)

BOOL FILExists(const char* path);  // wild cards allowed
BOOL FILIsFile(const char* path);
// A trailing backslash is ignored, except after a drive colon.
BOOL FILIsDirectory(const char* path);
// The low 32 bits of the file's size; 0 when absent.
DWORD FILGetSize(const char* path);
BOOL FILGetWriteTime(HANDLE file, DWORD* low, DWORD* high);
BOOL FILSetWriteTime(HANDLE file, DWORD low, DWORD high);
// Free bytes of the drive of the path (its first letter; NULL = the current
// drive); 0 on failure.
ULONGLONG FILGetFreeSpace(const char* path);

// Appends a component with exactly one backslash between (a drive prefix and
// leading ".\" of the component are skipped; an empty component or "." changes
// nothing).
BOOL FILAppendPath(char* path, std::size_t size, const char* component);
// The part after the last "\" or ":".
char* FILGetFileName(char* path);
const char* FILGetFileName(const char* path);
// The part after the last "." of the file name, or NULL.
char* FILGetExtension(char* path);
// Replaces the file name's extension (a leading "." of `ext` is skipped); a
// name without one gets "." and the extension.
BOOL FILSetExtension(char* path, std::size_t size, const char* ext);
// Cuts the last component; the backslash before it goes too unless it follows
// a drive colon or is the first character.
void FILGetDirectory(char* path);
// The path's directory, "\" and the name; only the name when the path has no
// backslash.
BOOL FILReplaceFileName(const char* path, const char* name, char* out, std::size_t outSize);
// A path containing "SystemRoot" (any case) becomes the Windows directory
// joined with what follows that word.
BOOL FILExpandSystemRoot(char* path, std::size_t size);
// A path that starts with the Windows directory gets that part replaced by
// "%SystemRoot%" (percent set) or "\SystemRoot".
BOOL FILMakeSystemRootPath(char* path, std::size_t size, BOOL percent);

// Copies the file; with a nonzero mask the target's attributes become (its
// attributes without the mask) plus the bits.
BOOL FILCopyWithAttributes(const char* source, const char* target, BOOL failIfExists, DWORD mask, DWORD bits);
// Creates every missing level of the path; TRUE when the directory exists
// afterwards. A failed walk leaves the levels it created.
BOOL FILCreateDirectory(const char* path, DWORD* error);
// TRUE when the directory holds no entry other than names beginning with "."
// (also when it cannot be listed); FALSE with ERROR_BAD_LENGTH when `size`
// cannot take the search pattern.
BOOL FILIsDirEmpty(const char* dir, std::size_t size, DWORD* error);
// Depth-first search below `dir` (a buffer of `size` bytes) for an entry of
// that name and kind; TRUE with the buffer holding the directory where it was
// found. A path that would not fit ends the search with ERROR_BAD_LENGTH.
// Links to folders are not entered.
BOOL FILFindInTree(char* dir, std::size_t size, const char* name, BOOL wantDirectory, DWORD* error);

// Deletes a file; with force read-only files too, and a file in use at the
// next restart (TRUE with error ERROR_ACCESS_DENIED).
BOOL FILDeleteFile(const char* path, BOOL force, DWORD* error);
// Moves the file out of the way at once (a "DEL" temporary name in its own
// directory) and deletes that at the next restart. A missing file is success.
BOOL FILDeleteAtRestart(const char* path, DWORD* error);
// Deletes a directory with everything below it. Force needs an error
// out-parameter. TRUE with error ERROR_ACCESS_DENIED when something is left
// for the next restart.
BOOL FILDeleteTree(const char* dir, BOOL force, DWORD* error);

// Searches the file from `start` for the pattern (all matches are found,
// overlapping ones included); the offset of the match's last byte, or one of
// the FIL_FIND_ results. `limit` (0 = none) ends the search once that many
// bytes were examined (checked between 1024-byte blocks). With a buffer, the
// file is read into it from the match's first byte, up to *size bytes, and
// *size becomes the count read.
LONGLONG FILFindInFile(const char* file, const char* pattern, LONGLONG start, BYTE* buffer, DWORD* size,
                       DWORD limit);
