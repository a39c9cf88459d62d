#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/fwdialogs.h"
#include "bytes/text_case.h"
#include "config/cards.h"
#include "firmware/fwm.h"
#include "res/resource.h"
#include "ui/commdlg.h"

namespace {

#define FWI_HELP_FILE "ORBSET.HLP"

FW_INSTALL* InstallOf(HWND dialog) {
  DLG_RECORD* r = DLGRecordOf(dialog);
  return r ? reinterpret_cast<FW_INSTALL*>(r->userParam) : nullptr;
}

void CardCaption(HWND dialog, DWORD id, DWORD card) {
  char pattern[256] = "";
  char text[300];
  DLGLoadString(id, pattern, sizeof pattern);
  std::snprintf(text, sizeof text, pattern, static_cast<int>(card));
  SetWindowTextA(dialog, text);
}

// ---- source: the medium or a chosen file

INT_PTR OnSourceInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  auto* install = reinterpret_cast<FW_INSTALL*>(lp);
  DWORD old = DLGEnableHandlers(dialog, 0);
  CardCaption(dialog, install->Installing ? 14068 : 14060, install->Slot.Card.Slot);
  const CFG_CARD_TYPE* type = install->Slot.TypeIndex ? CFGCardType(install->Slot.TypeIndex) : nullptr;
  SetDlgItemTextA(dialog, IDC_SOURCE_MODEL, type ? type->Desc.ModelName : "");
  std::string names;
  for (const auto& name : install->Candidate) {
    if (!name[0]) continue;
    if (!names.empty()) names += "\n";
    names += name;
  }
  SetDlgItemTextA(dialog, IDC_SOURCE_CANDIDATES, names.c_str());
  HWND edit = GetDlgItem(dialog, IDC_SOURCE_DIRECTORY);
  SendMessageA(edit, EM_LIMITTEXT, CFG_PATH, 0);
  SetWindowTextA(edit, install->SourceDirectory);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  DLGEnableHandlers(dialog, old);
  SetFocus(edit);
  return FALSE;
}

INT_PTR OnSourceOk(HWND dialog, UINT, LPARAM, LPARAM, DWORD) {
  char text[CFG_PATH + 1] = "";
  GetDlgItemTextA(dialog, IDC_SOURCE_DIRECTORY, text, sizeof text);
  if (FWIAcceptSource(InstallOf(dialog), text)) {
    EndDialog(dialog, 1);
  } else {
    MessageBeep(0);
    SetFocus(GetDlgItem(dialog, IDC_SOURCE_DIRECTORY));
  }
  return 1;
}

INT_PTR OnSourceBrowse(HWND dialog, UINT, LPARAM, LPARAM, DWORD) {
  FW_INSTALL* install = InstallOf(dialog);
  char firmwares[64] = "", all[64] = "", title[128] = "";
  DLGLoadString(14063, firmwares, sizeof firmwares);
  DLGLoadString(14064, all, sizeof all);
  DLGLoadString(14065, title, sizeof title);
  // Pairs of description and patterns, each ended by a NUL, the list by two.
  std::string filter = std::string(firmwares) + '\0' + "*.BIN;*.~IN;*.ELF" + '\0' + all + '\0' + "*.*" + '\0';
  char file[CFG_PATH] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = install->FirmwareDirectory;
  ofn.lpstrTitle = title;
  ofn.lpstrDefExt = "BIN";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (GetOpenFileNameA(&ofn) && FWIChooseFile(install, file)) EndDialog(dialog, 1);
  return 1;
}

const DLG_MESSAGE_ENTRY kSourceMessages[] = {{WM_INITDIALOG, OnSourceInit}};
const DLG_COMMAND_ENTRY kSourceCommands[] = {
    {IDC_SOURCE_OK, 1, BN_CLICKED, 0, OnSourceOk},
    {IDC_SOURCE_BROWSE, 1, BN_CLICKED, 0, OnSourceBrowse},
    {IDCANCEL, 0, 0, 0, DLGEndHandler},
};

// ---- confirmation of the image found

// The small icon of a firmware or module state (FWM_NOT_IMAGE to
// FWM_IMAGE_CHANGED), as the main window shows them.
constexpr UINT kStateIcons[] = {IDI_STATE_NOT_IMAGE, IDI_STATE_STOPPED, IDI_STATE_FAILED, IDI_STATE_RUNNING,
                                IDI_STATE_CHANGED};
constexpr DWORD kStates = sizeof kStateIcons / sizeof kStateIcons[0];

HICON StateIcon(DWORD state) {
  return LoadIconA(DLGModule(), MAKEINTRESOURCEA(kStateIcons[state < kStates ? state : FWM_IMAGE_STOPPED]));
}

// The module list: a column for each shown field (name, version, hardware)
// that some module has, a row per module.
void FillModules(HWND list, const FWM_LIST& modules) {
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  // The list view owns its image list and frees it with itself.
  HIMAGELIST icons = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, kStates, 0);
  for (DWORD state = 0; state < kStates; ++state) ImageList_AddIcon(icons, StateIcon(state));
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons));
  constexpr DWORD kTitles[] = {14033, 14034, 14035};
  int columnOf[3] = {-1, -1, -1};
  int columns = 0;
  for (int field = 0; field < 3; ++field) {
    bool present = false;
    for (const FWM_NODE* n = modules.First; n && !present; n = n->Next) present = n->Protocol.Field[field] != nullptr;
    if (!present) continue;
    char title[64] = "";
    DLGLoadString(kTitles[field], title, sizeof title);
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.cx = 80;
    c.pszText = title;
    c.iSubItem = columns;
    SendMessageA(list, LVM_INSERTCOLUMNA, columns, reinterpret_cast<LPARAM>(&c));
    columnOf[field] = columns++;
  }
  int row = 0;
  for (const FWM_NODE* n = modules.First; n; n = n->Next, ++row) {
    LVITEMA item{};
    item.mask = LVIF_PARAM | LVIF_IMAGE;
    item.iItem = row;
    item.iImage = static_cast<int>(n->Protocol.State < kStates ? n->Protocol.State : FWM_IMAGE_STOPPED);
    item.lParam = reinterpret_cast<LPARAM>(n);
    row = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    for (int field = 0; field < 3; ++field) {
      if (columnOf[field] < 0 || !n->Protocol.Field[field]) continue;
      LVITEMA text{};
      text.iSubItem = columnOf[field];
      text.pszText = n->Protocol.Field[field];
      SendMessageA(list, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&text));
    }
  }
  for (int c = 0; c < columns; ++c) SendMessageA(list, LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
}

INT_PTR OnConfirmInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  auto* install = reinterpret_cast<FW_INSTALL*>(lp);
  DWORD old = DLGEnableHandlers(dialog, 0);
  CardCaption(dialog, 14077, install->Slot.Card.Slot);
  InitCommonControls();
  FillModules(GetDlgItem(dialog, IDC_CONFIRM_MODULES), install->Slot.Modules);
  install->Slot.Card.Running = 0;
  char found[CFG_PATH];
  FWIFoundSource(install, found, sizeof found);
  SetDlgItemTextA(dialog, IDC_CONFIRM_PATH, orb::bytes::Upper(found).c_str());
  DLGEnableHandlers(dialog, old);
  return TRUE;
}

// The image's state where control 214 sits, as the main window's LED.
INT_PTR OnConfirmPaint(HWND dialog, WPARAM, LPARAM, LPARAM) {
  FW_INSTALL* install = InstallOf(dialog);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dialog, &ps);
  RECT at{};
  GetWindowRect(GetDlgItem(dialog, IDC_CONFIRM_LED), &at);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
  if (install) DrawIcon(dc, at.left, at.top, StateIcon(install->Slot.Modules.FirmwareState));
  EndPaint(dialog, &ps);
  return TRUE;
}

INT_PTR OnConfirmYes(HWND dialog, UINT, LPARAM, LPARAM, DWORD) {
  FW_INSTALL* install = InstallOf(dialog);
  // The default question opens over this dialog.
  auto* face = dynamic_cast<FWI_DIALOG_FACE*>(install->Face);
  HWND before = face ? face->SetCurrent(dialog) : nullptr;
  FWIAskDefault(install);
  if (face) face->SetCurrent(before);
  EndDialog(dialog, 1);
  return 1;
}

const DLG_MESSAGE_ENTRY kConfirmMessages[] = {{WM_INITDIALOG, OnConfirmInit}, {WM_PAINT, OnConfirmPaint}};
const DLG_COMMAND_ENTRY kConfirmCommands[] = {
    {IDC_CONFIRM_YES, 1, BN_CLICKED, 0, OnConfirmYes},
    {IDC_CONFIRM_NO, 1, BN_CLICKED, 0, DLGEndHandler},
    {IDCANCEL, 0, 0, 0, DLGEndHandler},
};

}  // namespace

INT FWI_DIALOG_FACE::SourceDialog(FW_INSTALL* install) {
  DLG_RECORD record = DLGMakeRecord(IDD_FIRMWARE_SOURCE, kSourceMessages, kSourceCommands, FWI_HELP_FILE, 3);
  INT_PTR result = DLGRun(owner_, IDD_FIRMWARE_SOURCE, &record, reinterpret_cast<LPARAM>(install), DLG_RUN_MODAL);
  return result == 1 ? 1 : 0;
}

INT FWI_DIALOG_FACE::ConfirmDialog(FW_INSTALL* install) {
  DLG_RECORD record = DLGMakeRecord(IDD_FIRMWARE_CONFIRM, kConfirmMessages, kConfirmCommands, FWI_HELP_FILE, 4);
  INT_PTR result = DLGRun(owner_, IDD_FIRMWARE_CONFIRM, &record, reinterpret_cast<LPARAM>(install), DLG_RUN_MODAL);
  return result == 1 ? 1 : 0;
}

INT FWI_DIALOG_FACE::Message(DWORD captionId, DWORD, DWORD style, const char* text) {
  if (!current_) return PRGShowMessage(owner_, captionId, style, text);
  // Asked from a dialog: the box carries the dialog's caption, its card
  // number filled in.
  char caption[256] = "";
  GetWindowTextA(current_, caption, sizeof caption);
  return MessageBoxA(current_, text, caption, style);
}

DWORD FWI_DIALOG_FACE::Progress(PROGRESS_TASK* task) { return PRGShowProgress(owner_, task, view_); }
