// The adapter selection dialog and the about dialog.
#include "monitor/dialogs.h"

#include <cstdio>
#include <cstring>

#include "monitor/resource.h"
#include "uikit/util.h"
#include "win32/module.h"

#ifndef ICON_BIG
#define ICON_BIG 1
#endif

namespace {

void SetSubItemText(HWND list, int item, int sub, const char* text) {
  LVITEMA it{};
  it.iSubItem = sub;
  it.pszText = const_cast<char*>(text);
  SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

}  // namespace

// ---- adapter dialog ----------------------------------------------------------------

AdapterDialog::AdapterDialog(HWND parent, WORD* selection, int promptId)
    : UiDialog(parent, IDD_MON_SELECT_ADAPTER, GetResourceInstance()), selection_(selection), promptId_(promptId) {
  images_ = ImageList_LoadBitmap(GetResourceInstance(), MAKEINTRESOURCEA(IDB_MON_ADAPTERS), 16, 0, RGB(0xFF, 0x00, 0xFF));
}

AdapterDialog::~AdapterDialog() {
  delete list_;
  list_ = nullptr;
  if (images_) ImageList_Destroy(images_);
}

void AdapterDialog::OnInitDialog() {
  UiDialog::OnInitDialog();
  HWND item = GetDlgItem(hwnd_, IDC_MON_ADAPTER_LIST);
  if (!item) return;
  list_ = new UiListView(hwnd_, IDC_MON_ADAPTER_LIST, nullptr);
  list_->AttachTo(item);
  if (!list_->HasWindow()) return;
  if (promptId_ >= 0) {
    char text[257];
    LoadText(static_cast<UINT>(promptId_), text, sizeof text);
    SetDlgItemTextA(hwnd_, IDC_MON_ADAPTER_PROMPT, text);
  }
  struct Column {
    UINT textId;
    int width;
    int format;
  };
  const Column columns[4] = {
      {IDS_MON_COLUMN_NAME, 120, LVCFMT_LEFT},
      {IDS_MON_COLUMN_INDEX, 40, LVCFMT_RIGHT},
      {IDS_MON_COLUMN_DEVICE_ID, 75, LVCFMT_RIGHT},
      {IDS_MON_COLUMN_SERIAL, 75, LVCFMT_RIGHT}};
  HWND list = list_->Handle();
  for (int i = 0; i < 4; ++i) {
    char text[64];
    LoadText(columns[i].textId, text, sizeof text);
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    c.fmt = columns[i].format;
    c.cx = columns[i].width;
    c.pszText = text;
    c.iSubItem = i;
    SendMessageA(list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&c));
  }
  if (images_) ListView_SetImageList(list, images_, LVSIL_SMALL);
  CardEntry* t = CardTable();
  WORD preselected = selection_ ? *selection_ : 0xFFFF;
  int row = 0;
  for (WORD i = 0; i < kUserSlots; ++i) {
    const CardEntry& e = t[i];
    if (!e.Selectable()) continue;
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE | LVIF_STATE;
    it.iItem = row;
    it.pszText = e.Name ? e.Name : const_cast<char*>("");
    it.lParam = i;
    if (i == preselected) {
      it.iImage = 2;
      it.state = it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    } else {
      it.iImage = e.Type == -1 ? 1 : 0;
    }
    int at = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    char text[32];
    std::snprintf(text, sizeof text, "#%u", static_cast<unsigned>(i));
    SetSubItemText(list, at, 1, text);
    if (e.Type != -1) {
      std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(e.Type)));
      SetSubItemText(list, at, 2, text);
    }
    if (e.Serial) {
      std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(e.Serial));
      SetSubItemText(list, at, 3, text);
    }
    ++row;
  }
}

int AdapterDialog::Validate() {
  if (selection_ && list_ && list_->HasWindow()) {
    int sel = ListView_GetNextItem(list_->Handle(), -1, LVNI_SELECTED);
    if (sel >= 0) {
      LVITEMA it{};
      it.mask = LVIF_PARAM;
      it.iItem = sel;
      if (SendMessageA(list_->Handle(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)))
        *selection_ = static_cast<WORD>(it.lParam);
    }
  }
  return 1;
}

LRESULT AdapterDialog::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    if (h && h->idFrom == IDC_MON_ADAPTER_LIST && h->code == static_cast<UINT>(NM_DBLCLK)) {
      PostMessageA(hwnd_, WM_COMMAND, IDOK, 0);
      return 0;
    }
  }
  return UiDialog::DefaultProc(msg, wp, lp);
}

// ---- about dialog ------------------------------------------------------------------

AboutDialog::AboutDialog(HWND parent, int adapterIndex)
    : UiDialog(parent, IDD_MON_ABOUT, GetResourceInstance()), adapterIndex_(adapterIndex) {
  if (!ReadFileVersion(GetModuleInstance(), &major_, &minor_)) major_ = minor_ = 0;
}

AboutDialog::AboutDialog(HWND parent, int adapterIndex, int major, int minor)
    : UiDialog(parent, IDD_MON_ABOUT, GetResourceInstance()), adapterIndex_(adapterIndex), major_(major), minor_(minor) {}

void AboutDialog::OnInitDialog() {
  UiDialog::OnInitDialog();
  char caption[256] = "", other[MAX_PATH] = "", title[600];
  GetWindowTextA(hwnd_, caption, sizeof caption);
  if (parent_) {
    GetWindowTextA(parent_, other, sizeof other);
  } else {
    GetModuleFileNameA(nullptr, other, sizeof other);
  }
  std::snprintf(title, sizeof title, "%s %s", caption, other);
  SetWindowTextA(hwnd_, title);
  if (parent_) {
    auto icon = reinterpret_cast<HICON>(SendMessageA(parent_, WM_GETICON, ICON_BIG, 0));
    if (icon) SendDlgItemMessageA(hwnd_, IDC_MON_ABOUT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  }
  // The version resource's strings are set as they stand, never formatted.
  VersionInfo info(GetModuleInstance());
  char* value = nullptr;
  if (info.GetString("OriginalFileName", &value)) SetDlgItemTextA(hwnd_, IDC_MON_ABOUT_FILE, value);
  if (info.GetString("FileDescription", &value)) SetDlgItemTextA(hwnd_, IDC_MON_ABOUT_DESCRIPTION, value);
  char version[64];
  std::snprintf(version, sizeof version, "v%u.%02u.%u", static_cast<unsigned>(major_),
                static_cast<unsigned>(minor_), 1200u);
  SetDlgItemTextA(hwnd_, IDC_MON_ABOUT_VERSION, version);
  if (info.GetString("LegalCopyright", &value)) {
    // After a fixed prefix: a word, the sign and a blank.
    const char* sign = std::strchr(value, '\xA9');
    SetDlgItemTextA(hwnd_, IDC_MON_ABOUT_COPYRIGHT, sign && sign[1] == ' ' ? sign + 2 : value);
  }
  if (adapterIndex_ < 0 || adapterIndex_ >= kUserSlots) {
    for (int id : {IDC_MON_ABOUT_ADAPTER_GROUP, IDC_MON_ABOUT_NAME_LABEL, IDC_MON_ABOUT_ADAPTER_NAME,
                   IDC_MON_ABOUT_TYPE_LABEL, IDC_MON_ABOUT_ADAPTER_TYPE}) ShowWindow(GetDlgItem(hwnd_, id), SW_HIDE);
    return;
  }
  const CardEntry& e = CardTable()[adapterIndex_];
  SetDlgItemTextA(hwnd_, IDC_MON_ABOUT_ADAPTER_NAME, e.Name ? e.Name : "");
  char type[32];
  std::snprintf(type, sizeof type, "%08lXh", static_cast<unsigned long>(static_cast<DWORD>(e.Type)));
  SetDlgItemTextA(hwnd_, IDC_MON_ABOUT_ADAPTER_TYPE, type);
}
