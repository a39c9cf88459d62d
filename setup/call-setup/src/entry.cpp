// DialPlanRun and what it checks before the dialog opens: the request's
// size, the single instance, the installed product, ORBSET's version.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "callsetup/dialplan.h"
#include "pairs/pairs.h"
#include "setuplib/inst.h"
#include "setuplib/swr.h"
#include "ui/resources.h"
#include "win32/error.h"
#include "ui/windows.h"
#include "win32/module.h"
#include "win32/sysinfo.h"
#include "win32/version.h"

namespace {

constexpr PairEntry kTexts[] = {
#define CS_TEXT(id, text) {id, text},
#include "callsetup/cs_texts.h"
#undef CS_TEXT
    {14001, "DM support"},
    {14002, "<not configured>"},
    {14003, "ISDN RAS support"},
    {14004, "DM RAS support"},
    {14005, "BRI"},
    {14006, "PRI"},
    {14007, "Serial Driver"},
    {14008, "Modems"},
    {14011, "Speech "},
    {14012, "3Khz "},
    {14013, "64k "},
    {14014, "56k "},
    {14015,
     "Some RAS Support configuration elements have been lost\ndue probably to a previous add/remove operation in WAN "
     "Setup utility\n(see: ?????????" ").\n\nYou should revalidate each Corvane RAS Support Adapter properties\nin tab "
     "'Adapters' of 'Network' icon in control panel - restart the computer afterwards."},
    {14017, "Stopping the call manager"},
    {14018, "Starting the call manager"},
    {15044, "Software not completly installed!\rWindows NT registry error."},
    {15045, "The version %d.%d of ORBSET.CPL is invalid.\nPlease update this file with the version %d.%d or higher."},
    // The check refuses every version below 4.0, 3.51 included.
    {15062, "Windows NT version %d.%02d\rVersion 4.0 or higher required."},
    {15063, "Error: %s\rCard: %d\rUnable to save stack %s."},
    PairTableEnd(),
};

INST_HANDLE g_instance = nullptr;
VERSION_INFO_REC g_version{};
constexpr DWORD kHeldElsewhere = 1446;  // another process runs the Call Setup
constexpr DWORD kNotInstalled = 10;     // the product is not installed

}  // namespace

const char* CSString(DWORD id) {
  const char* text = FindPair(id, kTexts)->name;
  return text ? text : "";
}

int CSMessage(HWND owner, DWORD textId, DWORD style, ...) {
  char text[2048];
  va_list args;
  va_start(args, style);
  std::vsnprintf(text, sizeof text, CSString(textId), args);
  va_end(args);
  return CSShowMessage(owner, CSString(14000), text, style);
}

BOOL CSCheckWindowsVersion(HWND owner, DWORD major, DWORD minor) {
  if (major >= 4) return TRUE;
  CSMessage(owner, 15062, MB_OK | MB_ICONINFORMATION, static_cast<int>(major), static_cast<int>(minor));
  return FALSE;
}

BOOL CSReadVersions() {
  char own[MAX_PATH] = {};
  const HINSTANCE self = orb::rc::InstanceOf(reinterpret_cast<const void*>(&CSReadVersions));
  GetModuleFileNameA(reinterpret_cast<HMODULE>(self), own, sizeof own);
  std::memset(&g_version, 0, sizeof g_version);
  VERReadFileInfo(own, &g_version);
  SWR_RECORD core{};
  std::snprintf(core.maker, sizeof core.maker, "Corvane");
  std::snprintf(core.product, sizeof core.product, "OrbCORE");
  DWORD error = 0;
  if (!SWRReadRegistration(&core, &error)) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL CSOpenInstance() {
  if (g_instance != nullptr) {
    // A Call Setup of this process is open: it comes to the front.
    INSTActivateOther(g_instance, TRUE, TRUE, 0);
    return FALSE;
  }
  INST_HANDLE h = INSTOpen("DIALPLAN");
  if (h != nullptr && INSTActivateOther(h, TRUE, TRUE, 0)) {
    INSTClose(h);
    SetLastError(kHeldElsewhere);
    return FALSE;
  }
  if (!CSReadVersions()) {
    CSMessage(nullptr, 15044, MB_OK | MB_ICONSTOP);
    if (h != nullptr) INSTClose(h);
    SetLastError(kNotInstalled);
    return FALSE;
  }
  // Without the registry the dialog runs unguarded; a placeholder marks it open.
  g_instance = h != nullptr ? h : reinterpret_cast<INST_HANDLE>(&g_version);
  return TRUE;
}

void CSCloseInstance() {
  if (g_instance != nullptr && g_instance != reinterpret_cast<INST_HANDLE>(&g_version)) INSTClose(g_instance);
  g_instance = nullptr;
}

// The instance registry entry held while the dialog runs (null: none).
INST_HANDLE CSInstance() {
  return g_instance == reinterpret_cast<INST_HANDLE>(&g_version) ? nullptr : g_instance;
}

extern "C" {

BOOL DialPlanRun(CALLSETUPINFO* info) {
  if (info == nullptr || info->Size != CALLSETUPINFO_SIZE) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // What the library's attach checks on Windows: the system's version.
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version) && !CSCheckWindowsVersion(CSOwnerOf(info), version.dwMajorVersion, version.dwMinorVersion)) {
    SetLastError(ERROR_DLL_INIT_FAILED);
    return FALSE;
  }
  if (!CSOpenInstance()) return FALSE;
  CS_DATA* d = CSData();
  if (!CSLoadAdapters(CSOwnerOf(info), &d->Adapters)) {
    CSCloseInstance();
    SetLastError(ERROR_DLL_INIT_FAILED);
    return FALSE;
  }
  CSLoadCallManager(&d->CallMgr, &d->Adapters);
  CSLoadComPorts(&d->Com, &d->Adapters);
  CSLoadRasService(&d->Ras[CS_RAS_ISDN], CS_RAS_ISDN, &d->Adapters);
  CSLoadRasService(&d->Ras[CS_RAS_DM], CS_RAS_DM, &d->Adapters);
  const BOOL saved = CSRunDialog(info);
  CSFreeRasService(&d->Ras[CS_RAS_ISDN]);
  CSFreeRasService(&d->Ras[CS_RAS_DM]);
  CSFreeAdapters(&d->Adapters);
  std::memset(d, 0, sizeof *d);
  CSCloseInstance();
  SetLastError(ERROR_SUCCESS);
  return saved;
}

DWORD DialPlanGetVersion() {
  CSReadVersions();
  return g_version.fixed.dwFileVersionMS;
}

}  // extern "C"
