// Small helpers the programs share: the module's version strings, bounded
// string copies, escapes, paths, text wrapping, time splitting, system error
// texts and character filters for edit controls.
#pragma once

#include "ui/windows.h"

// The string table of a module's version resource.
class VersionInfo {
 public:
  explicit VersionInfo(HINSTANCE module);
  ~VersionInfo();
  VersionInfo(const VersionInfo&) = delete;
  VersionInfo& operator=(const VersionInfo&) = delete;

  // 1 with *value pointing into the version data, else 0.
  int GetString(const char* name, char** value);

 private:
  void* data_ = nullptr;
  char prefix_[128] = {};  // "\StringFileInfo\llllcccc\" and room for a value name
  DWORD prefixLength_ = 0;
};

// A heap copy (malloc) of length characters (-1: all), null for null.
char* DupString(const char* text, int length);
// Copies min(length, size - 1) characters and terminates; null gives "".
void CopyBounded(const char* source, int length, char* target, int size);
// Copies up to the terminator or max characters, without terminator.
int CopyUntil(const char* text, char* target, int max);
int CountChar(const void* block, int byte, int length);
// C-style escapes to bytes; writes at most max characters, no terminator.
int Unescape(const char* text, char* target, int max);
// Bytes to printable text with \digit and \xhh escapes; always terminated.
int Escape(char* target, int size, const BYTE* source, int length);

int DirectoryExists(const char* path);
int FileExists(const char* path);
// target holds MAX_PATH characters.
int JoinPath(char* target, const char* directory, const char* name);
// directory and name hold 256 characters each.
int SplitPath(const char* path, char* directory, char* name);
int WrapText(char* text, int capacity, int width, int length);
void SplitSeconds(DWORD* seconds, DWORD* minutes, DWORD* hours);
int GetSystemErrorText(DWORD code, char* target, int size);

// Returns nonzero to accept the character.
using CharFilterProc = int (*)(HWND edit, UINT character, void* user);
// Subclasses an edit (for a combo box, its edit child) so that characters
// the callback refuses are dropped with a beep. Returns the edit.
HWND InstallCharFilter(HWND window, CharFilterProc filter, void* user);
int FileNameCharFilter(HWND edit, UINT character, void* user = nullptr);
