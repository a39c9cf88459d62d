// The PPP dialog: the four authentication sets on one tab control, LCP
// options, idle handling and the multilink discriminators. The passwords
// are wiped from the editor once it ends, whatever the outcome.
#include "life.h"
#include "res/resource.h"
#include "stkforms/ppp.h"

namespace stkforms::dialogs {

namespace {

// The protocol box of each set, and the flag that locks it.
const int kBoxes[4] = {410, 409, 411, 408};
const DWORD kBoxFlags[4] = {0x400, 0x100, 0x800, 0x200};

class PppEditor : public Editor {
 public:
  using Editor::Editor;
  ~PppEditor() override { PppWipeSecrets(state_); }
  Refusal Read() override { return PppRead(Profile(), state_); }
  void Show(HWND dialog) override {
    for (int id : {257, 259, 261, 268, 1195, 1196}) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 255, 0);
    for (int set = 0; set < 4; ++set)
      CheckDlgButton(dialog, kBoxes[set], state_.set[set].enabled ? BST_CHECKED : BST_UNCHECKED);
    Tabs(dialog, -1);
    CheckDlgButton(dialog, 1192, state_.magic == 1 || state_.magic == 2 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, 265, state_.lqm == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(dialog, 1086, 1088, 1086 + state_.idleMode);
    SetDlgItemTextA(dialog, 1089, state_.idleMode == 2 ? std::to_string(state_.idleSeconds).c_str() : "");
    if (state_.multilink) {
      SetDlgItemTextA(dialog, 1195, state_.localDiscrim.c_str());
      SetDlgItemTextA(dialog, 1196, state_.remoteDiscrim.c_str());
    }
    ShowSet(dialog);
  }
  int Collect(HWND dialog) override {
    StoreSet(dialog);
    state_.idleSeconds = static_cast<WORD>(Unsigned(ItemText(dialog, 1089)));
    if (state_.multilink) {
      state_.localDiscrim = ItemText(dialog, 1195);
      state_.remoteDiscrim = ItemText(dialog, 1196);
    }
    const Refusal r = PppCheck(state_);
    if (!r) return 0;
    if (r.set >= 0) {
      Tabs(dialog, r.set);
      ShowSet(dialog);
    }
    ShowMessage(dialog, nullptr, true, r.message);
    return r.control;
  }
  DWORD Write(PRFPROFILE* copy) override { return PppWrite(copy, state_); }
  // Written: the passwords go from the editor at once.
  DWORD AfterCommit() override {
    PppWipeSecrets(state_);
    return 0;
  }

  void TabChanging(HWND dialog) { StoreSet(dialog); }
  void TabChanged(HWND dialog) { ShowSet(dialog); }
  void BoxClicked(HWND dialog, int set) {
    StoreSet(dialog);
    const bool on = IsDlgButtonChecked(dialog, kBoxes[set]) == BST_CHECKED;
    const int selected = Selected(dialog);
    PppEnableSet(state_, set, on);
    if (on) {
      Tabs(dialog, set);
    } else {
      // Its tab gone, the one before it (or the first) is selected.
      int keep = selected == set ? -1 : selected;
      if (selected == set)
        for (int other = set + 1; other < 4 && keep < 0; ++other)
          if (state_.set[other].enabled) keep = other;
      Tabs(dialog, keep);
    }
    ShowSet(dialog);
  }
  void MandatoryClicked(HWND dialog) {
    const int set = Selected(dialog);
    if (set < 0) return;
    const bool on = IsDlgButtonChecked(dialog, 406) == BST_CHECKED;
    state_.set[set].mandatory = on;
    // One mandatory protocol per side: PAP and CHAP of the same side are
    // sets 0 and 2 (remote), 1 and 3 (local).
    if (on) state_.set[set ^ 2].mandatory = false;
  }
  void SameAsChosen(HWND dialog) {
    const int set = Selected(dialog);
    if (set < 0) return;
    StoreSet(dialog);
    PppSetReference(state_, set, static_cast<int>(DLGGetComboData(dialog, 412)));
    ShowSet(dialog);
  }
  void Magic(HWND dialog) { state_.magic = IsDlgButtonChecked(dialog, 1192) == BST_CHECKED ? 1 : 3; }
  void Lqm(HWND dialog) { state_.lqm = IsDlgButtonChecked(dialog, 265) == BST_CHECKED ? 1 : 0; }
  void Idle(HWND dialog, int mode) {
    state_.idleMode = mode;
    EnableFields(dialog);
    if (mode != 2) {
      SetDlgItemTextA(dialog, 1089, "");
      return;
    }
    if (state_.idleSeconds < 2) state_.idleSeconds = 2;
    SetItemNumber(dialog, 1089, state_.idleSeconds);
    FocusSelect(dialog, 1089);
  }

 private:
  int Selected(HWND dialog) const {
    HWND tabs = GetDlgItem(dialog, 403);
    const int at = TabCtrl_GetCurSel(tabs);
    if (at < 0) return -1;
    TCITEMA item{};
    item.mask = TCIF_PARAM;
    SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
    return static_cast<int>(item.lParam);
  }
  // One tab per enabled set, Local CHAP first; `select` is chosen (or the
  // first tab).
  void Tabs(HWND dialog, int select) {
    HWND tabs = GetDlgItem(dialog, 403);
    const DWORD old = DLGEnableHandlers(dialog, 0);
    SendMessageA(tabs, TCM_DELETEALLITEMS, 0, 0);
    int at = 0, chosen = 0;
    for (int set = 3; set >= 0; --set) {
      if (!state_.set[set].enabled) continue;
      TCITEMA item{};
      item.mask = TCIF_TEXT | TCIF_PARAM;
      item.pszText = const_cast<char*>(PppSetName(set));
      item.lParam = set;
      SendMessageA(tabs, TCM_INSERTITEMA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
      if (set == select) chosen = at;
      ++at;
    }
    if (at > 0) TabCtrl_SetCurSel(tabs, chosen);
    DLGEnableHandlers(dialog, old);
  }
  void StoreSet(HWND dialog) {
    const int set = Selected(dialog);
    if (set < 0) return;
    PppSet& s = state_.set[set];
    WipeText(s.password);
    WipeText(s.confirmation);
    s.password = ItemText(dialog, 261);
    s.confirmation = ItemText(dialog, 268);
    if (PppSetHasLocalId(set)) s.localId = ItemText(dialog, 257);
    if (PppSetHasRemoteId(set)) s.remoteId = ItemText(dialog, 259);
  }
  void ShowSet(HWND dialog) {
    const int set = Selected(dialog);
    const DWORD old = DLGEnableHandlers(dialog, 0);
    SendDlgItemMessageA(dialog, 412, CB_RESETCONTENT, 0, 0);
    if (set < 0) {
      CheckDlgButton(dialog, 406, BST_UNCHECKED);
      for (int id : {257, 259, 261, 268}) SetDlgItemTextA(dialog, id, "");
    } else {
      PppSet& s = state_.set[set];
      char none[32] = "None";
      DLGLoadString(14019, none, sizeof none);
      auto add = [dialog](const char* text, LPARAM value) {
        const LRESULT at = SendDlgItemMessageA(dialog, 412, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendDlgItemMessageA(dialog, 412, CB_SETITEMDATA, static_cast<WPARAM>(at), value);
      };
      add(none, PPP_NO_SET);
      for (int other : PppSameAsChoices(state_, set)) add(PppSetName(other), other);
      const int reference = static_cast<int>(DLGSelectComboData(dialog, 412, TRUE, s.reference));
      if (reference != s.reference) PppSetReference(state_, set, reference);
      CheckDlgButton(dialog, 406, s.mandatory ? BST_CHECKED : BST_UNCHECKED);
      SetDlgItemTextA(dialog, 261, s.password.c_str());
      SetDlgItemTextA(dialog, 268, s.confirmation.c_str());
      SetDlgItemTextA(dialog, 257, PppSetHasLocalId(set) ? s.localId.c_str() : "");
      SetDlgItemTextA(dialog, 259, PppSetHasRemoteId(set) ? s.remoteId.c_str() : "");
    }
    DLGEnableHandlers(dialog, old);
    EnableFields(dialog);
  }
  void EnableFields(HWND dialog) {
    const DWORD f = Profile()->flags;
    for (int set = 0; set < 4; ++set) Enable(dialog, kBoxes[set], (f & kBoxFlags[set]) == 0);
    const int set = Selected(dialog);
    const bool current = set >= 0;
    const bool box = current && (f & kBoxFlags[set]) == 0;
    const bool list = box && SendDlgItemMessageA(dialog, 412, CB_GETCOUNT, 0, 0) > 1;
    Enable(dialog, 412, list);
    Enable(dialog, 413, list);
    const bool fields = box && state_.set[set].reference == PPP_NO_SET;
    for (int id : {261, 262, 268, 270}) Enable(dialog, id, fields);
    const bool local = !current || PppSetHasLocalId(set), remote = !current || PppSetHasRemoteId(set);
    for (int id : {257, 258}) {
      ShowWindow(GetDlgItem(dialog, id), local ? SW_SHOW : SW_HIDE);
      Enable(dialog, id, fields);
    }
    for (int id : {259, 260}) {
      ShowWindow(GetDlgItem(dialog, id), remote ? SW_SHOW : SW_HIDE);
      Enable(dialog, id, fields);
    }
    Enable(dialog, 406, box);
    Enable(dialog, 1192, (f & 0x2000) == 0);
    Enable(dialog, 265, (f & 0x4000) == 0);
    for (int id : {1086, 1087, 1088}) Enable(dialog, id, (f & 0x8000) == 0);
    Enable(dialog, 1089, state_.idleMode == 2 && (f & 0x8000) == 0);
    const bool multi = state_.multilink;
    for (int id : {1200, 1198, 1199}) Enable(dialog, id, multi);
    Enable(dialog, 1195, multi && (f & 0x20000) == 0);
    Enable(dialog, 1196, multi && (f & 0x40000) == 0);
  }
  PppState state_;
};

PppEditor* PppOf(LPARAM user) { return static_cast<PppEditor*>(EditorOf(user)); }

INT_PTR OnTabs(HWND dialog, UINT, LPARAM notification, LPARAM user, DWORD) {
  const auto* n = reinterpret_cast<const NMHDR*>(notification);
  if (n->code == static_cast<UINT>(TCN_SELCHANGING)) PppOf(user)->TabChanging(dialog);
  if (n->code == static_cast<UINT>(TCN_SELCHANGE)) PppOf(user)->TabChanged(dialog);
  return 0;
}

const DLG_COMMAND_ENTRY kCommands[] = {
    PRF_COMMON_COMMANDS,
    {403, 0, 0, 0, OnTabs},
    {410, 1, BN_CLICKED, 0, On<&PppEditor::BoxClicked>},
    {409, 1, BN_CLICKED, 1, On<&PppEditor::BoxClicked>},
    {411, 1, BN_CLICKED, 2, On<&PppEditor::BoxClicked>},
    {408, 1, BN_CLICKED, 3, On<&PppEditor::BoxClicked>},
    {406, 1, BN_CLICKED, 0, On<&PppEditor::MandatoryClicked>},
    {412, 1, CBN_SELCHANGE, 0, On<&PppEditor::SameAsChosen>},
    {1192, 1, BN_CLICKED, 0, On<&PppEditor::Magic>},
    {265, 1, BN_CLICKED, 0, On<&PppEditor::Lqm>},
    {1086, 1, BN_CLICKED, 0, On<&PppEditor::Idle>},
    {1087, 1, BN_CLICKED, 1, On<&PppEditor::Idle>},
    {1088, 1, BN_CLICKED, 2, On<&PppEditor::Idle>},
    {261, 1, EN_UPDATE, 5, DLGValidateField},
    {268, 1, EN_UPDATE, 5, DLGValidateField},
    {1089, 1, EN_UPDATE, DLGFieldMax(0, 0xFFFF), DLGValidateField},
    {1089, 1, EN_KILLFOCUS, DLGFieldMin(0, 2), DLGValidateField},
};

}  // namespace

}  // namespace stkforms::dialogs

using namespace stkforms::dialogs;

extern "C" INT PRFInputPPP(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<PppEditor>(parent, profile, IDD_PRF_PPP, 0x05000000, kCommands, 1);
}
