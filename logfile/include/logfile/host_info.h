// The description of the computer a capture was made on: its name and the
// version of its operating system.
//
// The engine keeps the local record, the one loaded from a replayed log, and
// the one in use. References are shared: a reader on another thread takes
// its own with AcquireHostInfo, so a replaced record is never freed under it.
#pragma once

#include <memory>

#include "win32/types.h"

namespace orb::logfile {

#pragma pack(push, 1)
struct HostInfo {
  DWORD size;             // 37
  char computerName[16];  // NUL-terminated, at most 15 characters
  BYTE versionValid;      // 1 when the four version fields hold values
  DWORD majorVersion;
  DWORD minorVersion;
  DWORD buildNumber;
  DWORD platformId;
};
#pragma pack(pop)
static_assert(sizeof(HostInfo) == 37);

constexpr DWORD kHostInfoSize = sizeof(HostInfo);

using HostInfoRef = std::shared_ptr<HostInfo>;

// A zeroed record with its size set; null (engine error 2) without memory.
HostInfoRef NewHostInfo();

// Clears the engine error and builds the local record from the machine's
// name and system version. 0 (engine error 2) without memory.
BOOL BuildLocalHostInfo();
// The log reader's hand-over.
void SetLoadedHostInfo(HostInfoRef record);
// The record in use, or null.
HostInfo* GetHostInfo();
HostInfoRef AcquireHostInfo();
// Bit 0: drop the loaded record and use the local one; clear: use the loaded
// one. Posts EVT_HOST_INFO_SELECTED (mode, record in use).
void SelectHostInfo(DWORD mode);
// Forgets all three (the engine's end).
void ResetHostInfo();

}  // namespace orb::logfile
