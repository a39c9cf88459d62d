// The table-driven dialog driven as a user drives it: message, command and
// tooltip tables, handlers muted while the dialog fills its controls, F1 and
// context help, and field validation when a field loses the focus.
#include <mutex>
#include <vector>

#include "dlg_fixture.h"
#include "res/resource.h"
#include "ui/prsht.h"

namespace {

using namespace dlgtest;

std::mutex g_mx;
std::vector<std::pair<UINT, UINT>> g_calls;  // (control id, code) of command handlers
std::atomic<int> g_nameChanges{0};
std::atomic<int> g_notRun{0};
std::atomic<LPARAM> g_initParam{0};
std::atomic<int> g_changesDuringInit{-1};

void Note(UINT id, LPARAM code) {
  std::lock_guard<std::mutex> l(g_mx);
  g_calls.emplace_back(id, static_cast<UINT>(code));
}
std::vector<std::pair<UINT, UINT>> CallsFor(UINT id) {
  std::lock_guard<std::mutex> l(g_mx);
  std::vector<std::pair<UINT, UINT>> r;
  for (auto& c : g_calls)
    if (c.first == id) r.push_back(c);
  return r;
}

const DLG_COMBO_ID kPorts[] = {{IDS_PORT_ONE, 0x11}, {IDS_PORT_TWO, 0x22}, {IDS_PORT_THREE, 0x33}};

INT_PTR OnInit(HWND h, WPARAM, LPARAM lp, LPARAM) {
  g_initParam = lp;
  DWORD old = DLGEnableHandlers(h, 0);
  DLGFillComboIds(h, IDC_KIND, kPorts, 3, TRUE);
  SendDlgItemMessageA(h, IDC_KIND, CB_SETCURSEL, 0, 0);
  SetDlgItemTextA(h, IDC_NAME, "Line 1");
  g_changesDuringInit = g_nameChanges.load();
  DLGEnableHandlers(h, old);
  return TRUE;
}
// WM_APP mutes (wParam 0) or unmutes the command handlers; it notes the
// previous state + 100.
std::atomic<int> g_muteResult{-1};
INT_PTR OnMute(HWND h, WPARAM wp, LPARAM, LPARAM) {
  g_muteResult = static_cast<int>(100 + DLGEnableHandlers(h, static_cast<DWORD>(wp)));
  return TRUE;
}

INT_PTR OnNameChange(HWND, UINT id, LPARAM code, LPARAM, DWORD) {
  ++g_nameChanges;
  Note(id, code);
  return 1;
}
INT_PTR OnKind(HWND, UINT id, LPARAM code, LPARAM, DWORD) {
  Note(id, code);
  return 1;
}
INT_PTR NeverRun(HWND, UINT, LPARAM, LPARAM, DWORD) {
  ++g_notRun;
  return 1;
}

const DLG_MESSAGE_ENTRY kMessages[] = {{WM_INITDIALOG, OnInit}, {WM_APP, OnMute}};
const DLG_COMMAND_ENTRY kCommands[] = {
    {IDC_NAME, 1, EN_CHANGE, 0, OnNameChange},
    {IDC_KIND, 0, 0, 0, OnKind},
    {IDC_APPLY, 1, BN_CLICKED, 0, nullptr},  // swallowed
    {IDC_APPLY, 0, 0, 0, NeverRun},          // the first match wins
    {IDC_NUMBER, 1, EN_KILLFOCUS, DLGFieldMax(0, 255, 1, true), DLGValidateField},
    {IDOK, 0, 0, 7, DLGEndHandler},
    {IDCANCEL, 0, 0, IDCANCEL, DLGEndHandler},
};
const DLG_TOOLTIP_ENTRY kTips[] = {{IDC_NAME, IDS_TIP_NAME}, {IDC_APPLY, 0x10000 | IDS_TIP_APPLY}};

DLG_RECORD LineRecord() {
  DLG_RECORD r;
  r.messageCount = 2;
  r.messages = kMessages;
  r.commandCount = sizeof kCommands / sizeof kCommands[0];
  r.commands = kCommands;
  r.tooltipCount = 2;
  r.tooltips = kTips;
  r.helpContext = 77;
  r.helpFile = "LINE.HLP";
  r.templateId = IDD_LINE;
  return r;
}

std::string TipText(HWND tip, HWND dialog, HWND control) {
  char text[128] = "";
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = dialog;
  ti.uId = reinterpret_cast<UINT_PTR>(control);
  ti.lpszText = text;
  SendMessageA(tip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&ti));
  return text;
}

// The help request that a WinHelp call made, read while its message box is
// still open (the list of ids lives on the caller's stack until then).
struct Help {
  std::string file;
  UINT command = 0;
  ULONG_PTR data = 0;
  DWORD ids[2] = {0, 0};
  HWND hwnd = nullptr;
};
Help TakeHelp(HWND dialog, int before) {
  Help h;
  HWND box = drv::WaitForDialog(dialog, 5000);
  EXPECT_TRUE(box) << "no help box";
  EXPECT_EQ(orb::ui::HelpRequestCount(), before + 1);
  orb::ui::HelpRequest r = orb::ui::LastHelpRequest();
  h.file = r.file;
  h.command = r.command;
  h.data = r.data;
  h.hwnd = r.hwnd;
  if ((r.command == HELP_WM_HELP || r.command == HELP_CONTEXTMENU) && r.data != 0) {
    const auto* ids = reinterpret_cast<const DWORD*>(r.data);
    h.ids[0] = ids[0];
    h.ids[1] = ids[1];
  }
  if (box) {
    drv::AnswerMessageBox(box, "OK");
    drv::WaitGone(box);
  }
  return h;
}

TEST(DialogFramework, TablesMutingHelpAndValidationDrivenByTheUser) {
  g_calls.clear();
  g_nameChanges = 0;
  g_notRun = 0;
  DLG_RECORD record = LineRecord();
  ModalRun ui([&] { return DLGRun(nullptr, 0, &record, 0x5A5A, DLG_RUN_MODAL); });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  drv::Settle(dlg);
  EXPECT_EQ(drv::Text(dlg), "Line");
  EXPECT_EQ(DLGRecordOf(dlg), &record);
  EXPECT_EQ(record.window, dlg);
  EXPECT_EQ(record.isPage, 0u);
  EXPECT_EQ(record.messagesOn, 1u);
  EXPECT_EQ(record.commandsOn, 1u);
  // WM_INITDIALOG's handler got the user parameter, and the notifications of
  // its own filling reached no handler.
  EXPECT_EQ(g_initParam.load(), 0x5A5A);
  EXPECT_EQ(g_changesDuringInit.load(), 0);
  EXPECT_EQ(g_nameChanges.load(), 0);
  EXPECT_TRUE(CallsFor(IDC_KIND).empty());
  EXPECT_EQ(drv::ListItems(drv::FindById(dlg, IDC_KIND)),
            (std::vector<std::string>{"First port", "Second port", "Third port"}));
  EXPECT_EQ(drv::Text(drv::FindById(dlg, IDC_NAME)), "Line 1");

  // Tooltips: one control, a tool per entry, texts from the string table.
  ASSERT_TRUE(record.tooltipWindow);
  EXPECT_EQ(SendMessageA(record.tooltipWindow, TTM_GETTOOLCOUNT, 0, 0), 2);
  EXPECT_EQ(TipText(record.tooltipWindow, dlg, drv::FindById(dlg, IDC_NAME)), "The name of the line");
  EXPECT_EQ(TipText(record.tooltipWindow, dlg, drv::FindById(dlg, IDC_APPLY)), "Applies the settings");

  // Typing reaches the EN_CHANGE entry (match code 1), once per character.
  HWND name = drv::FindById(dlg, IDC_NAME);
  drv::FocusAndType(name, "ab");
  EXPECT_EQ(g_nameChanges.load(), 2);
  for (auto& c : CallsFor(IDC_NAME)) EXPECT_EQ(c.second, static_cast<UINT>(EN_CHANGE));

  // Muted: typing and the swallowing entry reach nothing; the message table
  // still runs (the unmute comes through it).
  SendMessageA(dlg, WM_APP, 0, 0);
  EXPECT_EQ(g_muteResult.load(), 101);
  drv::Type("c");
  EXPECT_EQ(g_nameChanges.load(), 2);
  SendMessageA(dlg, WM_APP, 1, 0);
  EXPECT_EQ(g_muteResult.load(), 100);
  drv::Type("d");
  EXPECT_EQ(g_nameChanges.load(), 3);
  EXPECT_EQ(drv::Text(name), "Line 1abcd");

  // The NULL entry of Apply swallows its click; the second entry never runs.
  drv::Click(drv::FindById(dlg, IDC_APPLY));
  EXPECT_EQ(g_notRun.load(), 0);

  // Match code 0: every notification of the combo box reaches the entry.
  drv::SelectListItem(drv::FindById(dlg, IDC_KIND), "Third port");
  std::vector<UINT> codes;
  for (auto& c : CallsFor(IDC_KIND)) codes.push_back(c.second);
  EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<UINT>(CBN_SELCHANGE)), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<UINT>(CBN_DROPDOWN)), codes.end());
  EXPECT_EQ(DLGGetComboData(dlg, IDC_KIND), 0x33);

  // F1 in the name field: pop-up help of the field with its help id.
  int before = orb::ui::HelpRequestCount();
  SetFocus(nullptr);
  drv::Click(name);
  drv::Key(VK_F1);
  Help f1 = TakeHelp(dlg, before);
  EXPECT_EQ(f1.file, "LINE.HLP");
  EXPECT_EQ(f1.command, static_cast<UINT>(HELP_WM_HELP));
  EXPECT_EQ(f1.ids[0], static_cast<DWORD>(IDC_NAME));
  EXPECT_EQ(f1.ids[1], static_cast<DWORD>(HID_NAME));
  EXPECT_EQ(f1.hwnd, name);

  // Context help on a label: the field that the label names speaks for it.
  before = orb::ui::HelpRequestCount();
  drv::Click(drv::FindById(dlg, IDC_NAME_LABEL), 1);
  Help ctx = TakeHelp(dlg, before);
  EXPECT_EQ(ctx.command, static_cast<UINT>(HELP_CONTEXTMENU));
  EXPECT_EQ(ctx.ids[0], static_cast<DWORD>(IDC_NAME));
  EXPECT_EQ(ctx.ids[1], static_cast<DWORD>(HID_NAME));

  // Context help on an empty spot of the dialog, which has no help id: an
  // empty list.
  before = orb::ui::HelpRequestCount();
  drv::ClickAt(dlg, 280, 5, 1);
  Help ctxDlg = TakeHelp(dlg, before);
  EXPECT_EQ(ctxDlg.command, static_cast<UINT>(HELP_CONTEXTMENU));
  EXPECT_EQ(ctxDlg.ids[0], 0u);
  EXPECT_EQ(ctxDlg.ids[1], 0u);

  // The Help button has no entry: the dialog's help context opens.
  before = orb::ui::HelpRequestCount();
  drv::Click(drv::FindById(dlg, IDHELP));
  Help button = TakeHelp(dlg, before);
  EXPECT_EQ(button.command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(button.data, 77u);

  // Validation when the number field loses the focus: above the highest
  // value the last digit goes, below the lowest the lowest comes back.
  HWND number = drv::FindById(dlg, IDC_NUMBER);
  int beeps = orb::ui::BeepCount();
  drv::FocusAndType(number, "300");
  BoxAnswerer high(dlg);
  drv::Key(VK_TAB);
  Box hb = high.Join();
  EXPECT_EQ(hb.caption, "WAN Adapters Setup");
  EXPECT_EQ(hb.text, "The highest value is : 255");
  drv::Settle(dlg);
  EXPECT_EQ(drv::Text(number), "30");
  EXPECT_EQ(drv::Focus(), number);
  EXPECT_EQ(orb::ui::BeepCount(), beeps + 1);  // the stop icon's beep

  SetDlgItemTextA(dlg, IDC_NUMBER, "0");
  BoxAnswerer low(dlg);
  drv::Key(VK_TAB);
  Box lb = low.Join();
  EXPECT_EQ(lb.text, "The lowest value is : 1.");
  drv::Settle(dlg);
  EXPECT_EQ(drv::Text(number), "1");
  EXPECT_EQ(drv::Focus(), number);

  // A valid value lets the focus go.
  SetDlgItemTextA(dlg, IDC_NUMBER, "200");
  drv::Key(VK_TAB);
  EXPECT_NE(drv::Focus(), number);
  EXPECT_EQ(drv::Text(number), "200");

  // OK ends the dialog with the entry parameter.
  drv::Click(drv::FindById(dlg, IDOK));
  EXPECT_EQ(ui.Join(), 7);
  // The record keeps its window and switches after the end.
  EXPECT_EQ(record.window, dlg);
  EXPECT_EQ(record.commandsOn, 1u);
}

INT_PTR CountNotify(HWND, UINT id, LPARAM notification, LPARAM, DWORD param) {
  const auto* n = reinterpret_cast<const NMHDR*>(notification);
  Note(id, n->code + param);
  return TRUE;
}

TEST(DialogFramework, PageDescriptionsAndNotifications) {
  g_calls.clear();
  static const DLG_COMMAND_ENTRY commands[] = {{IDC_PORTS, 1, 0x1234, 55, CountNotify},
                                              {IDCANCEL, 0, 0, 3, DLGEndHandler}};
  DLG_RECORD record = LineRecord();
  record.messageCount = 0;
  record.commands = commands;
  record.commandCount = 2;
  record.tooltipCount = 0;
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  page.lParam = reinterpret_cast<LPARAM>(&record);
  ModalRun ui([&] {
    return DialogBoxParamA(DLGModule(), MAKEINTRESOURCEA(IDD_LINE), nullptr, DLGDialogProc,
                           reinterpret_cast<LPARAM>(&page));
  });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  drv::Settle(dlg);
  EXPECT_EQ(DLGRecordOf(dlg), &record);
  EXPECT_EQ(record.isPage, 1u);
  EXPECT_EQ(record.tooltipWindow, nullptr);
  // A notification matched by its header's control id and code.
  NMHDR hdr{drv::FindById(dlg, IDC_PORTS), IDC_PORTS, 0x1234};
  SendMessageA(dlg, WM_NOTIFY, IDC_PORTS, reinterpret_cast<LPARAM>(&hdr));
  hdr.code = 0x1235;  // another code: no entry
  SendMessageA(dlg, WM_NOTIFY, IDC_PORTS, reinterpret_cast<LPARAM>(&hdr));
  // The handler saw the header and its entry parameter (55).
  EXPECT_EQ(CallsFor(IDC_PORTS), (std::vector<std::pair<UINT, UINT>>{{IDC_PORTS, 0x1234u + 55}}));
  // PSN_HELP on a page opens the help context.
  static NMHDR help{dlg, 0, static_cast<UINT>(PSN_HELP)};
  int before = orb::ui::HelpRequestCount();
  PostMessageA(dlg, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&help));
  Help h = TakeHelp(dlg, before);
  EXPECT_EQ(h.command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(h.data, 77u);
  drv::Click(drv::FindById(dlg, IDCANCEL));
  EXPECT_EQ(ui.Join(), 3);
}

TEST(DialogFramework, ModelessRunsAndRecordsThatAreNotRecords) {
  DLG_RECORD record = LineRecord();
  record.helpFile = nullptr;
  HWND dlg = reinterpret_cast<HWND>(DLGRun(nullptr, IDD_LINE, &record, 9, 0));
  ASSERT_TRUE(dlg);
  EXPECT_EQ(record.window, dlg);
  EXPECT_EQ(g_initParam.load(), 9);
  // Without a help file the Help button finds no help.
  int before = orb::ui::HelpRequestCount();
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 0);
  EXPECT_EQ(orb::ui::HelpRequestCount(), before);
  EXPECT_EQ(DLGEnableHandlers(dlg, 0), 1u);
  EXPECT_EQ(DLGEnableHandlers(dlg, 1), 0u);
  DestroyWindow(dlg);
  // A template that does not exist: no window, and -1 for a modal run.
  EXPECT_EQ(DLGRun(nullptr, 9999, &record, 0, 0), 0);
  EXPECT_EQ(DLGRun(nullptr, 9999, &record, 0, DLG_RUN_MODAL), -1);
  // A creation parameter that is neither a record nor a page with one.
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  HWND bare = CreateDialogParamA(DLGModule(), MAKEINTRESOURCEA(IDD_LINE), nullptr, DLGDialogProc,
                                 reinterpret_cast<LPARAM>(&page));
  ASSERT_TRUE(bare);
  EXPECT_EQ(DLGRecordOf(bare), nullptr);
  EXPECT_EQ(DLGEnableHandlers(bare, 0), 0u);
  DestroyWindow(bare);
}

}  // namespace

namespace {

std::atomic<int> g_helpEntry{0}, g_contextEntry{0}, g_helpButton{0};
std::atomic<INT_PTR> g_contextAnswer{0};
INT_PTR OnHelpMessage(HWND, WPARAM, LPARAM, LPARAM) {
  ++g_helpEntry;
  return TRUE;
}
INT_PTR OnContextMenu(HWND, WPARAM, LPARAM, LPARAM) {
  ++g_contextEntry;
  return g_contextAnswer.load();
}
INT_PTR OnHelpButton(HWND, UINT, LPARAM, LPARAM, DWORD) {
  ++g_helpButton;
  return TRUE;
}

// Sends a message on this thread and answers the help box it may open.
// True when a box opened (WinHelp was called).
bool SendAndAnswerHelp(HWND dlg, UINT msg, WPARAM wp, LPARAM lp, UINT* command) {
  int before = orb::ui::HelpRequestCount();
  std::atomic<bool> done{false};
  std::thread answer([&] {
    while (!done) {
      HWND box = drv::WaitForDialog(dlg, 50);
      if (box) {
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(drv::FindById(box, IDOK)));
        drv::WaitGone(box, 5000);
      }
    }
  });
  SendMessageA(dlg, msg, wp, lp);
  done = true;
  answer.join();
  if (command) *command = orb::ui::LastHelpRequest().command;
  return orb::ui::HelpRequestCount() != before;
}

TEST(DialogFramework, HelpEntriesAgainstTheBuiltInHelp) {
  static const DLG_MESSAGE_ENTRY messages[] = {{WM_HELP, OnHelpMessage}, {WM_CONTEXTMENU, OnContextMenu}};
  static const DLG_COMMAND_ENTRY commands[] = {{IDHELP, 0, 0, 0, OnHelpButton}};
  DLG_RECORD record = LineRecord();
  record.messages = messages;
  record.messageCount = 2;
  record.commands = commands;
  record.commandCount = 1;
  record.tooltipCount = 0;
  HWND dlg = reinterpret_cast<HWND>(DLGRun(nullptr, IDD_LINE, &record, 0, 0));
  ASSERT_TRUE(dlg);
  ShowWindow(dlg, SW_SHOW);
  HWND name = GetDlgItem(dlg, IDC_NAME);
  UINT command = 0;
  // WM_HELP goes to pop-up help although the table has an entry for it.
  HELPINFO hi{sizeof hi, HELPINFO_WINDOW, IDC_NAME, name, HID_NAME, {0, 0}};
  EXPECT_TRUE(SendAndAnswerHelp(dlg, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi), &command));
  EXPECT_EQ(command, static_cast<UINT>(HELP_WM_HELP));
  EXPECT_EQ(g_helpEntry.load(), 0);
  // WM_CONTEXTMENU with an entry: the entry first; context help only when it
  // answers 0.
  g_contextAnswer = 1;
  EXPECT_FALSE(SendAndAnswerHelp(dlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(name), 0, nullptr));
  EXPECT_EQ(g_contextEntry.load(), 1);
  g_contextAnswer = 0;
  EXPECT_TRUE(SendAndAnswerHelp(dlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(name), 0, &command));
  EXPECT_EQ(command, static_cast<UINT>(HELP_CONTEXTMENU));
  EXPECT_EQ(g_contextEntry.load(), 2);
  // Muted message handlers: the entry answers 1 without running, so no help.
  record.messagesOn = 0;
  EXPECT_FALSE(SendAndAnswerHelp(dlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(name), 0, nullptr));
  EXPECT_EQ(g_contextEntry.load(), 2);
  record.messagesOn = 1;
  // IDHELP with an entry: only the entry runs.
  EXPECT_FALSE(SendAndAnswerHelp(dlg, WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 0, nullptr));
  EXPECT_EQ(g_helpButton.load(), 1);
  // A message without an entry opens no help.
  EXPECT_FALSE(SendAndAnswerHelp(dlg, WM_APP + 1, 0, 0, nullptr));
  // The ready-made help handlers.
  int before = orb::ui::HelpRequestCount();
  std::thread answer([&] { AnswerBox(dlg, true); });
  DLGHelpOnControl(dlg, 0, 0, 0, IDC_NUMBER);
  answer.join();
  EXPECT_EQ(orb::ui::HelpRequestCount(), before + 1);
  EXPECT_EQ(orb::ui::LastHelpRequest().command, static_cast<UINT>(HELP_WM_HELP));
  EXPECT_EQ(DLGHelpOnControl(dlg, 0, 0, 0, 0), 0);
  EXPECT_EQ(DLGHelpOnControl(dlg, 0, 0, 0, 4242), 0);
  std::thread answer2([&] { AnswerBox(dlg, true); });
  DLGHelpCommand(dlg, 0, 0, 0, HELP_CONTEXT);
  answer2.join();
  EXPECT_EQ(orb::ui::LastHelpRequest().command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(orb::ui::LastHelpRequest().data, 77u);
  before = orb::ui::HelpRequestCount();
  EXPECT_EQ(DLGHelpCommand(dlg, 0, 0, 0, 0), 0);
  EXPECT_EQ(orb::ui::HelpRequestCount(), before);
  DestroyWindow(dlg);
}

}  // namespace
