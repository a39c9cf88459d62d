// The dialogs of the Frame Relay data link and circuit editors and of the
// X.25 frame level with its X.32 sub-dialog, on their record models.
#include <cstdio>

#include "life.h"
#include "res/resource.h"
#include "stkforms/frame_relay.h"
#include "stkforms/x25.h"

namespace stkforms::dialogs {

namespace {

// ---- Frame Relay data link

// The range each data-link message names.
struct Range {
  DWORD message, low, high;
};
const Range kFrRanges[] = {{15048, 260, 4096}, {15049, 5, 30}, {15050, 1, 255}, {15051, 1, 10}, {15052, 1, 10},
                           {15061, 1, 127},    {15053, 6, 50}, {15054, 5, 60},  {15055, 16, 991}};

void RangeMessage(HWND dialog, DWORD message) {
  for (const Range& r : kFrRanges)
    if (r.message == message) {
      ShowMessage(dialog, nullptr, true, message, static_cast<int>(r.low), static_cast<int>(r.high));
      return;
    }
  ShowMessage(dialog, nullptr, true, message);
}

const int kUiFields[] = {1105, 1106, 1107, 1108, 1110, 1111, 1112, 1113};
const int kIFields[] = {1097, 1099, 1100, 1114, 1115, 1116};

class FrEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return FrDataLinkRead(Profile(), link_); }
  void Show(HWND dialog) override {
    SendDlgItemMessageA(dialog, 1218, EM_LIMITTEXT, 6, 0);
    SetItemNumber(dialog, 1109, link_.n201);
    static const DLG_COMBO_ID kLmi[] = {{14603, 0}, {14604, 1}, {14605, 2}};
    DLGFillComboIds(dialog, 1103, kLmi, 3, TRUE);
    DLGFitComboDrop(dialog, 1103);
    link_.lmi = static_cast<BYTE>(DLGSelectComboData(dialog, 1103, TRUE, link_.lmi));
    DLGFillComboRange(dialog, 1097, 1, 127, nullptr, 0, TRUE);
    DLGFitComboDrop(dialog, 1097);
    ShowGroups(dialog);
    CheckRadioButton(dialog, 1219, 1221, link_.mode == 0 ? 1221 : link_.mode == 1 ? 1220 : 1219);
    SetDlgItemTextA(dialog, 1218, link_.mode == 2 ? std::to_string(link_.idle / 1000).c_str() : "");
    EnableFields(dialog);
  }
  int Collect(HWND dialog) override {
    FrDataLinkFields f;
    f.n201 = ItemText(dialog, 1109);
    link_.lmi = static_cast<BYTE>(DLGGetComboData(dialog, 1103));
    f.t391 = ItemText(dialog, 1105);
    f.n391 = ItemText(dialog, 1106);
    f.n392 = ItemText(dialog, 1107);
    f.n393 = ItemText(dialog, 1108);
    f.k = ItemText(dialog, 1097);
    f.t200 = ItemText(dialog, 1099);
    f.t203 = ItemText(dialog, 1100);
    f.delay = ItemText(dialog, 1218);
    const Refusal r = FrDataLinkCheck(link_, f);
    if (!r) return 0;
    if (r.message != 0) {
      // The field shows the value it was clamped to.
      const FrDataLinkFields shown = FrDataLinkShow(link_);
      const struct { int id; const std::string* text; } fields[] = {
          {1109, &shown.n201}, {1105, &shown.t391}, {1106, &shown.n391}, {1107, &shown.n392},
          {1108, &shown.n393}, {1099, &shown.t200}, {1100, &shown.t203}};
      const DWORD old = DLGEnableHandlers(dialog, 0);
      for (const auto& field : fields)
        if (field.id == r.control && r.message != 15062) SetDlgItemTextA(dialog, field.id, field.text->c_str());
      if (r.control == 1097) DLGSelectComboData(dialog, 1097, FALSE, link_.k);
      DLGEnableHandlers(dialog, old);
      RangeMessage(dialog, r.message);
    }
    return r.control;
  }
  DWORD Write(PRFPROFILE* copy) override { return FrDataLinkWrite(copy, link_); }
  bool CancelClearsChanged() const override { return true; }

  void LmiChanged(HWND dialog) {
    const BYTE lmi = static_cast<BYTE>(DLGGetComboData(dialog, 1103));
    const bool typeChanged = FrLmiIsUi(lmi) != FrLmiIsUi(link_.lmi);
    link_.lmi = lmi;
    if (typeChanged) {
      ShowGroups(dialog);
      EnableFields(dialog);
    }
  }
  void ModeChanged(HWND dialog, int mode) {
    link_.mode = mode;
    EnableFields(dialog);
    if (mode != 2) {
      SetDlgItemTextA(dialog, 1218, "");
      return;
    }
    if (link_.idle < 2000) link_.idle = 2000;
    SetItemNumber(dialog, 1218, link_.idle / 1000);
    FocusSelect(dialog, 1218);
  }

 private:
  void ShowGroups(HWND dialog) {
    const FrDataLinkFields f = FrDataLinkShow(link_);
    SetDlgItemTextA(dialog, 1105, f.t391.c_str());
    SetDlgItemTextA(dialog, 1106, f.n391.c_str());
    SetDlgItemTextA(dialog, 1107, f.n392.c_str());
    SetDlgItemTextA(dialog, 1108, f.n393.c_str());
    if (FrLmiIsUi(link_.lmi)) SendDlgItemMessageA(dialog, 1097, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    else DLGSelectComboData(dialog, 1097, TRUE, link_.k);
    SetDlgItemTextA(dialog, 1099, f.t200.c_str());
    SetDlgItemTextA(dialog, 1100, f.t203.c_str());
  }
  void EnableFields(HWND dialog) {
    const DWORD flags = Profile()->flags;
    const bool ui = FrLmiIsUi(link_.lmi);
    const DWORD uiFlags[] = {0x400, 0x800, 0x1000, 0x2000};
    for (int i = 0; i < 4; ++i) Enable(dialog, kUiFields[i], ui && (flags & uiFlags[i]) == 0);
    for (int i = 4; i < 8; ++i) Enable(dialog, kUiFields[i], ui);
    const DWORD iFlags[] = {0x4000, 0x8000, 0x10000};
    for (int i = 0; i < 3; ++i) Enable(dialog, kIFields[i], !ui && (flags & iFlags[i]) == 0);
    for (int i = 3; i < 6; ++i) Enable(dialog, kIFields[i], !ui);
    Enable(dialog, 1109, (flags & 0x100) == 0);
    Enable(dialog, 1103, (flags & 0x200) == 0);
    for (int id : {1219, 1220, 1221}) Enable(dialog, id, (flags & 0x20000) == 0);
    Enable(dialog, 1218, link_.mode == 2 && (flags & 0x20000) == 0);
  }
  FrDataLink link_;
};

const DLG_COMMAND_ENTRY kFrCommands[] = {
    PRF_COMMON_COMMANDS,
    {1103, 1, CBN_SELCHANGE, 0, On<&FrEditor::LmiChanged>},
    {1221, 1, BN_CLICKED, 0, On<&FrEditor::ModeChanged>},
    {1220, 1, BN_CLICKED, 1, On<&FrEditor::ModeChanged>},
    {1219, 1, BN_CLICKED, 2, On<&FrEditor::ModeChanged>},
    {1109, 1, EN_UPDATE, 0, DLGValidateField},
    {1105, 1, EN_UPDATE, 0, DLGValidateField},
    {1106, 1, EN_UPDATE, 0, DLGValidateField},
    {1107, 1, EN_UPDATE, 0, DLGValidateField},
    {1108, 1, EN_UPDATE, 0, DLGValidateField},
    {1099, 1, EN_UPDATE, 0, DLGValidateField},
    {1100, 1, EN_UPDATE, 0, DLGValidateField},
    {1218, 1, EN_UPDATE, 0, DLGValidateField},
    {1218, 1, EN_KILLFOCUS, DLGFieldMin(0, 2), DLGValidateField},
};

// ---- Frame Relay circuit

const int kCircuitNumbers[] = {FR_CIRCUIT_CIR, FR_CIRCUIT_EIR, FR_CIRCUIT_BC, FR_CIRCUIT_BE, FR_CIRCUIT_T};

class FrCircuitEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return FrCircuitRead(Profile(), circuit_); }
  void Show(HWND dialog) override {
    static const DLG_COMBO_ID kTypes[] = {{14606, 0}, {14607, 1}};
    DLGFillComboIds(dialog, FR_CIRCUIT_TYPE, kTypes, 2, TRUE);
    circuit_.type = static_cast<BYTE>(DLGSelectComboData(dialog, FR_CIRCUIT_TYPE, TRUE, circuit_.type));
    static const int kCir[] = {4000, 8000, 16000, 32000, 48000, 64000, 128000, 256000, 384000, 512000, 768000, 1024000};
    static const int kEir[] = {16000,  32000,  64000,  128000,  192000,  256000,
                               384000, 512000, 768000, 1024000, 1280000, 1536000};
    for (int v : kCir) SendDlgItemMessageA(dialog, FR_CIRCUIT_CIR, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(v).c_str()));
    for (int v : kEir) SendDlgItemMessageA(dialog, FR_CIRCUIT_EIR, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(v).c_str()));
    SendDlgItemMessageA(dialog, FR_CIRCUIT_CIR, CB_LIMITTEXT, 7, 0);
    SendDlgItemMessageA(dialog, FR_CIRCUIT_EIR, CB_LIMITTEXT, 10, 0);
    SendDlgItemMessageA(dialog, FR_CIRCUIT_BC, EM_LIMITTEXT, 6, 0);
    SendDlgItemMessageA(dialog, FR_CIRCUIT_BE, EM_LIMITTEXT, 6, 0);
    SendDlgItemMessageA(dialog, FR_CIRCUIT_T, EM_LIMITTEXT, 7, 0);
    CheckDlgButton(dialog, FR_CIRCUIT_AUTO_DLCI, circuit_.autoDlci ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, FR_CIRCUIT_TRAFFIC, circuit_.traffic ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(dialog, FR_CIRCUIT_MODE_BC, FR_CIRCUIT_MODE_EIR, FR_CIRCUIT_MODE_BC);
    SetDlgItemTextA(dialog, FR_CIRCUIT_DLCI_FIELD, circuit_.autoDlci ? "" : std::to_string(circuit_.dlci).c_str());
    FrCircuitCompute(circuit_);
    ShowTraffic(dialog, 0);
    EnableFields(dialog);
  }
  int Collect(HWND dialog) override {
    circuit_.type = static_cast<BYTE>(DLGGetComboData(dialog, FR_CIRCUIT_TYPE));
    const Refusal r = FrCircuitCheck(circuit_, ItemText(dialog, FR_CIRCUIT_DLCI_FIELD));
    if (!r) return 0;
    if (r.message != 0) {
      SetItemNumber(dialog, FR_CIRCUIT_DLCI_FIELD, circuit_.dlci);
      ShowMessage(dialog, nullptr, true, r.message, 16, 991);
    }
    return FR_CIRCUIT_DLCI_FIELD;
  }
  DWORD Write(PRFPROFILE* copy) override { return FrCircuitWrite(copy, circuit_); }

  // A field typed in or left.
  void Typed(HWND dialog, int control, bool leaving, bool selected) {
    std::string text = ItemText(dialog, control);
    if (selected) {
      // A chosen item's text is not in the field yet.
      const LRESULT at = SendDlgItemMessageA(dialog, control, CB_GETCURSEL, 0, 0);
      char item[32] = "";
      if (at >= 0) SendDlgItemMessageA(dialog, control, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(item));
      text = item;
    }
    const FrTyped t = FrCircuitTyped(circuit_, control, text, leaving);
    if (t.message != 0) {
      const DWORD old = DLGEnableHandlers(dialog, 0);
      SetItemNumber(dialog, control, t.shown);
      DLGEnableHandlers(dialog, old);
      ShowMessage(dialog, nullptr, true, t.message, static_cast<int>(t.low), static_cast<int>(t.high));
      FocusSelect(dialog, control);
    }
    if (control != FR_CIRCUIT_DLCI_FIELD) ShowTraffic(dialog, t.message != 0 ? 0 : control);
  }
  void TrafficClicked(HWND dialog) {
    circuit_.traffic = IsDlgButtonChecked(dialog, FR_CIRCUIT_TRAFFIC) == BST_CHECKED;
    FrCircuitCompute(circuit_);
    ShowTraffic(dialog, 0);
    EnableFields(dialog);
    if (circuit_.traffic) FocusSelect(dialog, FR_CIRCUIT_CIR);
  }
  void ModeClicked(HWND dialog, int mode) {
    circuit_.mode = mode;
    EnableFields(dialog);
    FocusSelect(dialog, FR_CIRCUIT_CIR);
    FrCircuitCompute(circuit_);
    ShowTraffic(dialog, 0);
  }
  void AutoClicked(HWND dialog) {
    circuit_.autoDlci = IsDlgButtonChecked(dialog, FR_CIRCUIT_AUTO_DLCI) == BST_CHECKED;
    EnableFields(dialog);
    if (circuit_.autoDlci) {
      SetDlgItemTextA(dialog, FR_CIRCUIT_DLCI_FIELD, "");
    } else {
      SetItemNumber(dialog, FR_CIRCUIT_DLCI_FIELD, circuit_.dlci);
      FocusSelect(dialog, FR_CIRCUIT_DLCI_FIELD);
    }
  }

 private:
  // Every traffic field but the one being typed in, its handlers off.
  void ShowTraffic(HWND dialog, int typing) {
    const DWORD old = DLGEnableHandlers(dialog, 0);
    const DWORD values[] = {circuit_.cir, circuit_.eir, circuit_.bc, circuit_.be, circuit_.t};
    for (int i = 0; i < 5; ++i)
      if (kCircuitNumbers[i] != typing) SetItemNumber(dialog, kCircuitNumbers[i], values[i]);
    DLGEnableHandlers(dialog, old);
  }
  void EnableFields(HWND dialog) {
    const DWORD flags = Profile()->flags;
    const bool on = circuit_.traffic;
    Enable(dialog, FR_CIRCUIT_TYPE, false);
    Enable(dialog, FR_CIRCUIT_AUTO_DLCI, (flags & 0x200) == 0);
    const bool dlci = !circuit_.autoDlci && (flags & 0x400) == 0;
    Enable(dialog, FR_CIRCUIT_DLCI_FIELD, dlci);
    Enable(dialog, 1155, dlci);
    Enable(dialog, FR_CIRCUIT_TRAFFIC, (flags & 0x800) == 0);
    Enable(dialog, FR_CIRCUIT_MODE_BC, on && (flags & 0x1000) == 0);
    Enable(dialog, FR_CIRCUIT_MODE_EIR, on && (flags & 0x2000) == 0);
    const struct { int id, label; DWORD flag; bool mode; } fields[] = {
        {FR_CIRCUIT_CIR, 1156, 0x4000, true},          {FR_CIRCUIT_EIR, 1157, 0x8000, circuit_.mode == 1},
        {FR_CIRCUIT_BC, 1158, 0x10000, circuit_.mode == 0}, {FR_CIRCUIT_BE, 1159, 0x20000, circuit_.mode == 0},
        {FR_CIRCUIT_T, 1160, 0x40000, circuit_.mode == 1}};
    for (const auto& f : fields) {
      Enable(dialog, f.id, on && f.mode && (flags & f.flag) == 0);
      Enable(dialog, f.label, on && f.mode);
    }
    Enable(dialog, 9, (flags & 0x80000) == 0);
    Enable(dialog, IDOK, (flags & 0x100000) == 0);
    Enable(dialog, IDCANCEL, (flags & 0x200000) == 0);
  }
  FrCircuit circuit_;
};

FrCircuitEditor* CircuitOf(LPARAM user) { return static_cast<FrCircuitEditor*>(EditorOf(user)); }

INT_PTR OnCircuitTyped(HWND dialog, UINT id, LPARAM code, LPARAM user, DWORD) {
  const bool leaving = code == EN_KILLFOCUS || code == CBN_KILLFOCUS;
  const bool selected = (id == FR_CIRCUIT_CIR || id == FR_CIRCUIT_EIR) && code == CBN_SELCHANGE;
  CircuitOf(user)->Typed(dialog, static_cast<int>(id), leaving, selected);
  return 1;
}

const DLG_COMMAND_ENTRY kCircuitCommands[] = {
    PRF_COMMON_COMMANDS,
    {FR_CIRCUIT_CIR, 1, CBN_EDITCHANGE, 0, OnCircuitTyped},
    {FR_CIRCUIT_CIR, 1, CBN_SELCHANGE, 0, OnCircuitTyped},
    {FR_CIRCUIT_CIR, 1, CBN_KILLFOCUS, 0, OnCircuitTyped},
    {FR_CIRCUIT_EIR, 1, CBN_EDITCHANGE, 0, OnCircuitTyped},
    {FR_CIRCUIT_EIR, 1, CBN_SELCHANGE, 0, OnCircuitTyped},
    {FR_CIRCUIT_EIR, 1, CBN_KILLFOCUS, 0, OnCircuitTyped},
    {FR_CIRCUIT_BC, 1, EN_CHANGE, 0, OnCircuitTyped},
    {FR_CIRCUIT_BC, 1, EN_KILLFOCUS, 0, OnCircuitTyped},
    {FR_CIRCUIT_BE, 1, EN_CHANGE, 0, OnCircuitTyped},
    {FR_CIRCUIT_BE, 1, EN_KILLFOCUS, 0, OnCircuitTyped},
    {FR_CIRCUIT_T, 1, EN_CHANGE, 0, OnCircuitTyped},
    {FR_CIRCUIT_T, 1, EN_KILLFOCUS, 0, OnCircuitTyped},
    {FR_CIRCUIT_DLCI_FIELD, 1, EN_UPDATE, 0, DLGValidateField},
    {FR_CIRCUIT_DLCI_FIELD, 1, EN_KILLFOCUS, 0, OnCircuitTyped},
    {FR_CIRCUIT_TRAFFIC, 1, BN_CLICKED, 0, On<&FrCircuitEditor::TrafficClicked>},
    {FR_CIRCUIT_MODE_BC, 1, BN_CLICKED, 0, On<&FrCircuitEditor::ModeClicked>},
    {FR_CIRCUIT_MODE_EIR, 1, BN_CLICKED, 1, On<&FrCircuitEditor::ModeClicked>},
    {FR_CIRCUIT_AUTO_DLCI, 1, BN_CLICKED, 0, On<&FrCircuitEditor::AutoClicked>},
};

// ---- X.25 frame level and X.32

const DLG_COMBO_ID kT1[] = {{14250, 100},  {14251, 200},  {14252, 400}, {14253, 800},
                            {14254, 1600}, {14255, 2550}, {14256, 3000}};
const DLG_COMBO_ID kModulo[] = {{14501, 7}, {14502, 127}};

class X32Editor : public Editor {
 public:
  X32Editor(PRFPROFILE* p, X25Frame& frame) : Editor(p), frame_(frame), x_(frame.xid) {}
  Refusal Read() override { return Refusal{}; }
  void Show(HWND dialog) override {
    for (int i = 0; i < 4; ++i) {
      SendDlgItemMessageA(dialog, 1040 + i, EM_LIMITTEXT, 32, 0);
      SetDlgItemTextA(dialog, 1040 + i, X25X32Text(x_, i).c_str());
      ShowCheck(dialog, i);
    }
  }
  int Collect(HWND dialog) override {
    const Refusal r = X25X32Ok(frame_, x_);
    if (r) {
      char caption[128] = "", text[256] = "";
      DLGLoadString(PRF_CAPTION, caption, sizeof caption);
      DLGLoadString(r.message, text, sizeof text);
      MessageBoxA(dialog, text, caption, MB_OK);
    }
    return r.control;
  }
  DWORD Write(PRFPROFILE*) override { return 0; }
  void Typed(HWND dialog, int field) {
    X25X32SetText(x_, field, ItemText(dialog, 1040 + field));
    ShowCheck(dialog, field);
  }

 private:
  void ShowCheck(HWND dialog, int field) {
    char cc[4];
    std::snprintf(cc, sizeof cc, "%02X", X25X32Check(x_, field));
    SetDlgItemTextA(dialog, 1044 + field, cc);
  }
  X25Frame& frame_;
  X25X32 x_;
};

INT_PTR OnX32Typed(HWND dialog, UINT id, LPARAM, LPARAM user, DWORD) {
  static_cast<X32Editor*>(EditorOf(user))->Typed(dialog, static_cast<int>(id) - 1040);
  return 1;
}

// OK of the X.32 dialog: its values go to the frame-level record, written by
// the frame level's own OK.
INT_PTR OnX32Ok(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  Editor* editor = EditorOf(user);
  if (const int focus = editor->Collect(dialog)) {
    FocusSelect(dialog, focus);
    return 1;
  }
  EndDialog(dialog, 1);
  return 1;
}
INT_PTR OnX32Cancel(HWND dialog, UINT, LPARAM, LPARAM, DWORD) {
  EndDialog(dialog, 0);
  return 1;
}

const DLG_COMMAND_ENTRY kX32Commands[] = {
    {IDOK, 1, BN_CLICKED, 0, OnX32Ok},
    {IDCANCEL, 0, 0, 0, OnX32Cancel},
    {9, 1, BN_CLICKED, HELP_CONTEXT, DLGHelpCommand},
    {1040, 1, EN_UPDATE, 1, DLGValidateField},
    {1041, 1, EN_UPDATE, 1, DLGValidateField},
    {1042, 1, EN_UPDATE, 1, DLGValidateField},
    {1043, 1, EN_UPDATE, 1, DLGValidateField},
    {1040, 1, EN_CHANGE, 0, OnX32Typed},
    {1041, 1, EN_CHANGE, 0, OnX32Typed},
    {1042, 1, EN_CHANGE, 0, OnX32Typed},
    {1043, 1, EN_CHANGE, 0, OnX32Typed},
};

class X25FrameEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return X25FrameRead(Profile(), frame_); }
  void Show(HWND dialog) override {
    DLGFillComboIds(dialog, 1048, kT1, 7, TRUE);
    frame_.t1 = static_cast<DWORD>(DLGSelectComboData(dialog, 1048, TRUE, frame_.t1));
    DLGFillComboRange(dialog, 1049, 2, 15, nullptr, 0, TRUE);
    frame_.n2 = static_cast<BYTE>(DLGSelectComboData(dialog, 1049, TRUE, frame_.n2));
    DLGFillComboIds(dialog, 1022, kModulo, 2, TRUE);
    DLGSelectComboData(dialog, 1022, TRUE, frame_.modulo);
    FillWindow(dialog);
    CheckDlgButton(dialog, 1023, frame_.x32 == 1 ? BST_CHECKED : BST_UNCHECKED);
    EnableFields(dialog);
  }
  int Collect(HWND dialog) override {
    frame_.window = static_cast<BYTE>(DLGGetComboData(dialog, 1029));
    frame_.t1 = static_cast<DWORD>(DLGGetComboData(dialog, 1048));
    frame_.n2 = static_cast<BYTE>(DLGGetComboData(dialog, 1049));
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return X25FrameWrite(copy, frame_); }

  void ModuloChanged(HWND dialog) {
    frame_.window = static_cast<BYTE>(DLGGetComboData(dialog, 1029));
    X25FrameSetModulo(frame_, static_cast<BYTE>(DLGGetComboData(dialog, 1022)));
    FillWindow(dialog);
  }
  void X32Clicked(HWND dialog) {
    frame_.x32 = IsDlgButtonChecked(dialog, 1023) == BST_CHECKED ? 1 : 0;
    EnableFields(dialog);
  }
  void X32Properties(HWND dialog) {
    static DLG_RECORD record = DLGMakeRecord(IDD_PRF_X32, kInitOnly, kX32Commands, PRF_HELP_FILE, 0x01000002);
    X32Editor x32(Profile(), frame_);
    // The sub-dialog runs on the same profile; it opens over this one.
    RunEditor(dialog, Profile(), x32, record, 0);
  }

 private:
  void FillWindow(HWND dialog) {
    DLGFillComboRange(dialog, 1029, 1, X25FrameMaxWindow(frame_.modulo), nullptr, 0, TRUE);
    frame_.window = static_cast<BYTE>(DLGSelectComboData(dialog, 1029, TRUE, frame_.window));
  }
  void EnableFields(HWND dialog) {
    const DWORD flags = Profile()->flags;
    static constexpr Lock kLocks[] = {{1022, 0x100}, {1029, 0x200}, {1048, 0x400}, {1049, 0x800}, {1023, 0x1000}};
    EnableUnlocked(dialog, flags, kLocks);
    Enable(dialog, 1028, frame_.x32 == 1 && (flags & 0x1000) == 0);
  }
  X25Frame frame_;
};

const DLG_COMMAND_ENTRY kFrameCommands[] = {
    PRF_COMMON_COMMANDS,
    {1022, 1, CBN_SELCHANGE, 0, On<&X25FrameEditor::ModuloChanged>},
    {1023, 1, BN_CLICKED, 0, On<&X25FrameEditor::X32Clicked>},
    {1028, 1, BN_CLICKED, 0, On<&X25FrameEditor::X32Properties>},
};

// ---- X.25 call properties

class X25CallEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return X25CallRead(Profile(), call_); }
  void Show(HWND dialog) override {
    for (int id : {208, 210, 217, 220}) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 15, 0);
    for (int id : {183, 184}) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 256, 0);
    SendDlgItemMessageA(dialog, 186, EM_LIMITTEXT, static_cast<WPARAM>(X25CugDigits(call_.cugFormat)), 0);
    const struct { int id; const std::string* text; } texts[] = {
        {208, &call_.outRemote}, {210, &call_.outLocalSub}, {217, &call_.inRemote}, {220, &call_.inLocalSub},
        {183, &call_.outUserData}, {184, &call_.inUserData}, {186, &call_.cug}};
    for (const auto& t : texts) SetDlgItemTextA(dialog, t.id, t.text->c_str());
    CheckDlgButton(dialog, 185, call_.proposeReverse == 2 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, 1090, call_.acceptReverse == 2 ? BST_CHECKED : BST_UNCHECKED);
    const DWORD f = Profile()->flags;
    const struct { int id; DWORD flag; } locks[] = {{208, 0x100},    {210, 0x200},    {183, 0x400},
                                                    {185, 0x800},    {186, 0x1000},   {217, 0x10000},
                                                    {220, 0x20000},  {184, 0x40000},  {1090, 0x80000}};
    for (const auto& l : locks) Enable(dialog, l.id, (f & l.flag) == 0);
  }
  int Collect(HWND dialog) override {
    call_.outRemote = ItemText(dialog, 208).substr(0, 15);
    call_.outLocalSub = ItemText(dialog, 210).substr(0, 15);
    call_.inRemote = ItemText(dialog, 217).substr(0, 15);
    call_.inLocalSub = ItemText(dialog, 220).substr(0, 15);
    call_.cug = ItemText(dialog, 186).substr(0, 5);
    call_.outUserData = ItemText(dialog, 183);
    call_.inUserData = ItemText(dialog, 184);
    call_.proposeReverse = IsDlgButtonChecked(dialog, 185) == BST_CHECKED ? 2 : 3;
    call_.acceptReverse = IsDlgButtonChecked(dialog, 1090) == BST_CHECKED ? 2 : 3;
    const Refusal r = X25CallCheck(call_);
    if (r.message != 0) ShowMessage(dialog, nullptr, true, r.message);
    return r.control;
  }
  DWORD Write(PRFPROFILE* copy) override { return X25CallWrite(copy, call_); }

 private:
  X25Call call_;
};

const DLG_COMMAND_ENTRY kCallCommands[] = {
    PRF_COMMON_COMMANDS,
    {208, 1, EN_UPDATE, 0, DLGValidateField},
    {210, 1, EN_UPDATE, 0, DLGValidateField},
    {217, 1, EN_UPDATE, 11 | 0x20, DLGValidateField},  // digits and the wildcards ? and *
    {220, 1, EN_UPDATE, 11 | 0x20, DLGValidateField},
    {186, 1, EN_UPDATE, 0, DLGValidateField},
};

// ---- X.25 packet level

// The grid's fields in the record's order, their flags and typing limits.
constexpr int kGrid[8] = {1184, 1017, 1014, 1018, 1015, 1012, 1016, 1013};
const DWORD kGridFlags[8] = {0x1000, 0x10000, 0x2000, 0x20000, 0x4000, 0x40000, 0x8000, 0x80000};
constexpr DWORD kGridMax[8] = {255, 16, 4096, 64, 4096, 128, 4096, 64};
const int kGridChars[8] = {4, 2, 4, 2, 4, 3, 4, 2};
const DLG_COMBO_ID kEquipment[] = {{14512, 1}, {14513, 2}, {14514, 3}};
const DLG_COMBO_ID kSequence[] = {{14501, 3}, {14502, 4}};
const DLG_COMBO_ID kSizes[] = {{14503, 4}, {14504, 5}, {14505, 6},  {14506, 7}, {14507, 8},
                               {14508, 9}, {14509, 10}, {14510, 11}, {14511, 12}};

class X25PacketEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return X25PacketRead(Profile(), packet_); }
  void Show(HWND dialog) override {
    DLGFillComboIds(dialog, 1076, kEquipment, 3, TRUE);
    packet_.equipment = static_cast<BYTE>(DLGSelectComboData(dialog, 1076, TRUE, packet_.equipment));
    CheckRadioButton(dialog, 1069, 1071, 1069 + packet_.mode);
    SendDlgItemMessageA(dialog, 1072, EM_LIMITTEXT, 6, 0);
    SetDlgItemTextA(dialog, 1072, packet_.mode == 2 ? std::to_string(packet_.delay / 1000).c_str() : "");
    for (int i = 0; i < 8; ++i) SendDlgItemMessageA(dialog, kGrid[i], EM_LIMITTEXT, kGridChars[i], 0);
    ShowGrid(dialog);
    dce_ = false;
    SwapLabels(dialog, packet_.equipment == 2);
    DLGFillComboIds(dialog, 1073, kSequence, 2, TRUE);
    packet_.sequence = static_cast<BYTE>(DLGSelectComboData(dialog, 1073, TRUE, packet_.sequence));
    DLGFillComboIds(dialog, 1074, kSizes, 9, TRUE);
    packet_.size = static_cast<BYTE>(DLGSelectComboData(dialog, 1074, TRUE, packet_.size));
    FillWindow(dialog);
    EnableFields(dialog);
  }
  int Collect(HWND dialog) override {
    packet_.equipment = static_cast<BYTE>(DLGGetComboData(dialog, 1076));
    packet_.size = static_cast<BYTE>(DLGGetComboData(dialog, 1074));
    packet_.window = static_cast<BYTE>(DLGGetComboData(dialog, 1075));
    if (packet_.mode == 2) X25PacketSetDelaySeconds(packet_, Unsigned(ItemText(dialog, 1072)));
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return X25PacketWrite(copy, packet_); }
  // Cancel leaves the caller's changed flag as the caller set it.
  bool CancelClearsChanged() const override { return false; }

  void EquipmentChanged(HWND dialog) {
    packet_.equipment = static_cast<BYTE>(DLGGetComboData(dialog, 1076));
    SwapLabels(dialog, packet_.equipment == 2);
  }
  void SequenceChanged(HWND dialog) {
    packet_.window = static_cast<BYTE>(DLGGetComboData(dialog, 1075));
    X25PacketSetSequence(packet_, static_cast<BYTE>(DLGGetComboData(dialog, 1073)));
    FillWindow(dialog);
  }
  void ModeClicked(HWND dialog, int mode) {
    packet_.mode = mode;
    EnableFields(dialog);
    if (mode != 2) {
      SetDlgItemTextA(dialog, 1072, "");
      return;
    }
    if (packet_.delay < 2000) packet_.delay = 2000;
    SetItemNumber(dialog, 1072, packet_.delay / 1000);
    FocusSelect(dialog, 1072);
  }
  void GridTyped(HWND dialog) {
    for (int i = 0; i < 8; ++i) packet_.grid[i] = static_cast<WORD>(Unsigned(ItemText(dialog, kGrid[i])));
    EnableFields(dialog);
  }
  void GridLeft(HWND dialog) {
    GridTyped(dialog);
    X25PacketNormalize(packet_);
    ShowGrid(dialog);
    EnableFields(dialog);
  }

 private:
  void ShowGrid(HWND dialog) {
    const DWORD old = DLGEnableHandlers(dialog, 0);
    for (int i = 0; i < 8; ++i) SetItemNumber(dialog, kGrid[i], packet_.grid[i]);
    DLGEnableHandlers(dialog, old);
  }
  // On a DCE the incoming and outgoing rows change places in name only.
  void SwapLabels(HWND dialog, bool dce) {
    if (dce == dce_) return;
    dce_ = dce;
    const std::string in = ItemText(dialog, 1059), out = ItemText(dialog, 1060);
    SetDlgItemTextA(dialog, 1059, out.c_str());
    SetDlgItemTextA(dialog, 1060, in.c_str());
  }
  void FillWindow(HWND dialog) {
    DLGFillComboRange(dialog, 1075, 1, X25PacketMaxWindow(packet_.sequence), nullptr, 0, TRUE);
    packet_.window = static_cast<BYTE>(DLGSelectComboData(dialog, 1075, TRUE, packet_.window));
  }
  void EnableFields(HWND dialog) {
    const DWORD flags = Profile()->flags;
    Enable(dialog, 1076, (flags & 0x100) == 0);
    for (int id : {1069, 1070, 1071}) Enable(dialog, id, (flags & 0x200) == 0);
    Enable(dialog, 1072, packet_.mode == 2 && (flags & 0x200) == 0);
    for (int i = 0; i < 8; ++i) {
      // A base only with a number behind it.
      const bool base = i % 2 == 0;
      Enable(dialog, kGrid[i], (flags & kGridFlags[i]) == 0 && (!base || packet_.grid[i + 1] != 0));
    }
    static constexpr Lock kLocks[] = {{1073, 0x100000}, {1074, 0x200000}, {1075, 0x400000}};
    EnableUnlocked(dialog, flags, kLocks);
  }
  X25Packet packet_;
  bool dce_ = false;
};

X25PacketEditor* PacketOf(LPARAM user) { return static_cast<X25PacketEditor*>(EditorOf(user)); }
// A grid field's text: its characters and maximum checked, then the grid.
INT_PTR OnGridChange(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD maximum) {
  DLGValidateField(dialog, id, notification, user, DLGFieldMax(0, maximum));
  PacketOf(user)->GridTyped(dialog);
  return 1;
}

#define PRF_GRID_ROWS(i) \
  {UINT(kGrid[i]), 1, EN_CHANGE, kGridMax[i], OnGridChange}, {UINT(kGrid[i]), 1, EN_KILLFOCUS, 0, On<&X25PacketEditor::GridLeft>}
const DLG_COMMAND_ENTRY kPacketCommands[] = {
    PRF_COMMON_COMMANDS,
    {1076, 1, CBN_SELCHANGE, 0, On<&X25PacketEditor::EquipmentChanged>},
    {1073, 1, CBN_SELCHANGE, 0, On<&X25PacketEditor::SequenceChanged>},
    {1069, 1, BN_CLICKED, 0, On<&X25PacketEditor::ModeClicked>},
    {1070, 1, BN_CLICKED, 1, On<&X25PacketEditor::ModeClicked>},
    {1071, 1, BN_CLICKED, 2, On<&X25PacketEditor::ModeClicked>},
    {1072, 1, EN_UPDATE, 0, DLGValidateField},
    PRF_GRID_ROWS(0), PRF_GRID_ROWS(1), PRF_GRID_ROWS(2), PRF_GRID_ROWS(3),
    PRF_GRID_ROWS(4), PRF_GRID_ROWS(5), PRF_GRID_ROWS(6), PRF_GRID_ROWS(7),
};
#undef PRF_GRID_ROWS

}  // namespace

}  // namespace stkforms::dialogs

using namespace stkforms::dialogs;

extern "C" {

// Editor, template, help context, command table, result of Cancel.
INT PRFInputFR(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<FrEditor>(parent, profile, IDD_PRF_FR, 0x02000000, kFrCommands, 0);
}
INT PRFInputFRCV(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<FrCircuitEditor>(parent, profile, IDD_PRF_FR_CIRCUIT, 0x02000001, kCircuitCommands, 0);
}
INT PRFInputX25FRM(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<X25FrameEditor>(parent, profile, IDD_PRF_X25_FRAME, 0x01000001, kFrameCommands, 1);
}
INT PRFInputX25(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<X25CallEditor>(parent, profile, IDD_PRF_X25_CALL, 0x01000000, kCallCommands, 1);
}
INT PRFInputX25PKT(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<X25PacketEditor>(parent, profile, IDD_PRF_X25_PACKET, 0x01000003, kPacketCommands, 1);
}

}  // extern "C"
