// The library's state: one instance per process, zero when it is loaded.
#pragma once

#include "setuplib/inst.h"
#include "setuplib/swr.h"
#include "win32/types.h"

namespace orbset {

struct LibraryState {
  BOOL installOk = FALSE;
  BOOL workingLoaded = FALSE;
  BOOL interfaceLoaded = FALSE;
  DWORD setupFlags = 0;
  DWORD windowsMajor = 0;
  char netClass[40] = {};
  VERSION_INFO_REC ownVersion{};
  VERSION_INFO_REC coreVersion{};
  SWR_RECORD registration{};
  char installDirectory[261] = {};
  char driversDirectory[261] = {};
  BOOL serialDriver = FALSE;
  BOOL trunkProgram = FALSE;
  BOOL capiDriver = FALSE;
  INST_HANDLE instance = nullptr;
};

LibraryState& State();

}  // namespace orbset
