// The profile editors driven as a user drives them: each opens on a profile,
// shows its record, refuses what its checks refuse and writes the profile
// only on OK.
#include <functional>
#include <string>

#include "shown.h"
#include "stkforms/frame_relay.h"
#include "stkforms/isdn_port.h"
#include "stkforms/serial.h"
#include "stkforms/t1e1.h"
#include "ui/input.h"
#include "win32/module.h"

namespace {

using shown::AnswerBox;
using shown::Bytes;
using shown::Item;
using shown::Profile;
using shown::EditorRun;
using shown::SetText;
using shown::Window;
namespace drv = shown::drv;


TEST(EditorExports, AProfileWithoutBufferIsRefusedWithoutADialog) {
  Profile none;
  PRFPROFILE noData = none.p;
  noData.data = nullptr;
  PRFPROFILE noRoom = none.p;
  noRoom.capacity = 0;
  for (PRFPROFILE* p : {static_cast<PRFPROFILE*>(nullptr), &noData, &noRoom}) {
    SetLastError(0);
    EXPECT_EQ(PRFInputISDN(nullptr, p), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(PRFInputDMPort(nullptr, p, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

// The library as the setup programs load it: its version from its own
// version record, its exports by name.
TEST(EditorExports, TheLoadedLibraryAnswersItsVersion) {
  orb::win32::RegisterModuleFile("STKFORMS.DLL", ORB_STKFORMS_MODULE);
  HMODULE library = LoadLibraryA("STKFORMS.DLL");
  ASSERT_NE(library, nullptr);
  auto version = reinterpret_cast<DWORD (*)()>(GetProcAddress(library, "PRFGetVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 0x00040010u);
  for (const char* name : {"PRFInputISDN", "PRFInputPPP", "PRFInputX25", "PRFInputX25PKT", "PRFInputX25FRM",
                           "PRFInputFR", "PRFInputFRCV", "PRFInputLS", "PRFInputDDS", "PRFInputISDNPort",
                           "PRFInputLSPort", "PRFInputDMPort", "PRFInputATMPort", "PRFInputDDSPort"})
    EXPECT_NE(GetProcAddress(library, name), nullptr) << name;
  // The record routines are found by name too, and read and write a caller's
  // profile as the library's own editors do.
  auto getTag = reinterpret_cast<BYTE* (*)(PRFPROFILE*, BYTE, BYTE*, BYTE)>(GetProcAddress(library, "PRFGetTag"));
  auto setTag =
      reinterpret_cast<DWORD (*)(PRFPROFILE*, BYTE, BYTE, const void*, BYTE)>(GetProcAddress(library, "PRFSetTag"));
  ASSERT_NE(getTag, nullptr);
  ASSERT_NE(setTag, nullptr);
  BYTE bytes[8] = {};
  PRFPROFILE tags{0, sizeof bytes, bytes, 0, nullptr, 0};
  const BYTE value[5] = {0x12, 0x34, 0, 0, 0};
  EXPECT_EQ(setTag(&tags, 7, 2, value, 0), 0u);
  EXPECT_EQ(setTag(&tags, 8, 5, value, 0), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << "no room for it";
  BYTE length = 0;
  const BYTE* found = getTag(&tags, 7, &length, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(found[1], 0x34);
  EXPECT_EQ(tags.used, 4);
  EXPECT_EQ(tags.changed, 1u);
  auto isdn = reinterpret_cast<INT (*)(HWND, PRFPROFILE*)>(GetProcAddress(library, "PRFInputISDN"));
  SetLastError(0);
  EXPECT_EQ(isdn(nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  FreeLibrary(library);
}

// ---- ISDN call profile

TEST(IsdnCallDialog, NumbersTypedAreWrittenAsElementsOnOk) {
  // National ISDN-1 on a basic rate port: the remote address as keypad.
  Profile p({}, 1u << 16);
  EditorRun run([&] { return PRFInputISDN(nullptr, &p.p); });
  HWND d = Window("ISDN Properties");
  ASSERT_TRUE(d);
  SetText(d, 214, "55x51234");  // the letter is refused as it is typed
  SetText(d, 267, "12");
  EXPECT_EQ(drv::Text(Item(d, 214)), "5551234");
  shown::ExpectPicture("isdn_call", d);
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(p.bytes(), (Bytes{1, 14, 0x2C, 7, '5', '5', '5', '1', '2', '3', '4', 0x71, 3, 0x80, '1', '2'}));
  EXPECT_EQ(p.p.changed, 1u);
}

TEST(IsdnCallDialog, CancelLeavesTheProfileAndARefusedProfileDoesNotOpen) {
  const Bytes stored = {1, 4, 0x70, 2, 0x80, '7'};
  Profile p(stored);
  p.p.changed = 1;
  {
    EditorRun run([&] { return PRFInputISDN(nullptr, &p.p); });
    HWND d = Window("ISDN Properties");
    ASSERT_TRUE(d);
    EXPECT_EQ(drv::Text(Item(d, 214)), "7");
    SetText(d, 214, "99");
    drv::Click(Item(d, IDCANCEL));
    EXPECT_EQ(run.Join(), 1);
  }
  EXPECT_EQ(p.bytes(), stored);
  EXPECT_EQ(p.p.changed, 0u);

  // Record 1 empty: the message names it when messages are asked for.
  Profile bad({1, 0}, PRF_SHOW_MESSAGES);
  EditorRun run([&] { return PRFInputISDN(nullptr, &bad.p); });
  HWND box = Window("Profiles editor");
  ASSERT_TRUE(box);
  EXPECT_EQ(drv::MessageBoxText(box), "TLV record: ISDN_IE_BUF\nIncorrect length, unable to edit profile.");
  drv::AnswerMessageBox(box, "OK");
  EXPECT_EQ(run.Join(), 0);
  EXPECT_EQ(run.error.load(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(IsdnCallDialog, AWriteThatDoesNotFitLeavesTheProfile) {
  // Four bytes of room: the elements do not fit.
  Profile p({}, PRF_SHOW_MESSAGES);
  p.p.capacity = 4;
  EditorRun run([&] { return PRFInputISDN(nullptr, &p.p); });
  HWND d = Window("ISDN Properties");
  ASSERT_TRUE(d);
  SetText(d, 214, "123456");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(AnswerBox(d), "Error : 122\nUnable to update profile.");
  EXPECT_EQ(run.Join(), 0);
  EXPECT_EQ(run.error.load(), 122u);
  EXPECT_EQ(p.p.used, 0u);
  EXPECT_EQ(p.p.changed, 0u);
}

// ---- serial line, serial port, digital modem port

TEST(SerialDialogs, LineClockCodingAndTimer) {
  Profile p;
  EditorRun run([&] { return PRFInputLS(nullptr, &p.p); });
  HWND d = Window("Serial Line Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::Text(Item(d, 1080)), "External");
  EXPECT_EQ(drv::Text(Item(d, 1081)), "NRZ");
  EXPECT_EQ(drv::Text(Item(d, 1082)), "180");
  shown::ExpectPicture("serial_line", d);
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1080), "9600 Bps"));
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1081), "NRZI"));
  SetText(d, 1082, "30");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(p.bytes(), (Bytes{76, 4, 0, 0, 0x25, 0x80, 75, 4, 0, 0, 0x25, 0x80, 71, 1, 1, 84, 4, 0, 0, 0x75, 0x30}));
}

TEST(SerialDialogs, PortEntriesOfTheFlaggedPortAndTheModemCoding) {
  Profile port({}, 2 | PRF_LS_FULL_INTERFACES);
  {
    EditorRun run([&] { return PRFInputLSPort(nullptr, &port.p, nullptr); });
    HWND d = Window("Serial Port Properties");
    ASSERT_TRUE(d);
    EXPECT_EQ(drv::ListItems(Item(d, 1064)).size(), 8u);
    ASSERT_TRUE(drv::SelectListItem(Item(d, 1064), "V35"));
    ASSERT_TRUE(drv::SelectListItem(Item(d, 1065), "Ignored"));
    drv::Click(Item(d, IDOK));
    EXPECT_EQ(run.Join(), 1);
  }
  EXPECT_EQ(port.bytes(), (Bytes{3, 3, 1, 1, 4, 4, 3, 2, 2, 0}));

  Profile modem({5, 3, 6, 1, 1});
  EditorRun run([&] { return PRFInputDMPort(nullptr, &modem.p, nullptr); });
  HWND d = Window("Digital Modem Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::CheckState(Item(d, 1238)), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(Item(d, 1237)), BST_UNCHECKED);
  drv::Click(Item(d, 1237));
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(modem.bytes(), (Bytes{5, 3, 6, 1, 0}));
}

// ---- T1/E1 protocol profile

TEST(T1E1Dialog, ChannelIdleAndCrc) {
  Profile p({2, 1, 4});
  EditorRun run([&] { return PRFInputDDS(nullptr, &p.p); });
  HWND d = Window("T1/E1 Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::Text(Item(d, 1324)), "4");
  EXPECT_EQ(drv::Text(Item(d, 1286)), "Flags");
  EXPECT_EQ(drv::Text(Item(d, 1323)), "CRC16");
  shown::ExpectPicture("t1e1_protocol", d);
  SetText(d, 1324, "12");
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1286), "Mark"));
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1323), "CRC32"));
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(p.bytes(), (Bytes{2, 1, 12, 10, 1, 1, 11, 1, 2}));
}

// Every editor's Help button (and the DS1 dialog's within a port editor)
// opens the library's help file at the dialog's help context; no help file
// is installed, which a box says.
TEST(EditorHelp, TheHelpButtonOpensTheDialogsHelpContext) {
  Profile protocol({2, 1, 4});
  Profile atm({17, 6, 1, 1, 0, 4, 1, 1});
  struct Case {
    const char* caption;
    std::function<INT()> open;
    int inner;  // a button that opens the dialog whose Help is pressed, 0 for none
    const char* innerCaption;
    DWORD context;
  } cases[] = {
      {"T1/E1 Properties", [&] { return PRFInputDDS(nullptr, &protocol.p); }, 0, nullptr, 0x09000000},
      {"ATM Port Properties", [&] { return PRFInputATMPort(nullptr, &atm.p, nullptr); }, 0, nullptr, 0x08000001},
      {"ATM Port Properties", [&] { return PRFInputATMPort(nullptr, &atm.p, nullptr); }, 1329, "DS1 Properties",
       0x06000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + (c.innerCaption ? std::string(" / ") + c.innerCaption : ""));
    EditorRun run(c.open);
    HWND d = Window(c.caption);
    ASSERT_TRUE(d);
    HWND helped = d;
    if (c.inner != 0) {
      drv::Click(Item(d, c.inner));
      helped = Window(c.innerCaption);
      ASSERT_TRUE(helped);
    }
    const int before = orb::ui::HelpRequestCount();
    drv::Click(Item(helped, 9));
    HWND box = drv::WaitForDialog(helped, 5000);
    ASSERT_TRUE(box) << "no help shown";
    EXPECT_EQ(drv::Text(box), "Help");
    drv::AnswerMessageBox(box, "OK");
    ASSERT_TRUE(drv::WaitGone(box));
    EXPECT_EQ(orb::ui::HelpRequestCount(), before + 1);
    const auto asked = orb::ui::LastHelpRequest();
    EXPECT_EQ(asked.file, "STKFORMS.HLP");
    EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXT));
    EXPECT_EQ(asked.data, c.context);
    if (helped != d) {
      drv::Click(Item(helped, IDCANCEL));
      ASSERT_TRUE(drv::WaitGone(helped));
    }
    drv::Click(Item(d, IDCANCEL));
    run.Join();
  }
}

// ---- Frame Relay

TEST(FrameRelayDialogs, DataLinkRefusesN393NotAboveN392ThenWrites) {
  Profile p;
  EditorRun run([&] { return PRFInputFR(nullptr, &p.p); });
  HWND d = Window("Frame Relay Data Link Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::Text(Item(d, 1109)), "2048");
  EXPECT_EQ(drv::Text(Item(d, 1103)), "UI ANSI T1.617 Annex D");
  EXPECT_EQ(drv::CheckState(Item(d, 1221)), BST_CHECKED);
  EXPECT_FALSE(drv::Enabled(Item(d, 1097)));
  shown::ExpectPicture("fr_data_link", d);
  SetText(d, 1107, "4");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(AnswerBox(d),
            "The monitored event count (N393) must be strictly greater than the error threshold (N392).");
  drv::Settle(d);
  EXPECT_EQ(drv::Focus(), Item(d, 1108));
  // Out of its range, N201 is clamped and named with its range.
  SetText(d, 1108, "5");
  SetText(d, 1109, "9000");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(AnswerBox(d), "The maximum frame size (N201) must be enclosed between 260 and 4096 bytes.");
  EXPECT_EQ(drv::Text(Item(d, 1109)), "4096");
  // The I-type protocol with a delayed disconnection.
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1103), "I (Numeroted frames)"));
  EXPECT_TRUE(drv::Enabled(Item(d, 1097)));
  EXPECT_FALSE(drv::Enabled(Item(d, 1105)));
  drv::Click(Item(d, 1219));
  EXPECT_EQ(drv::Text(Item(d, 1218)), "2");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(p.bytes(), (Bytes{3, 2, 0x10, 0, 4, 2, 0x10, 0, 16, 1, 2, 6, 1, 7, 7, 1, 7, 8, 4, 0, 0, 0x05, 0xDC, 9, 4,
                              0, 0, 0x75, 0x30, 22, 4, 0, 0, 0x07, 0xD0}));
}

TEST(FrameRelayDialogs, CircuitFieldsClampedAsTheyAreTyped) {
  Profile p({1, 4, 0, 0, 0, 100});
  EditorRun run([&] { return PRFInputFRCV(nullptr, &p.p); });
  HWND d = Window("Frame Relay Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::Text(Item(d, FR_CIRCUIT_DLCI_FIELD)), "100");
  EXPECT_FALSE(drv::Enabled(Item(d, 1094)));
  drv::Click(Item(d, 1163));  // traffic control on: the defaults
  EXPECT_TRUE(drv::Enabled(Item(d, 1094)));
  EXPECT_EQ(drv::Text(Item(d, 1094)), "16000");
  EXPECT_EQ(drv::Text(Item(d, 1145)), "2000");
  SetText(d, 1145, "300000");
  EXPECT_EQ(AnswerBox(d), "The commited burst (Bc) must be enclosed between 256 and 256000 bytes.");
  EXPECT_EQ(drv::Text(Item(d, 1145)), "256000");
  SetText(d, 1146, "0");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  // CIR 16000, Bc 256000, Be 0.
  EXPECT_EQ(p.bytes(), (Bytes{1, 4, 0, 0, 0, 100, 0, 1, 0, 32, 4, 0, 0, 0x3E, 0x80, 33, 4, 0, 0, 0x3E, 0x80, 34, 4,
                              0, 3, 0xE8, 0x00, 35, 4, 0, 3, 0xE8, 0x00, 36, 4, 0, 0, 0, 0, 37, 4, 0, 0, 0, 0}));
}

// ---- X.25 frame level and its X.32 values

TEST(X25Dialogs, FrameLevelWithX32ValuesSavedByItsOk) {
  Profile p({2, 1, 7, 5, 1, 7});
  EditorRun run([&] { return PRFInputX25FRM(nullptr, &p.p); });
  HWND d = Window("X.25 Frame Level Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::ListItems(Item(d, 1029)).size(), 7u);
  EXPECT_FALSE(drv::Enabled(Item(d, 1028)));
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1022), "Modulo 128"));
  EXPECT_EQ(drv::ListItems(Item(d, 1029)).size(), 127u);
  drv::Click(Item(d, 1023));
  ASSERT_TRUE(drv::Enabled(Item(d, 1028)));
  shown::ExpectPicture("x25_frame", d);
  drv::Click(Item(d, 1028));
  HWND x = Window("X.32 Properties");
  ASSERT_TRUE(x);
  SetText(x, 1040, "0102");
  EXPECT_EQ(drv::Text(Item(x, 1044)), "03");
  drv::Click(Item(x, IDOK));
  EXPECT_EQ(AnswerBox(x), "This parameter is not long enough!");
  const std::string full = "00112233445566778899AABBCCDDEEFF";
  for (int id = 1040; id <= 1043; ++id) SetText(x, id, full);
  drv::Click(Item(x, IDOK));
  ASSERT_TRUE(drv::WaitGone(x));
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  Bytes want = {2, 1, 127, 5, 1, 7, 1, 1, 1, 8, 4, 0, 0, 0x0B, 0xB8, 7, 1, 10, 11, 64};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 16; ++b) want.push_back(BYTE(b * 0x11));
  EXPECT_EQ(p.bytes(), want);
}

TEST(X25Dialogs, PacketLevelGridNormalisedWhenAFieldIsLeft) {
  Profile p;
  p.p.changed = 1;
  {
    // Cancel leaves the changed flag as the caller set it.
    EditorRun run([&] { return PRFInputX25PKT(nullptr, &p.p); });
    HWND d = Window("X.25 Packet Level Properties");
    ASSERT_TRUE(d);
    drv::Click(Item(d, IDCANCEL));
    EXPECT_EQ(run.Join(), 1);
    EXPECT_EQ(p.p.changed, 1u);
    EXPECT_EQ(p.p.used, 0u);
  }
  EditorRun run([&] { return PRFInputX25PKT(nullptr, &p.p); });
  HWND d = Window("X.25 Packet Level Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::CheckState(Item(d, 1070)), BST_CHECKED);  // no timers: use the circuit
  EXPECT_FALSE(drv::Enabled(Item(d, 1014)));                // no incoming circuits: no base
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1076), "DCE"));
  EXPECT_EQ(drv::Text(Item(d, 1059)), "Outgoing");
  EXPECT_EQ(drv::Text(Item(d, 1060)), "Incoming");
  SetText(d, 1018, "10");
  EXPECT_TRUE(drv::Enabled(Item(d, 1014)));
  drv::Click(Item(d, 1012));  // leaving the field puts the ranges in order
  EXPECT_EQ(drv::Text(Item(d, 1015)), "11");
  EXPECT_EQ(drv::Text(Item(d, 1016)), "11");
  shown::ExpectPicture("x25_packet", d);
  drv::Click(Item(d, 1069));
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  Bytes want = {2, 14, 0, 0, 0, 1, 0, 10, 0, 11, 0, 0, 0, 11, 0, 0, 3, 1, 3, 5, 2, 4, 4, 6, 2, 1, 1, 0, 1, 2, 1, 35};
  for (int i = 0; i < 30; ++i) want.push_back(0xFF);
  for (int i = 0; i < 5; ++i) want.push_back(0);
  EXPECT_EQ(p.bytes(), want);
}

// ---- ATM port with its DS1 line settings

TEST(AtmDialog, SlotsChosenOneByOneAndTheLineSettingsWrittenAfterTheRecords) {
  Profile p({17, 3, 1, 1, 0});
  EditorRun run([&] { return PRFInputATMPort(nullptr, &p.p, nullptr); });
  HWND d = Window("ATM Port Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::Text(Item(d, 1281)), "Full Bandwidth");
  EXPECT_EQ(drv::CheckState(Item(d, 1242)), BST_CHECKED);
  EXPECT_EQ(drv::Text(Item(d, 1280)), "5");
  EXPECT_EQ(drv::CheckState(Item(d, 1278)), BST_CHECKED);  // slot 1
  EXPECT_FALSE(drv::Enabled(Item(d, 1278)));
  EXPECT_EQ(drv::CheckState(Item(d, 1251)), BST_CHECKED);  // slot 24
  EXPECT_EQ(drv::CheckState(Item(d, 1250)), BST_UNCHECKED);  // slot 25: not on a T1 line
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1281), "User defined"));
  EXPECT_TRUE(drv::Enabled(Item(d, 1278)));
  EXPECT_FALSE(drv::Enabled(Item(d, 1250)));
  drv::Click(Item(d, 1276));  // slot 3 off
  EXPECT_EQ(drv::Text(Item(d, 1279)), "1472 Kbps");
  shown::ExpectPicture("atm_port", d);

  drv::Click(Item(d, 1329));
  HWND ds1 = Window("DS1 Properties");
  ASSERT_TRUE(ds1);
  EXPECT_EQ(drv::Text(Item(ds1, 1240)), "B8ZS");
  EXPECT_EQ(drv::Text(Item(ds1, 1239)), "CRC6");
  EXPECT_FALSE(drv::Enabled(Item(ds1, 1242)));
  drv::Click(Item(ds1, 1241));  // the CSU on: build-out and the protocols
  EXPECT_TRUE(drv::Enabled(Item(ds1, 1242)));
  EXPECT_TRUE(drv::Enabled(Item(ds1, 1243)));
  ASSERT_TRUE(drv::SelectListItem(Item(ds1, 1242), "   15 dB"));
  drv::Click(Item(ds1, 1244));
  ASSERT_TRUE(drv::SelectListItem(Item(ds1, 1235), "F4"));  // no protocols without ESF
  EXPECT_FALSE(drv::Enabled(Item(ds1, 1244)));
  EXPECT_EQ(drv::CheckState(Item(ds1, 1244)), BST_UNCHECKED);
  ASSERT_TRUE(drv::SelectListItem(Item(ds1, 1235), "ESF"));
  drv::Click(Item(ds1, 1243));
  drv::Click(Item(ds1, IDOK));
  ASSERT_TRUE(drv::WaitGone(ds1));
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(p.p.changed, 1u);
  EXPECT_EQ(p.bytes(), (Bytes{17, 43, 1, 1, 0, 4, 1, 2, 12, 4, 0, 0xFF, 0xFF, 0xFB, 13, 2, 0, 0, 14, 4, 0, 0, 0, 5,
                              3, 1, 1, 6, 1, 1, 7, 1, 2, 5, 1, 1, 8, 1, 2, 9, 1, 3, 10, 1, 2}))
      << shown::Hex(p.bytes());
}

TEST(AtmDialog, Ds1CancelPutsTheSettingsBack) {
  Profile p({17, 6, 1, 1, 0, 4, 1, 1});  // an E1 line
  EditorRun run([&] { return PRFInputATMPort(nullptr, &p.p, nullptr); });
  HWND d = Window("ATM Port Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::CheckState(Item(d, 1241)), BST_CHECKED);
  drv::Click(Item(d, 1329));
  HWND ds1 = Window("DS1 Properties");
  ASSERT_TRUE(ds1);
  EXPECT_EQ(drv::Text(Item(ds1, 1240)), "HDB3");
  EXPECT_FALSE(drv::Enabled(Item(ds1, 1235))) << "framing fixed on E1";
  EXPECT_FALSE(drv::Enabled(Item(ds1, 1241))) << "no CSU on E1";
  shown::ExpectPicture("ds1_e1", ds1);
  ASSERT_TRUE(drv::SelectListItem(Item(ds1, 1247), "Master Clock"));
  drv::Click(Item(ds1, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(ds1));
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(p.bytes(), (Bytes{17, 43, 1, 1, 0, 4, 1, 1, 12, 4, 0, 0, 0, 0, 13, 2, 0, 0, 14, 4, 0, 0, 0, 5, 3, 1, 1,
                              6, 1, 1, 7, 1, 1, 5, 1, 3, 8, 1, 1, 9, 1, 1, 10, 1, 1}));
}

// ---- T1/E1 leased line service port

Bytes DdsChannelRecord(BYTE number, DWORD mask) {
  return {17, 15, 1, 1, 0, 16, 1, number, 18, 1, 2, 17, 4, BYTE(mask >> 24), BYTE(mask >> 16), BYTE(mask >> 8), BYTE(mask)};
}

TEST(T1E1PortDialog, SlotsMovedBetweenChannelsWithTheQuestionsTheyAsk) {
  Bytes profile = {17, 10, 1, 1, 0, 4, 1, 1, 15, 2, 8, 0};  // port 0 on an E1 line
  for (const Bytes& c : {DdsChannelRecord(0, 0x1), DdsChannelRecord(1, 0x6), DdsChannelRecord(2, 0x8),
                         DdsChannelRecord(3, 0x30)})
    profile.insert(profile.end(), c.begin(), c.end());
  Profile p(profile);
  EditorRun run([&] { return PRFInputDDSPort(nullptr, &p.p, nullptr); });
  HWND d = Window("T1/E1 Leased Line Service Port Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::Text(Item(d, 1327)), "User-defined");
  EXPECT_EQ(drv::ListItems(Item(d, 1285)), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(drv::ListItems(Item(d, 1310)), (std::vector<std::string>{"Time Slot 01"}));
  EXPECT_EQ(drv::Text(Item(d, 1309)), "(64 Kbps)");
  shown::ExpectPicture("t1e1_port", d);
  // The only slot of channel 2 into channel 0: Yes deletes channel 2, and
  // channel 3 becomes 2.
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1311), "04 (Channel 2)"));
  drv::Click(Item(d, 1314));
  HWND question = drv::WaitForDialog(d, 10000);
  ASSERT_TRUE(question);
  EXPECT_EQ(drv::MessageBoxText(question).rfind("One or several channels have only one time slot (for example Channel 2 "
                                                "is only configured with Time Slot 4)", 0),
            0u);
  drv::AnswerMessageBox(question, "Yes");
  drv::Settle(d);
  EXPECT_EQ(drv::ListItems(Item(d, 1285)), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(drv::ListItems(Item(d, 1310)), (std::vector<std::string>{"Time Slot 01", "Time Slot 04"}));
  EXPECT_EQ(drv::Text(Item(d, 1309)), "(128 Kbps)");
  // Deleting the last channel asks first; No keeps it.
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1285), "2"));
  drv::Click(Item(d, 1308));
  HWND ask = drv::WaitForDialog(d, 10000);
  ASSERT_TRUE(ask);
  EXPECT_EQ(drv::MessageBoxText(ask).rfind("Are you sure you want to delete the channel 2?\n\nAfter this deletion", 0), 0u)
      << drv::MessageBoxText(ask);
  drv::AnswerMessageBox(ask, "No");
  drv::Settle(d);
  EXPECT_EQ(drv::ListItems(Item(d, 1285)).size(), 3u);
  // A predefined bandwidth keeps channel 0 alone, once confirmed.
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1327), "256 Kbps  (Time Slots 1 to 4)"));
  HWND keep = drv::WaitForDialog(d, 10000);
  ASSERT_TRUE(keep);
  drv::AnswerMessageBox(keep, "No");
  drv::Settle(d);
  EXPECT_EQ(drv::Text(Item(d, 1327)), "User-defined");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  stkforms::DdsPort back;
  ASSERT_FALSE(stkforms::DdsPortRead(&p.p, back));
  EXPECT_EQ(back.channels, 3);
  EXPECT_EQ(back.channel[0].mask, 0x9u);
  EXPECT_EQ(back.channel[1].mask, 0x6u);
  EXPECT_EQ(back.channel[2].mask, 0x30u);
  EXPECT_FALSE(back.t1);
}

// ---- ISDN port with its D-channel profile

TEST(IsdnPortDialog, BasicRateNumbersTeisAndTheDChannelProfile) {
  Profile port({17, 5, 2, 0x20, 0x01, 0, 0});  // port 2, basic rate, ETSI
  Profile dchannel;
  EditorRun run([&] { return PRFInputISDNPort(nullptr, &port.p, &dchannel.p); });
  HWND d = Window("ISDN Port Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::Text(Item(d, 1206)), "ETSI  EUROISDN");
  EXPECT_FALSE(drv::Enabled(Item(d, 228))) << "no SPID on ETSI";
  EXPECT_FALSE(drv::Enabled(Item(d, 239)));
  ASSERT_TRUE(drv::SelectListItem(Item(d, 1206), "NT DMS100 NI1"));
  EXPECT_TRUE(drv::Enabled(Item(d, 230)));
  EXPECT_TRUE(drv::Enabled(Item(d, 1204)));
  SetText(d, 226, "123");
  drv::Click(Item(d, 1203));
  EXPECT_EQ(drv::Text(Item(d, 239)), "0");
  SetText(d, 239, "5");
  drv::Click(Item(d, 1054));
  SetText(d, 1210, "12");
  SetText(d, 228, "0101");
  SetText(d, 229, "5551000");
  shown::ExpectPicture("isdn_port", d);
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(dchannel.bytes(), (Bytes{19, 3, 2, 0, 12}));
  EXPECT_EQ(dchannel.p.changed, 1u);
  stkforms::IsdnPortState back;
  ASSERT_FALSE(stkforms::IsdnPortRead(&port.p, &dchannel.p, back));
  EXPECT_EQ(back.switchCode, 1);
  EXPECT_EQ(back.sets, 2);
  EXPECT_EQ(back.nds1, "123");
  EXPECT_TRUE(back.terminal[0].fixedTei);
  EXPECT_EQ(back.terminal[0].tei, 5);
  EXPECT_EQ(back.terminal[0].spid, "0101");
  EXPECT_EQ(back.terminal[0].directory, "5551000");
  EXPECT_TRUE(back.x25OverD);
  EXPECT_EQ(back.x25Tei, 12);
}

TEST(IsdnPortDialog, APrimaryRatePortOpensItsOwnTemplateAndCancelClearsBothFlags) {
  const Bytes stored = {17, 5, 0, 0x51, 0x01, 0, 0};  // primary rate T1, National ISDN-1
  Profile port(stored);
  Profile dchannel;
  port.p.changed = dchannel.p.changed = 1;
  EditorRun run([&] { return PRFInputISDNPort(nullptr, &port.p, &dchannel.p); });
  HWND d = Window("ISDN Port Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(Item(d, 226), nullptr);
  EXPECT_TRUE(drv::Enabled(Item(d, 10)));
  EXPECT_EQ(drv::Text(Item(d, 1206)), "NI1 (NT DMS100 or AT&T)");
  EXPECT_EQ(drv::ListItems(Item(d, 1206)).size(), 5u);
  drv::Click(Item(d, 10));
  HWND ds1 = Window("DS1 Properties");
  ASSERT_TRUE(ds1);
  EXPECT_FALSE(drv::Enabled(Item(ds1, 1235)));
  EXPECT_TRUE(drv::Enabled(Item(ds1, 1241)));
  drv::Click(Item(ds1, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(ds1));
  drv::Click(Item(d, IDCANCEL));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(port.bytes(), stored);
  EXPECT_EQ(port.p.changed, 0u);
  EXPECT_EQ(dchannel.p.changed, 0u);
}

// ---- PPP

Bytes TagOf(Profile& p, BYTE tag) {
  BYTE len = 0;
  const BYTE* v = PRFGetTag(&p.p, tag, &len, 0);
  return v ? Bytes(v, v + len) : Bytes{};
}

TEST(PppDialog, AuthenticationSetsOnTheirTabsCheckedOnOk) {
  Profile p({3, 3, 2, 2, 2});  // Local CHAP, mandatory
  EditorRun run([&] { return PRFInputPPP(nullptr, &p.p); });
  HWND d = Window("PPP Properties");
  ASSERT_TRUE(d);
  EXPECT_EQ(drv::CheckState(Item(d, 408)), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(Item(d, 406)), BST_CHECKED);
  SetText(d, 257, "0x41,\"BC\"");
  SetText(d, 259, "\"peer\"");
  SetText(d, 261, "secret");
  SetText(d, 268, "secreT");
  shown::ExpectPicture("ppp", d);
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(AnswerBox(d),
            "The password was not correctly confirmed. Be sure that the confirmation password exactly matches the "
            "password.");
  drv::Settle(d);
  EXPECT_EQ(drv::Focus(), Item(d, 268));
  SetText(d, 268, "secret");
  // Local PAP on: its own tab, without a local identifier yet.
  drv::Click(Item(d, 409));
  EXPECT_FALSE(drv::Visible(Item(d, 259))) << "PAP has no remote identifier";
  EXPECT_EQ(drv::Text(Item(d, 257)), "");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(AnswerBox(d), "You must enter a local identifier.");
  drv::Settle(d);
  EXPECT_EQ(drv::Focus(), Item(d, 257));
  // "Same as" Local CHAP: its values, its fields locked.
  ASSERT_TRUE(drv::SelectListItem(Item(d, 412), "Local CHAP"));
  // The list, filled again for the choice just made, shows it.
  EXPECT_EQ(drv::Text(Item(d, 412)), "Local CHAP");
  EXPECT_FALSE(drv::Enabled(Item(d, 261)));
  EXPECT_EQ(drv::Text(Item(d, 257)), "0x41,\"BC\"");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(TagOf(p, 3), (Bytes{2, 2, 2}));
  EXPECT_EQ(TagOf(p, 138), (Bytes{0x41, 0x42, 0x43}));
  EXPECT_EQ(TagOf(p, 139), (Bytes{'p', 'e', 'e', 'r'}));
  EXPECT_EQ(TagOf(p, 140), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(TagOf(p, 136), (Bytes{0x41, 0x42, 0x43}));
  EXPECT_EQ(TagOf(p, 137), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(TagOf(p, 132).size(), 12u);
}

TEST(X25Dialogs, CallPropertiesWithUserDataInTheByteListForm) {
  Profile p;
  EditorRun run([&] { return PRFInputX25(nullptr, &p.p); });
  HWND d = Window("X.25 Properties");
  ASSERT_TRUE(d);
  SetText(d, 208, "1234a5");  // digits only
  EXPECT_EQ(drv::Text(Item(d, 208)), "12345");
  SetText(d, 217, "12*");
  SetText(d, 183, "0x01,\"AB");
  drv::Click(Item(d, 185));
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(AnswerBox(d), "Syntax error!\n\nEx: 0x33,255,\"ASCII\",0x00");
  drv::Settle(d);
  EXPECT_EQ(drv::Focus(), Item(d, 183));
  SetText(d, 183, "0x01,\"AB\"");
  drv::Click(Item(d, IDOK));
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(TagOf(p, 33), (Bytes{'1', '2', '3', '4', '5', 0}));
  EXPECT_EQ(TagOf(p, 34), (Bytes{1, 'A', 'B'}));
  EXPECT_EQ(TagOf(p, 35), (Bytes{2}));
  EXPECT_EQ(TagOf(p, 48), (Bytes{'1', '2', '*', 0}));
  EXPECT_EQ(TagOf(p, 67), (Bytes{7}));
  EXPECT_EQ(TagOf(p, 51), (Bytes{3}));
}

}  // namespace
