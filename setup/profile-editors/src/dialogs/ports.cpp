// The DS1 Properties dialog and the port editors of T1/E1 lines: ATM port
// and T1/E1 leased line service port.
#include <cstdio>
#include <tuple>
#include <vector>

#include "ds1_dialog.h"
#include "life.h"
#include "res/resource.h"
#include "stkforms/atm.h"
#include "stkforms/t1e1.h"

namespace stkforms::dialogs {

namespace {

// ---- DS1 Properties

const Item kLineCodeT1[] = {{"B8ZS", 1}, {"AMI", 2}};
const Item kLineCodeE1[] = {{"HDB3", 3}, {"AMI", 2}};
const Item kFraming[] = {{"ESF", 1}, {"F4", 2}, {"F12", 3}, {"F72", 4}};
const Item kCrcT1[] = {{"None", 3}, {"CRC6", 2}};
const Item kCrcE1[] = {{"None", 3}, {"CRC4", 1}};
const Item kClock[] = {{"Slave Clock", 1}, {"Master Clock", 2}};
const Item kBuildOut[] = {{"     0 dB", 1}, {"  7.5 dB", 2}, {"   15 dB", 3}, {"22.5 dB", 4}};

struct Ds1Run {
  Ds1Block* block;
  Ds1Block saved;
};
Ds1Block& BlockOf(LPARAM user) { return *reinterpret_cast<Ds1Run*>(user)->block; }

void Ds1Enable(HWND dialog, Ds1Block& b) {
  const bool c = b.csu == 2, esf = b.framing == 1;
  const DWORD m = b.disable;
  Enable(dialog, 1245, c && esf && (m & 0x6000) != 0x6000);
  Enable(dialog, 1243, c && esf && (m & 0x2000) == 0);
  Enable(dialog, 1244, c && esf && (m & 0x4000) == 0);
  CheckDlgButton(dialog, 1243, c && esf && (b.fdl == 2 || b.fdl == 4) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, 1244, c && esf && (b.fdl == 3 || b.fdl == 4) ? BST_CHECKED : BST_UNCHECKED);
  Enable(dialog, 1246, c && (m & 0x1000) == 0);
  Enable(dialog, 1242, c && (m & 0x1000) == 0);
  if (c) {
    FillCombo(dialog, 1242, kBuildOut);
    DLGFitComboDrop(dialog, 1242);
    b.buildOut = static_cast<BYTE>(DLGSelectComboData(dialog, 1242, TRUE, b.buildOut));
  } else {
    SendDlgItemMessageA(dialog, 1242, CB_RESETCONTENT, 0, 0);
  }
  for (const auto& [label, list, bit] : {std::tuple{1249, 1235, 0x100u}, std::tuple{1250, 1239, 0x200u},
                                         std::tuple{1251, 1240, 0x400u}, std::tuple{1252, 1247, 0x8000u}}) {
    Enable(dialog, label, (m & bit) == 0);
    Enable(dialog, list, (m & bit) == 0);
  }
  Enable(dialog, 1241, (m & 0x800) == 0);
}

INT_PTR OnDs1Init(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  auto* run = reinterpret_cast<Ds1Run*>(lp);
  Ds1Block& b = *run->block;
  run->saved = b;
  const DWORD old = DLGEnableHandlers(dialog, 0);
  DLGCenterWindow(dialog, FALSE);
  CheckDlgButton(dialog, 1241, b.csu == 2 ? BST_CHECKED : BST_UNCHECKED);
  if (b.t1) FillCombo(dialog, 1240, kLineCodeT1);
  else FillCombo(dialog, 1240, kLineCodeE1);
  FillCombo(dialog, 1235, kFraming);
  if (b.t1) FillCombo(dialog, 1239, kCrcT1);
  else FillCombo(dialog, 1239, kCrcE1);
  FillCombo(dialog, 1247, kClock);
  for (int id : {1240, 1235, 1239, 1247}) DLGFitComboDrop(dialog, id);
  b.lineCode = static_cast<DWORD>(DLGSelectComboData(dialog, 1240, TRUE, b.lineCode));
  b.framing = static_cast<DWORD>(DLGSelectComboData(dialog, 1235, TRUE, b.framing));
  b.crc = static_cast<DWORD>(DLGSelectComboData(dialog, 1239, TRUE, b.crc));
  b.clock = static_cast<DWORD>(DLGSelectComboData(dialog, 1247, TRUE, b.clock));
  Ds1Enable(dialog, b);
  DLGEnableHandlers(dialog, old);
  return TRUE;
}

INT_PTR OnDs1List(HWND dialog, UINT id, LPARAM, LPARAM user, DWORD) {
  Ds1Block& b = BlockOf(user);
  const DWORD value = static_cast<DWORD>(DLGGetComboData(dialog, static_cast<int>(id)));
  if (id == 1247) b.clock = value;
  if (id == 1240) b.lineCode = value;
  if (id == 1239) b.crc = value;
  if (id == 1242) b.buildOut = static_cast<BYTE>(value);  // kept when the list is filled again
  if (id == 1235) {
    b.framing = value;
    Ds1Enable(dialog, b);
  }
  return 1;
}

INT_PTR OnDs1Csu(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  Ds1Block& b = BlockOf(user);
  b.csu = b.csu == 2 ? 1 : 2;
  Ds1Enable(dialog, b);
  return 1;
}

INT_PTR OnDs1Ok(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  Ds1Block& b = BlockOf(user);
  if (IsDlgButtonChecked(dialog, 1241) != BST_CHECKED) {
    b.csu = b.buildOut = b.fdl = 1;
  } else {
    b.csu = 2;
    b.clock = static_cast<DWORD>(DLGGetComboData(dialog, 1247));
    b.lineCode = static_cast<DWORD>(DLGGetComboData(dialog, 1240));
    b.framing = static_cast<DWORD>(DLGGetComboData(dialog, 1235));
    b.crc = static_cast<DWORD>(DLGGetComboData(dialog, 1239));
    if (SendDlgItemMessageA(dialog, 1242, CB_GETCURSEL, 0, 0) >= 0) {
      b.buildOut = static_cast<BYTE>(DLGGetComboData(dialog, 1242));
      const bool ansi = IsDlgButtonChecked(dialog, 1243) == BST_CHECKED;
      const bool att = IsDlgButtonChecked(dialog, 1244) == BST_CHECKED;
      b.fdl = ansi && att ? 4 : ansi ? 2 : att ? 3 : 1;
    }
  }
  EndDialog(dialog, 1);
  return 1;
}

INT_PTR OnDs1Cancel(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  auto* run = reinterpret_cast<Ds1Run*>(user);
  *run->block = run->saved;
  EndDialog(dialog, 0);
  return 1;
}

INT_PTR OnDs1Fdl(HWND, UINT, LPARAM, LPARAM, DWORD) { return 1; }

const DLG_MESSAGE_ENTRY kDs1Messages[] = {{WM_INITDIALOG, OnDs1Init}};
const DLG_COMMAND_ENTRY kDs1Commands[] = {
    {IDOK, 1, BN_CLICKED, 0, OnDs1Ok},
    {IDCANCEL, 0, 0, 0, OnDs1Cancel},
    {9, 1, BN_CLICKED, HELP_CONTEXT, DLGHelpCommand},
    {1247, 1, CBN_SELCHANGE, 0, OnDs1List},
    {1240, 1, CBN_SELCHANGE, 0, OnDs1List},
    {1239, 1, CBN_SELCHANGE, 0, OnDs1List},
    {1235, 1, CBN_SELCHANGE, 0, OnDs1List},
    {1242, 1, CBN_SELCHANGE, 0, OnDs1List},
    {1241, 1, BN_CLICKED, 0, OnDs1Csu},
    {1243, 1, BN_CLICKED, 0, OnDs1Fdl},
    {1244, 1, BN_CLICKED, 0, OnDs1Fdl},
};

// DS1 Properties from a T1/E1 port editor (ATM, leased line): the port's
// line kind; on E1 lines the T1-only fields greyed.
template <class Port>
void RunPortDs1(HWND dialog, Port& port) {
  port.ds1.t1 = port.t1 ? 1 : 0;
  port.ds1.disable = port.t1 ? 0 : 0x900;
  RunDs1Dialog(dialog, port.ds1);
}

// ---- ATM port

// The control of slot box n (1-31).
int SlotBox(int n) { return n <= 15 ? 1279 - n : 1275 - n; }

const DLG_COMBO_ID kAtmBandwidths[] = {{14663, 0},   {14664, 0x3},  {14665, 0xF}, {14666, 0x3F},
                                       {14667, 0xFF}, {14668, 0xFFF}, {14669, -1}};

class AtmEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return AtmPortRead(Profile(), port_); }
  void Show(HWND dialog) override {
    SendDlgItemMessageA(dialog, 1260, EM_LIMITTEXT, 3, 0);
    SendDlgItemMessageA(dialog, 1280, EM_LIMITTEXT, 5, 0);
    DLGFillComboIds(dialog, 1281, kAtmBandwidths, 7, TRUE);
    port_.predefined = true;
    ShowSlots(dialog);
    CheckRadioButton(dialog, 1241, 1242, port_.t1 ? 1242 : 1241);
    SetItemNumber(dialog, 1260, port_.path);
    SetItemNumber(dialog, 1280, port_.channel);
    EnableFields(dialog);
  }
  int Collect(HWND dialog) override {
    port_.channel = static_cast<WORD>(Unsigned(ItemText(dialog, 1280)));
    port_.path = static_cast<WORD>(Unsigned(ItemText(dialog, 1260)));
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return AtmPortWrite(copy, port_); }
  DWORD AfterCommit() override { return Ds1WriteNested(Profile(), port_.ds1); }

  void BandwidthChosen(HWND dialog) {
    AtmSelectBandwidth(port_, static_cast<int>(SendDlgItemMessageA(dialog, 1281, CB_GETCURSEL, 0, 0)));
    ShowSlots(dialog);
    EnableFields(dialog);
  }
  void SlotClicked(HWND dialog, int n) {
    AtmToggleSlot(port_, n);
    ShowSlots(dialog);
  }
  void LineClicked(HWND dialog) {
    AtmSetLineType(port_, IsDlgButtonChecked(dialog, 1242) == BST_CHECKED);
    ShowSlots(dialog);
    EnableFields(dialog);
  }
  void Ds1(HWND dialog) { RunPortDs1(dialog, port_); }

 private:
  void ShowSlots(HWND dialog) {
    const DWORD old = DLGEnableHandlers(dialog, 0);
    SendDlgItemMessageA(dialog, 1281, CB_SETCURSEL, static_cast<WPARAM>(AtmBandwidthItem(port_)), 0);
    for (int n = 1; n <= 31; ++n)
      CheckDlgButton(dialog, SlotBox(n), AtmSlotChecked(port_, n) ? BST_CHECKED : BST_UNCHECKED);
    const DWORD rate = AtmRate(port_);
    SetDlgItemTextA(dialog, 1279, rate ? (std::to_string(rate) + " Kbps").c_str() : "");
    DLGEnableHandlers(dialog, old);
    EnableFields(dialog);
  }
  void EnableFields(HWND dialog) {
    const DWORD flags = Profile()->flags;
    static constexpr Lock kLocks[] = {{1241, 0x100}, {1242, 0x100}, {1281, 0x200}, {1329, 0x1000}};
    EnableUnlocked(dialog, flags, kLocks);
    const bool free = (flags & 0x200) == 0 && !port_.predefined;
    for (int n = 1; n <= 31; ++n) Enable(dialog, SlotBox(n), free && n <= (port_.t1 ? 24 : 31));
  }
  AtmPort port_;
};

std::vector<DLG_COMMAND_ENTRY> AtmCommands() {
  std::vector<DLG_COMMAND_ENTRY> c = {PRF_COMMON_COMMANDS,
                                      {1281, 1, CBN_SELCHANGE, 0, On<&AtmEditor::BandwidthChosen>},
                                      {1241, 1, BN_CLICKED, 0, On<&AtmEditor::LineClicked>},
                                      {1242, 1, BN_CLICKED, 0, On<&AtmEditor::LineClicked>},
                                      {1329, 1, BN_CLICKED, 0, On<&AtmEditor::Ds1>},
                                      {1260, 1, EN_UPDATE, DLGFieldMax(0, 255), DLGValidateField},
                                      {1280, 1, EN_UPDATE, DLGFieldMax(0, 0xFFFF), DLGValidateField}};
  for (int n = 1; n <= 31; ++n) c.push_back({static_cast<UINT>(SlotBox(n)), 1, BN_CLICKED, static_cast<DWORD>(n), On<&AtmEditor::SlotClicked>});
  return c;
}

// ---- T1/E1 leased line service port

const char* const kBandwidth64[] = {"Full Bandwidth",
                                    "128 Kbps  (Time Slots 1 to 2)",
                                    "256 Kbps  (Time Slots 1 to 4)",
                                    "384 Kbps  (Time Slots 1 to 6)",
                                    "512 Kbps  (Time Slots 1 to 8)",
                                    "768 Kbps  (Time Slots 1 to 12)",
                                    "User-defined"};
const char* const kBandwidth56[] = {"Full Bandwidth",
                                    "112 Kbps  (Time Slots 1 to 2)",
                                    "224 Kbps  (Time Slots 1 to 4)",
                                    "336 Kbps  (Time Slots 1 to 6)",
                                    "448 Kbps  (Time Slots 1 to 8)",
                                    "672 Kbps  (Time Slots 1 to 12)",
                                    "User-defined"};
const Item kSlotRates[] = {{"56 Kbps", 1}, {"64 Kbps", 2}};

// A question or notice of the editor (caption 14000).
template <class... Args>
int Ask(HWND dialog, DWORD message, UINT style, Args... args) {
  return DLGMessageBox(dialog, PRF_CAPTION, message, style, args...);
}

class DdsPortEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return DdsPortRead(Profile(), port_); }
  void Show(HWND dialog) override {
    SendDlgItemMessageA(dialog, 1307, EM_LIMITTEXT, 4, 0);
    SetItemNumber(dialog, 1307, port_.maxFrame);
    CheckRadioButton(dialog, 1325, 1326, port_.t1 ? 1325 : 1326);
    FillCombo(dialog, 1312, kSlotRates);
    port_.rate = static_cast<BYTE>(DLGSelectComboData(dialog, 1312, TRUE, port_.rate));
    FillBandwidths(dialog);
    Refresh(dialog);
  }
  int Collect(HWND dialog) override {
    port_.maxFrame = static_cast<WORD>(Unsigned(ItemText(dialog, 1307)));
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return DdsPortWrite(copy, port_); }
  DWORD AfterCommit() override { return Ds1WriteNested(Profile(), port_.ds1); }

  void LineClicked(HWND dialog, bool t1) {
    if (t1 == port_.t1) return;
    int slot = 0, owner = 0;
    if (DdsSetLineType(port_, t1, &slot, &owner)) {
      Ask(dialog, 15008, MB_OK | MB_ICONSTOP, slot, owner);
      CheckRadioButton(dialog, 1325, 1326, port_.t1 ? 1325 : 1326);
      SetFocus(GetDlgItem(dialog, port_.t1 ? 1325 : 1326));
      return;
    }
    Refresh(dialog);
  }
  void RateChosen(HWND dialog) {
    port_.rate = static_cast<BYTE>(DLGGetComboData(dialog, 1312));
    FillBandwidths(dialog);
    Refresh(dialog);
  }
  void BandwidthChosen(HWND dialog) {
    const int item = static_cast<int>(SendDlgItemMessageA(dialog, 1327, CB_GETCURSEL, 0, 0));
    if (item == port_.bandwidth) return;
    if (item != DDS_USER_DEFINED && port_.channels > 1 &&
        Ask(dialog, 15006, MB_YESNO | MB_ICONQUESTION) != IDYES) {
      SendDlgItemMessageA(dialog, 1327, CB_SETCURSEL, static_cast<WPARAM>(port_.bandwidth), 0);
      return;
    }
    DdsSetBandwidth(port_, item);
    Refresh(dialog);
  }
  void ChannelChosen(HWND dialog) {
    const LRESULT at = SendDlgItemMessageA(dialog, 1285, CB_GETCURSEL, 0, 0);
    if (at >= 0) port_.current = static_cast<BYTE>(at);
    // The list itself stays as it is while its choice is being made.
    Refresh(dialog, false);
  }
  void NewChannel(HWND dialog) {
    DdsNewChannel(port_);
    Refresh(dialog);
  }
  void DeleteChannel(HWND dialog) {
    const LRESULT at = SendDlgItemMessageA(dialog, 1285, CB_GETCURSEL, 0, 0);
    if (at < 0) return;
    const int c = static_cast<int>(at);
    const bool last = c + 1 == port_.channels;
    const int answer = last ? Ask(dialog, 15015, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, c)
                            : Ask(dialog, 15012, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, c, c + 1, c);
    if (answer != IDYES) return;
    DdsDeleteChannel(port_, static_cast<BYTE>(c));
    Refresh(dialog);
  }
  void MoveSlots(HWND dialog, bool intoCurrent) {
    const int list = intoCurrent ? 1311 : 1310;
    int selected[31] = {};
    const LRESULT n = SendDlgItemMessageA(dialog, list, LB_GETSELITEMS, 31, reinterpret_cast<LPARAM>(selected));
    BYTE slots[31];
    int count = 0;
    for (LRESULT i = 0; i < n && i < 31; ++i)
      slots[count++] = static_cast<BYTE>(SendDlgItemMessageA(dialog, list, LB_GETITEMDATA, static_cast<WPARAM>(selected[i]), 0));
    asker_ = dialog;
    const DWORD stopped = DdsMoveSlots(port_, slots, count, intoCurrent, &DdsPortEditor::AskDelete, this);
    if (stopped != 0) Ask(dialog, stopped, MB_OK | MB_ICONINFORMATION);
    Refresh(dialog);
  }
  void Ds1(HWND dialog) { RunPortDs1(dialog, port_); }

 private:
  static bool AskDelete(void* context, int channel, int slot) {
    auto* self = static_cast<DdsPortEditor*>(context);
    return Ask(self->asker_, DDS_MSG_DELETE_SINGLE_SLOT, MB_YESNO | MB_ICONQUESTION, channel, slot) == IDYES;
  }
  void FillBandwidths(HWND dialog) {
    const char* const* texts = port_.rate == 1 ? kBandwidth56 : kBandwidth64;
    SendDlgItemMessageA(dialog, 1327, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < 7; ++i) SendDlgItemMessageA(dialog, 1327, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts[i]));
    SendDlgItemMessageA(dialog, 1327, CB_SETCURSEL, static_cast<WPARAM>(port_.bandwidth), 0);
  }
  // The channel list, both slot lists, the throughput and the enable rules.
  void Refresh(HWND dialog, bool channels = true) {
    const DWORD old = DLGEnableHandlers(dialog, 0);
    SendDlgItemMessageA(dialog, 1327, CB_SETCURSEL, static_cast<WPARAM>(port_.bandwidth), 0);
    if (channels) {
      SendDlgItemMessageA(dialog, 1285, CB_RESETCONTENT, 0, 0);
      for (int c = 0; c < port_.channels; ++c)
        SendDlgItemMessageA(dialog, 1285, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(c).c_str()));
      SendDlgItemMessageA(dialog, 1285, CB_SETCURSEL, port_.current, 0);
      DLGFitComboDrop(dialog, 1285);
    }
    char text[32];
    SendDlgItemMessageA(dialog, 1310, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(dialog, 1311, LB_RESETCONTENT, 0, 0);
    DdsChannel& current = port_.channel[port_.current];
    current.slots = 0;
    for (int slot = 0; slot < port_.lineSlots; ++slot) {
      int list = 1311;
      if (port_.owner[slot] == port_.current && (current.mask >> slot & 1)) {
        std::snprintf(text, sizeof text, "Time Slot %02d", slot + 1);
        list = 1310;
        ++current.slots;
      } else if (port_.owner[slot] == DDS_FREE_SLOT) {
        std::snprintf(text, sizeof text, "%02d (Free)", slot + 1);
      } else {
        std::snprintf(text, sizeof text, "%02d (Channel %d)", slot + 1, port_.owner[slot]);
      }
      const LRESULT at = SendDlgItemMessageA(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      SendDlgItemMessageA(dialog, list, LB_SETITEMDATA, static_cast<WPARAM>(at), slot);
    }
    const DWORD throughput = DdsThroughput(port_);
    if (throughput) std::snprintf(text, sizeof text, "(%u Kbps)", static_cast<unsigned>(throughput));
    SetDlgItemTextA(dialog, 1309, throughput ? text : "");
    DLGEnableHandlers(dialog, old);
    EnableFields(dialog);
  }
  void EnableFields(HWND dialog) {
    const DWORD f = Profile()->flags;
    const bool user = port_.userDefined;
    bool freeSlot = false;
    int owned = 0;
    for (int slot = 0; slot < port_.lineSlots; ++slot) {
      freeSlot = freeSlot || port_.owner[slot] == DDS_FREE_SLOT;
      owned += port_.owner[slot] == port_.current ? 1 : 0;
    }
    Enable(dialog, 1326, (f & 0x100) == 0);
    Enable(dialog, 1325, (f & 0x100) == 0);
    Enable(dialog, 1327, (f & 0x200) == 0);
    for (int id : {1295, 1285, 1320}) Enable(dialog, id, user && (f & 0x400) == 0);
    Enable(dialog, 1313, user && (f & 0x800) == 0 && port_.channels <= port_.highest && freeSlot);
    Enable(dialog, 1308, user && (f & 0x1000) == 0 && port_.channels >= 2);
    Enable(dialog, 1310, user && (f & 0x2000) == 0);
    Enable(dialog, 1321, user);
    Enable(dialog, 1312, (f & 0x4000) == 0);
    Enable(dialog, 1311, user && (f & 0x8000) == 0);
    Enable(dialog, 1322, user);
    Enable(dialog, 1314, user && (f & 0x10000) == 0 && owned < port_.lineSlots);
    Enable(dialog, 1315, user && (f & 0x20000) == 0 && owned > 0);
    Enable(dialog, 1307, (f & 0x40000) == 0);
    Enable(dialog, 1328, (f & 0x80000) == 0);
  }
  DdsPort port_;
  HWND asker_ = nullptr;
};

DdsPortEditor* DdsPortOf(LPARAM user) { return static_cast<DdsPortEditor*>(EditorOf(user)); }
INT_PTR OnDdsLine(HWND dialog, UINT id, LPARAM, LPARAM user, DWORD) {
  DdsPortOf(user)->LineClicked(dialog, id == 1325);
  return 1;
}
INT_PTR OnDdsMove(HWND dialog, UINT id, LPARAM, LPARAM user, DWORD) {
  DdsPortOf(user)->MoveSlots(dialog, id == 1314);
  return 1;
}

const DLG_COMMAND_ENTRY kDdsPortCommands[] = {
    PRF_COMMON_COMMANDS,
    {1326, 1, BN_CLICKED, 0, OnDdsLine},
    {1325, 1, BN_CLICKED, 0, OnDdsLine},
    {1312, 1, CBN_SELCHANGE, 0, On<&DdsPortEditor::RateChosen>},
    {1327, 1, CBN_SELCHANGE, 0, On<&DdsPortEditor::BandwidthChosen>},
    {1285, 1, CBN_SELCHANGE, 0, On<&DdsPortEditor::ChannelChosen>},
    {1313, 1, BN_CLICKED, 0, On<&DdsPortEditor::NewChannel>},
    {1308, 1, BN_CLICKED, 0, On<&DdsPortEditor::DeleteChannel>},
    {1314, 1, BN_CLICKED, 0, OnDdsMove},
    {1315, 1, BN_CLICKED, 0, OnDdsMove},
    {1328, 1, BN_CLICKED, 0, On<&DdsPortEditor::Ds1>},
    {1307, 1, EN_UPDATE, DLGFieldMax(0, 8192), DLGValidateField},
};

}  // namespace

INT_PTR RunDs1Dialog(HWND owner, Ds1Block& block) {
  static DLG_RECORD record = DLGMakeRecord(IDD_PRF_DS1, kDs1Messages, kDs1Commands, PRF_HELP_FILE, 0x06000000);
  Ds1Run run{&block, block};
  return DLGRun(owner, 0, &record, reinterpret_cast<LPARAM>(&run), DLG_RUN_MODAL);
}

}  // namespace stkforms::dialogs

using namespace stkforms::dialogs;

extern "C" INT PRFInputDDSPort(HWND parent, PRFPROFILE* port, PRFPROFILE*) {
  return OpenEditor<DdsPortEditor>(parent, port, IDD_PRF_DDS_PORT, 0x09000001, kDdsPortCommands, 1);
}

extern "C" INT PRFInputATMPort(HWND parent, PRFPROFILE* port, PRFPROFILE*) {
  static const std::vector<DLG_COMMAND_ENTRY> commands = AtmCommands();
  static DLG_RECORD record = [] {
    DLG_RECORD r = DLGMakeRecord(IDD_PRF_ATM_PORT, kInitOnly, kDs1Commands, PRF_HELP_FILE, 0x08000001);
    r.commandCount = static_cast<DWORD>(commands.size());
    r.commands = commands.data();
    return r;
  }();
  AtmEditor editor(port);
  return RunEditor(parent, port, editor, record, 1);
}
