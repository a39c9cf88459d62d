// The dialogs of the ISDN call, serial line, serial port, digital modem port
// and T1/E1 protocol editors, on their record models.
#include <cstdio>
#include <cstdlib>

#include "life.h"
#include "res/resource.h"
#include "stkforms/isdn_call.h"
#include "stkforms/serial.h"
#include "stkforms/t1e1.h"

namespace stkforms::dialogs {

namespace {

// ---- ISDN call profile

const int kIsdnFields[6] = {214, 267, 222, 269, 271, 226};
const int kIsdnLimits[6] = {18, 5, 5, 18, 5, 5};
const DWORD kIsdnDisable[6] = {0x100, 0x200, 0x400, 0x1000, 0x2000, 0x4000};

class IsdnCallEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return IsdnCallRead(Profile(), fields_); }
  void Show(HWND dialog) override {
    for (int i = 0; i < 6; ++i) {
      SendDlgItemMessageA(dialog, kIsdnFields[i], EM_LIMITTEXT, kIsdnLimits[i], 0);
      SetDlgItemTextA(dialog, kIsdnFields[i], Field(i).c_str());
      Enable(dialog, kIsdnFields[i], (Profile()->flags & kIsdnDisable[i]) == 0);
    }
  }
  int Collect(HWND dialog) override {
    for (int i = 0; i < 6; ++i) Field(i) = ItemText(dialog, kIsdnFields[i]).substr(0, 255);
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return IsdnCallWrite(copy, fields_); }

 private:
  std::string& Field(int i) {
    std::string* all[6] = {&fields_.outRemote, &fields_.outRemoteSub, &fields_.outLocalSub,
                           &fields_.inRemote,  &fields_.inRemoteSub,  &fields_.inLocalSub};
    return *all[i];
  }
  IsdnCallFields fields_;
};

const DLG_COMMAND_ENTRY kIsdnCommands[] = {
    PRF_COMMON_COMMANDS,
    {214, 1, EN_UPDATE, 0, DLGValidateField},
    {267, 1, EN_UPDATE, 8, DLGValidateField},
    {222, 1, EN_UPDATE, 8, DLGValidateField},
    {269, 1, EN_UPDATE, 0, DLGValidateField},
    {271, 1, EN_UPDATE, 8, DLGValidateField},
    {226, 1, EN_UPDATE, 8, DLGValidateField},
};

// ---- serial line

const Item kClocks[] = {{"1200 Bps", 1200},       {"2400 Bps", 2400},       {"4800 Bps", 4800},
                        {"9600 Bps", 9600},       {"14400 Bps", 14400},     {"19200 Bps", 19200},
                        {"38400 Bps", 38400},     {"64000 Bps", 64000},     {"128000 Bps", 128000},
                        {"256000 Bps", 256000},   {"512000 Bps", 512000},   {"1024000 Bps", 1024000},
                        {"2048000 Bps", 2048000}, {"External", 0}};
const Item kCodings[] = {{"NRZ", 0}, {"NRZI", 1}};

class LsEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return LsLineRead(Profile(), line_); }
  void Show(HWND dialog) override {
    FillCombo(dialog, 1080, kClocks);
    line_.rate = static_cast<DWORD>(DLGSelectComboData(dialog, 1080, TRUE, line_.rate));
    FillCombo(dialog, 1081, kCodings);
    line_.coding = static_cast<BYTE>(DLGSelectComboData(dialog, 1081, TRUE, line_.coding));
    SendDlgItemMessageA(dialog, 1082, EM_LIMITTEXT, 3, 0);
    SetItemNumber(dialog, 1082, line_.dsr / 1000);
    static constexpr Lock kLocks[] = {{1080, 0x100}, {1081, 0x200}, {1082, 0x400}};
    EnableUnlocked(dialog, Profile()->flags, kLocks);
  }
  int Collect(HWND dialog) override {
    line_.rate = static_cast<DWORD>(DLGGetComboData(dialog, 1080));
    line_.coding = static_cast<BYTE>(DLGGetComboData(dialog, 1081));
    LsLineSetDsrSeconds(line_, Unsigned(ItemText(dialog, 1082)));
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return LsLineWrite(copy, line_); }

 private:
  LsLine line_;
};

const DLG_COMMAND_ENTRY kLsCommands[] = {
    PRF_COMMON_COMMANDS,
    {1082, 1, EN_CHANGE, DLGFieldMax(0, 600), DLGValidateField},
};

// ---- serial port

const Item kInterfacesFull[] = {{"Detect", 1}, {"V11", 2},     {"V24", 3},     {"V35", 4},
                                {"V36", 5},    {"EIA530/RS449", 6}, {"EIA530A", 7}, {"Disabled", 0}};
const Item kInterfacesShort[] = {{"Detect", 1}, {"V11", 2}, {"V24", 3}, {"V35", 4}, {"Disabled", 0}};
const Item kSignals[] = {{"Transparent", 2}, {"Ignored", 0}, {"Ext. Modem", 1}};

class LsPortEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return LsPortRead(Profile(), port_); }
  void Show(HWND dialog) override {
    if (Profile()->flags & PRF_LS_FULL_INTERFACES) FillCombo(dialog, 1064, kInterfacesFull);
    else FillCombo(dialog, 1064, kInterfacesShort);
    port_.interface = static_cast<BYTE>(DLGSelectComboData(dialog, 1064, TRUE, port_.interface));
    FillCombo(dialog, 1065, kSignals);
    port_.signals = static_cast<BYTE>(DLGSelectComboData(dialog, 1065, TRUE, port_.signals));
  }
  int Collect(HWND dialog) override {
    port_.interface = static_cast<BYTE>(DLGGetComboData(dialog, 1064));
    port_.signals = static_cast<BYTE>(DLGGetComboData(dialog, 1065));
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return LsPortWrite(copy, port_); }

 private:
  LsPort port_;
};

const DLG_COMMAND_ENTRY kCommonCommands[] = {PRF_COMMON_COMMANDS};

// ---- digital modem port

class DmPortEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override {
    if (!PRFListIsSound(Profile())) return Refusal{PRF_MSG_BAD_LENGTH, 14531};
    aLaw_ = DmPortReadALaw(Profile());
    return Refusal{};
  }
  void Show(HWND dialog) override { CheckRadioButton(dialog, 1237, 1238, aLaw_ ? 1237 : 1238); }
  int Collect(HWND dialog) override {
    aLaw_ = IsDlgButtonChecked(dialog, 1237) == BST_CHECKED;
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return DmPortWrite(copy, aLaw_); }

 private:
  bool aLaw_ = true;
};

// ---- T1/E1 protocol profile

const Item kIdle[] = {{"Mark", 1}, {"Flags", 2}};
const Item kCrc[] = {{"None", 1}, {"CRC16", 3}, {"CRC32", 2}};

class DdsEditor : public Editor {
 public:
  using Editor::Editor;
  Refusal Read() override { return DdsProtocolRead(Profile(), protocol_); }
  void Show(HWND dialog) override {
    SendDlgItemMessageA(dialog, 1324, EM_LIMITTEXT, 2, 0);
    SetItemNumber(dialog, 1324, protocol_.channel);
    FillCombo(dialog, 1286, kIdle);
    protocol_.idle = static_cast<BYTE>(DLGSelectComboData(dialog, 1286, TRUE, protocol_.idle));
    FillCombo(dialog, 1323, kCrc);
    protocol_.crc = static_cast<BYTE>(DLGSelectComboData(dialog, 1323, TRUE, protocol_.crc));
    static constexpr Lock kLocks[] = {{1324, 0x100}, {1286, 0x200}, {1323, 0x400}};
    EnableUnlocked(dialog, Profile()->flags, kLocks);
  }
  int Collect(HWND dialog) override {
    protocol_.channel = static_cast<BYTE>(Unsigned(ItemText(dialog, 1324)));
    protocol_.idle = static_cast<BYTE>(DLGGetComboData(dialog, 1286));
    protocol_.crc = static_cast<BYTE>(DLGGetComboData(dialog, 1323));
    return 0;
  }
  DWORD Write(PRFPROFILE* copy) override { return DdsProtocolWrite(copy, protocol_); }

 private:
  DdsProtocol protocol_;
};

const DLG_COMMAND_ENTRY kDdsCommands[] = {
    PRF_COMMON_COMMANDS,
    {1324, 1, EN_CHANGE, DLGFieldMax(0, 30), DLGValidateField},
};

}  // namespace

}  // namespace stkforms::dialogs

using namespace stkforms::dialogs;

extern "C" {

// Editor, template, help context, command table, result of Cancel.
INT PRFInputISDN(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<IsdnCallEditor>(parent, profile, IDD_PRF_ISDN, 0x03000000, kIsdnCommands, 1);
}
INT PRFInputLS(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<LsEditor>(parent, profile, IDD_PRF_LS, 0x04000000, kLsCommands, 0);
}
INT PRFInputLSPort(HWND parent, PRFPROFILE* port, PRFPROFILE*) {
  return OpenEditor<LsPortEditor>(parent, port, IDD_PRF_LS_PORT, 0x04000001, kCommonCommands, 1);
}
INT PRFInputDMPort(HWND parent, PRFPROFILE* port, PRFPROFILE*) {
  return OpenEditor<DmPortEditor>(parent, port, IDD_PRF_DM_PORT, 0x07000001, kCommonCommands, 1);
}
INT PRFInputDDS(HWND parent, PRFPROFILE* profile) {
  return OpenEditor<DdsEditor>(parent, profile, IDD_PRF_DDS, 0x09000000, kDdsCommands, 1);
}

}  // extern "C"
