// The ISDN port dialog (basic rate template with its numbers and TEIs, the
// primary rate one with the switch type and the DS1 settings) and the
// D-channel profile it writes beside the port profile.
#include "ds1_dialog.h"
#include "life.h"
#include "res/resource.h"
#include "stkforms/isdn_port.h"
#include "win32/error.h"

namespace stkforms::dialogs {

namespace {

// The six texts: NDS(1), NDS(2), SPID 1, directory 1, SPID 2, directory 2.
const int kTexts[6] = {226, 227, 228, 229, 230, 231};
const int kLabels[6] = {232, 233, 234, 235, 236, 237};
const DWORD kTextFlags[6] = {0x200, 0x400, 0x10000, 0x20000, 0x40000, 0x80000};

class IsdnPortEditor : public Editor {
 public:
  IsdnPortEditor(PRFPROFILE* port, PRFPROFILE* second) : Editor(port), second_(second) {}
  Refusal Read() override {
    const Refusal r = IsdnPortRead(Profile(), second_, state_);
    if (r) return r;
    if (state_.primary) {
      state_.x25OverD = false;
      state_.x25Tei = 0;
      for (auto& t : state_.terminal) {
        t.fixedTei = true;
        t.tei = 0;
      }
    }
    return r;
  }
  void Show(HWND dialog) override {
    for (int id : kTexts) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 24, 0);
    for (int id : {1210, 239, 241}) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 2, 0);
    HWND list = GetDlgItem(dialog, 1206);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    for (int item = 0; item < 6; ++item)
      if (const char* text = IsdnPortSwitchText(item, state_.primary)) {
        const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), item);
      }
    DLGSelectComboData(dialog, 1206, TRUE, IsdnPortSwitchItem(state_));
    const std::string* texts[6] = {&state_.nds1, &state_.nds2, &state_.terminal[0].spid,
                                   &state_.terminal[0].directory, &state_.terminal[1].spid,
                                   &state_.terminal[1].directory};
    for (int i = 0; i < 6; ++i) SetDlgItemTextA(dialog, kTexts[i], texts[i]->c_str());
    CheckDlgButton(dialog, 1054, state_.x25OverD ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, 1203, state_.terminal[0].fixedTei ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, 1204, state_.terminal[1].fixedTei ? BST_CHECKED : BST_UNCHECKED);
    ShowNumber(dialog, 1210, state_.x25OverD, state_.x25Tei);
    ShowNumber(dialog, 239, state_.terminal[0].fixedTei, state_.terminal[0].tei);
    ShowNumber(dialog, 241, state_.terminal[1].fixedTei, state_.terminal[1].tei);
    EnableFields(dialog);
  }
  int Collect(HWND dialog) override {
    if (GetDlgItem(dialog, 226) != nullptr) {
      std::string* texts[6] = {&state_.nds1, &state_.nds2, &state_.terminal[0].spid,
                               &state_.terminal[0].directory, &state_.terminal[1].spid,
                               &state_.terminal[1].directory};
      for (int i = 0; i < 6; ++i) *texts[i] = ItemText(dialog, kTexts[i]).substr(0, 255);
      state_.x25Tei = static_cast<BYTE>(Unsigned(ItemText(dialog, 1210)));
      state_.terminal[0].tei = static_cast<BYTE>(Unsigned(ItemText(dialog, 239)));
      state_.terminal[1].tei = static_cast<BYTE>(Unsigned(ItemText(dialog, 241)));
    }
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return IsdnPortWrite(copy, state_); }
  DWORD AfterCommit() override { return Ds1WriteIsdn(Profile(), state_.ds1); }
  DWORD CommitSecond(HWND dialog) override {
    if (second_ == nullptr) return 0;
    const DWORD rc = CommitEdit(second_, [this](PRFPROFILE* w) { return IsdnPortWriteSecond(w, state_); });
    if (rc != 0) ShowMessage(dialog, second_, false, PRF_MSG_UPDATE_FAILED, static_cast<int>(rc));
    return rc;
  }
  void Cancelled() override {
    if (second_ != nullptr) second_->changed = 0;
  }

  void SwitchChosen(HWND dialog) {
    IsdnPortSelectSwitch(state_, static_cast<int>(DLGGetComboData(dialog, 1206)));
    EnableFields(dialog);
  }
  void Toggled(HWND dialog, int box) {
    const bool on = IsDlgButtonChecked(dialog, box) == BST_CHECKED;
    int field = 0;
    BYTE value = 0;
    if (box == 1054) {
      state_.x25OverD = on;
      field = 1210;
      value = state_.x25Tei;
    } else {
      auto& t = state_.terminal[box == 1203 ? 0 : 1];
      t.fixedTei = on;
      field = box == 1203 ? 239 : 241;
      value = t.tei;
    }
    EnableFields(dialog);
    ShowNumber(dialog, field, on, value);
    if (on) FocusSelect(dialog, field);
  }
  void Ds1(HWND dialog) {
    state_.ds1.t1 = state_.t1 ? 1 : 0;
    state_.ds1.disable = state_.t1 ? 0x8700 : 0x8D00;
    RunDs1Dialog(dialog, state_.ds1);
  }

 private:
  static void ShowNumber(HWND dialog, int id, bool on, BYTE value) {
    SetDlgItemTextA(dialog, id, on ? std::to_string(value).c_str() : "");
  }
  void EnableFields(HWND dialog) {
    const DWORD f = Profile()->flags;
    const bool basic = !state_.primary;
    const bool us = state_.switchCode == 1 || state_.switchCode == 2;
    const bool second = state_.switchCode == 1 && state_.sets == 2;
    Enable(dialog, 1206, (f & 0x100) == 0);
    const bool texts[6] = {basic, basic, basic && us, basic && us, basic && second, basic && second};
    for (int i = 0; i < 6; ++i) {
      Enable(dialog, kTexts[i], texts[i] && (f & kTextFlags[i]) == 0);
      Enable(dialog, kLabels[i], texts[i]);
    }
    Enable(dialog, 1054, basic && (f & 0x1000) == 0);
    Enable(dialog, 1210, basic && state_.x25OverD && (f & 0x1000) == 0);
    Enable(dialog, 1203, basic && (f & 0x2000) == 0);
    Enable(dialog, 239, basic && state_.terminal[0].fixedTei && (f & 0x2000) == 0);
    Enable(dialog, 1204, basic && second && (f & 0x4000) == 0);
    Enable(dialog, 241, basic && second && state_.terminal[1].fixedTei && (f & 0x4000) == 0);
    Enable(dialog, 10, state_.primary && (f & 0x100000) == 0);
  }
  PRFPROFILE* second_;
  IsdnPortState state_;
};

IsdnPortEditor* PortOf(LPARAM user) { return static_cast<IsdnPortEditor*>(EditorOf(user)); }
INT_PTR OnToggle(HWND dialog, UINT id, LPARAM, LPARAM user, DWORD) {
  PortOf(user)->Toggled(dialog, static_cast<int>(id));
  return 1;
}

const DLG_COMMAND_ENTRY kCommands[] = {
    PRF_COMMON_COMMANDS,
    {1206, 1, CBN_SELCHANGE, 0, On<&IsdnPortEditor::SwitchChosen>},
    {1054, 1, BN_CLICKED, 0, OnToggle},
    {1203, 1, BN_CLICKED, 0, OnToggle},
    {1204, 1, BN_CLICKED, 0, OnToggle},
    {10, 1, BN_CLICKED, 0, On<&IsdnPortEditor::Ds1>},
    {226, 1, EN_UPDATE, 0, DLGValidateField},
    {227, 1, EN_UPDATE, 0, DLGValidateField},
    {228, 1, EN_UPDATE, 0, DLGValidateField},
    {229, 1, EN_UPDATE, 0, DLGValidateField},
    {230, 1, EN_UPDATE, 0, DLGValidateField},
    {231, 1, EN_UPDATE, 0, DLGValidateField},
    {1210, 1, EN_UPDATE, DLGFieldMax(0, 63), DLGValidateField},
    {239, 1, EN_UPDATE, DLGFieldMax(0, 63), DLGValidateField},
    {241, 1, EN_UPDATE, DLGFieldMax(0, 63), DLGValidateField},
};

// A primary rate port: record 17 of at least 2 bytes with bit 4 of byte 1.
bool PrimaryRate(PRFPROFILE* port) {
  BYTE len = 0;
  const BYTE* v = PRFGetTag(port, 17, &len, 0);
  return v != nullptr && len >= 2 && (v[1] & 0x10) != 0;
}

}  // namespace

}  // namespace stkforms::dialogs

using namespace stkforms::dialogs;

extern "C" INT PRFInputISDNPort(HWND parent, PRFPROFILE* port, PRFPROFILE* second) {
  static DLG_RECORD record = DLGMakeRecord(IDD_PRF_ISDN_PORT_BRI, kInitOnly, kCommands, PRF_HELP_FILE, 0x03000001);
  if (!ProfileUsable(port)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  IsdnPortEditor editor(port, second);
  return RunEditor(parent, port, editor, record, 1, PrimaryRate(port) ? IDD_PRF_ISDN_PORT_PRI : IDD_PRF_ISDN_PORT_BRI);
}
