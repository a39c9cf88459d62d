#include "app/dialogs.h"

#include <cstdio>
#include <cstdlib>

#include "analyzerres/resource.h"
#include "views/help.h"
#include "gt4client/cards.h"
#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {

namespace {
constexpr int kIcon = IDC_HOST_ICON, kPlatform = IDC_HOST_SYSTEM, kVersion = IDC_HOST_VERSION, kAdapter = IDC_HOST_ADAPTER, kComputer = IDC_HOST_COMPUTER;
constexpr int kGo = IDC_GO_TO_GO, kNumber = IDC_GO_TO_NUMBER, kRows = IDC_GO_TO_ROW, kFrames = IDC_GO_TO_FRAME, kLabel = IDC_GO_TO_STATUS, kHelp = IDC_GO_TO_HELP;
}  // namespace

HostInfoDialog::HostInfoDialog(HWND parent, const logfile::HostInfo* info, DWORD boardType)
    : UiDialog(parent, IDD_HOST_INFO, GetResourceInstance()), info_(info), boardType_(boardType) {}

UINT HostInfoDialog::PlatformTextId(const logfile::HostInfo& info) {
  if (info.versionValid != 1) return IDS_SYSTEM_UNKNOWN;
  switch (info.platformId) {
    case 0: return IDS_SYSTEM_WIN32S;
    case 1: return IDS_SYSTEM_WIN9X;
    case 2: return IDS_SYSTEM_NT;
    default: return IDS_SYSTEM_OTHER;
  }
}

void HostInfoDialog::VersionText(const logfile::HostInfo& info, char* out, int size) {
  DWORD build = info.platformId == 2 ? info.buildNumber : (info.buildNumber & 0xFFFF);
  std::snprintf(out, static_cast<size_t>(size), "%u.%02u.%u", static_cast<unsigned>(info.majorVersion),
                static_cast<unsigned>(info.minorVersion), static_cast<unsigned>(build));
}

void HostInfoDialog::OnInitDialog() {
  UiDialog::OnInitDialog();
  if (HICON icon = LoadIconRes(IDI_GT4SCOPE, 32, GetModuleInstance()))
    SendDlgItemMessageA(hwnd_, kIcon, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  if (!info_) return;
  char name[17] = "";
  std::snprintf(name, sizeof name, "%.16s", info_->computerName);
  SetDlgItemTextA(hwnd_, kComputer, name);
  if (info_->versionValid == 1) {
    char version[48];
    VersionText(*info_, version, sizeof version);
    SetDlgItemTextA(hwnd_, kVersion, version);
  }
  char text[256] = "";
  LoadText(PlatformTextId(*info_), text, sizeof text);
  SetDlgItemTextA(hwnd_, kPlatform, text);
  if (boardType_) {
    LoadText(AdapterTypeTextId(static_cast<int>(boardType_)), text, sizeof text);
    SetDlgItemTextA(hwnd_, kAdapter, text);
  }
}

GoToDialog::GoToDialog(HWND parent) : UiDialog(parent, IDD_GO_TO, GetResourceInstance()) {}

UINT& GoToDialog::Remembered() {
  static UINT choice = kRows;
  return choice;
}

void GoToDialog::ShowLabel() {
  char text[256] = "";
  LoadText(IsDlgButtonChecked(hwnd_, kRows) == BST_CHECKED ? IDS_LIMIT_REPLACES_OLDEST : IDS_LIMIT_KEEPS_FIRST, text,
           sizeof text);
  SetDlgItemTextA(hwnd_, kLabel, text);
}

void GoToDialog::OnInitDialog() {
  UiDialog::OnInitDialog();
  CheckRadioButton(hwnd_, kRows, kFrames, static_cast<int>(Remembered()));
  ShowLabel();
}

LRESULT GoToDialog::OnCommand(UINT id, HWND control, WORD notification) {
  switch (LOWORD(id)) {
    case kRows:
    case kFrames:
      ShowLabel();
      return 1;
    case kGo: {
      char text[32] = "";
      GetDlgItemTextA(hwnd_, kNumber, text, sizeof text);
      char* end = nullptr;
      unsigned long number = std::strtoul(text, &end, 10);
      if (end == text) number = 0;
      WORD mode = IsDlgButtonChecked(hwnd_, kRows) == BST_CHECKED ? kGoToRow : kGoToFrame;
      SendMessageA(parent_, WM_GOTO_REQUEST, mode, static_cast<LPARAM>(number));
      return 1;
    }
    case kHelp:
      ShowHelpContext(hwnd_, 136);
      return 1;
    default:
      return UiDialog::OnCommand(id, control, notification);
  }
}

void GoToDialog::OnDestroy() {
  Remembered() = IsDlgButtonChecked(hwnd_, kRows) == BST_CHECKED ? kRows : kFrames;
  PostMessageA(parent_, WM_GOTO_REQUEST, kGoToClosed, 0);
  UiDialog::OnDestroy();
}

}  // namespace orb::analyzer
