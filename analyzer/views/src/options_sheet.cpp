#include "views/options_sheet.h"

#include <cstdlib>
#include <string>

#include "analyzerres/resource.h"
#include "views/help.h"
#include "engine/ui_requests.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {

namespace {
constexpr int kNoLimit = IDC_BUFFER_NO_LIMIT, kKeepFirst = IDC_BUFFER_KEEP_FIRST, kDropOldest = IDC_BUFFER_DROP_OLDEST;
constexpr int kSizeLabel = IDC_BUFFER_SIZE_LABEL, kSize = IDC_BUFFER_SIZE, kSizeUnit = IDC_BUFFER_SIZE_UNIT, kDefaults = IDC_BUFFER_DEFAULTS;
}  // namespace

BufferPage::BufferPage(UiPropertySheet* sheet, DWORD mode, DWORD size)
    : UiPropertyPage(sheet, IDD_BUFFER, GetResourceInstance()), mode_(mode), size_(size) {
  record_.dwFlags |= PSP_HASHELP;  // the sheet's Help button asks the page
}

void BufferPage::EnableSize(bool on) {
  for (int id : {kSizeLabel, kSize, kSizeUnit}) EnableWindow(GetDlgItem(hwnd_, id), on);
}

void BufferPage::Show(DWORD mode, DWORD size) {
  SetDlgItemInt(hwnd_, kSize, size, FALSE);
  int radio = mode == 1 ? kNoLimit : mode == 2 ? kKeepFirst : kDropOldest;
  CheckRadioButton(hwnd_, kNoLimit, kDropOldest, radio);
  EnableSize(mode != 1);
}

void BufferPage::OnInitDialog() {
  UiPropertyPage::OnInitDialog();
  SendDlgItemMessageA(hwnd_, kSize, EM_LIMITTEXT, 4, 0);
  Show(mode_, size_);
}

LRESULT BufferPage::OnCommand(UINT id, HWND control, WORD notification) {
  switch (LOWORD(id)) {
    case kNoLimit:
      EnableSize(false);
      return 1;
    case kKeepFirst:
    case kDropOldest:
      EnableSize(true);
      return 1;
    case kDefaults:
      Show(3, 300);
      return 1;
    default:
      return UiPropertyPage::OnCommand(id, control, notification);
  }
}

int BufferPage::OnApply(NMHDR*) {
  char text[16] = "";
  GetDlgItemTextA(hwnd_, kSize, text, sizeof text);
  char* end = nullptr;
  unsigned long size = std::strtoul(text, &end, 10);
  if (end == text) size = 0;
  if (size == 0) {
    ShowError(hwnd_, IDS_INVALID_VALUE, text);
    if (sheet_) sheet_->SetCurrentPage(index_, GetDlgItem(hwnd_, kSize));
    SetFocus(GetDlgItem(hwnd_, kSize));
    return PSNRET_INVALID_NOCHANGEPAGE;
  }
  BYTE mode = IsDlgButtonChecked(hwnd_, kNoLimit) == BST_CHECKED    ? 1
              : IsDlgButtonChecked(hwnd_, kKeepFirst) == BST_CHECKED ? 2
                                                                       : 3;
  RequestBufferMode(mode, static_cast<DWORD>(size));
  return PSNRET_NOERROR;
}

void BufferPage::OnHelp(NMHDR*) { ShowHelpContext(hwnd_, 118); }

int OptionsSheet::OnHelp(HELPINFO* info) { return ShowControlHelp(hwnd_, info, 117) ? 1 : 0; }

int OptionsSheet::OnContextMenu(HWND window, UINT, WORD) {
  ShowContextMenuHelp(window, kOptionsSheetHelp);
  return 1;
}

OptionsSheet::OptionsSheet(HWND parent, DWORD pageMask, DWORD bufferMode, DWORD bufferSize)
    : UiPropertySheet(parent, LoadedText(IDS_OPTIONS).c_str(), GetResourceInstance()) {
  SetHeaderFlags(PSH_HASHELP, PSH_PROPTITLE);
  UseFirstVersionRecords();
  if (pageMask & 1) buffer_ = new BufferPage(this, bufferMode, bufferSize);  // the page joins the sheet, which owns it
}

}  // namespace orb::analyzer
