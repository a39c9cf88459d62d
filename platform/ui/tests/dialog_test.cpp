// Dialogs driven from another thread: templates, navigation, default
// buttons, control notifications, message boxes and sends into modal loops.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/driver.h"
#include "ui/input.h"
#include "ui/render.h"
#include "testsupport/eventually.h"
#include "ui/windows.h"

namespace drv = orb::ui::driver;

namespace {

struct Note {
  int id;
  int code;
  bool operator==(const Note& o) const { return id == o.id && code == o.code; }
};
std::ostream& operator<<(std::ostream& os, const Note& n) { return os << "{" << n.id << "," << n.code << "}"; }

std::mutex g_mx;
std::vector<Note> g_notes;
std::vector<UINT> g_msgs;

std::vector<Note> NotesFor(int id) {
  std::lock_guard<std::mutex> l(g_mx);
  std::vector<Note> r;
  for (auto& n : g_notes)
    if (n.id == id) r.push_back(n);
  return r;
}
void ClearNotes() {
  std::lock_guard<std::mutex> l(g_mx);
  g_notes.clear();
  g_msgs.clear();
}

enum { kEdit = 100, kCheck = 101, kRadio1 = 102, kRadio2, kRadio3, kCombo = 105, kList = 106, kLabel = 107, kThree = 108 };

const DLGITEMTEMPLATE_ORB kItems[] = {
    {WC_STATIC, "&Name:", 0, kLabel, WS_VISIBLE | SS_LEFT, 0, 7, 7, 40, 8, 0},
    {WC_EDIT, "", 0, kEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 50, 5, 100, 12, 2001},
    {WC_BUTTON, "&Check", 0, kCheck, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 22, 60, 10, 0},
    {WC_BUTTON, "One", 0, kRadio1, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 7, 36, 40, 10, 0},
    {WC_BUTTON, "Two", 0, kRadio2, WS_VISIBLE | BS_AUTORADIOBUTTON, 0, 50, 36, 40, 10, 0},
    {WC_BUTTON, "Three", 0, kRadio3, WS_VISIBLE | BS_AUTORADIOBUTTON, 0, 93, 36, 40, 10, 0},
    {WC_COMBOBOX, "", 0, kCombo, WS_VISIBLE | WS_TABSTOP | WS_GROUP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 7, 50, 80, 60, 0},
    {WC_LISTBOX, "", 0, kList, WS_VISIBLE | WS_TABSTOP | WS_BORDER | LBS_NOTIFY, 0, 100, 50, 80, 40, 0},
    {WC_BUTTON, "3state", 0, kThree, WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE, 0, 7, 95, 60, 10, 0},
    {WC_BUTTON, "OK", 0, IDOK, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, 80, 110, 50, 14, 0},
    {WC_BUTTON, "Cancel", 0, IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 135, 110, 50, 14, 0},
};

DLGTEMPLATE_ORB Template() {
  DLGTEMPLATE_ORB t{};
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.x = 10;
  t.y = 10;
  t.cx = 200;
  t.cy = 130;
  t.caption = "Settings";
  t.fontFace = "MS Sans Serif";
  t.pointSize = 8;
  t.helpId = 77;
  t.itemCount = sizeof kItems / sizeof kItems[0];
  t.items = kItems;
  return t;
}

std::string g_nameAtOk;
std::atomic<int> g_validateFails{0};

INT_PTR CALLBACK SettingsProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SendDlgItemMessageA(h, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Red"));
      SendDlgItemMessageA(h, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Green"));
      SendDlgItemMessageA(h, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Blue"));
      SendDlgItemMessageA(h, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha"));
      SendDlgItemMessageA(h, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("beta"));
      CheckRadioButton(h, kRadio1, kRadio3, kRadio2);
      {
        std::lock_guard<std::mutex> l(g_mx);
        g_msgs.push_back(WM_INITDIALOG);
      }
      return TRUE;
    case WM_COMMAND: {
      {
        std::lock_guard<std::mutex> l(g_mx);
        g_notes.push_back({LOWORD(wp), HIWORD(wp)});
      }
      if (LOWORD(wp) == IDOK) {
        char buf[64];
        GetDlgItemTextA(h, kEdit, buf, sizeof buf);
        if (buf[0] == 0) {  // refuses to close without a name
          ++g_validateFails;
          SetFocus(GetDlgItem(h, kEdit));
          return TRUE;
        }
        g_nameAtOk = buf;
        EndDialog(h, 1);
      } else if (LOWORD(wp) == IDCANCEL) {
        EndDialog(h, IDCANCEL);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

struct Runner {
  std::thread t;
  std::atomic<INT_PTR> result{-100};
  template <class F>
  explicit Runner(F f) : t([this, f] { result = f(); }) {}
  INT_PTR Join() {
    t.join();
    return result.load();
  }
};

TEST(Dialogs, TemplateLayoutNavigationAndDefaultButton) {
  ClearNotes();
  g_validateFails = 0;
  DLGTEMPLATE_ORB t = Template();
  Runner ui([&] { return DialogBoxIndirectParamA(nullptr, &t, nullptr, SettingsProc, 0); });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  EXPECT_EQ(drv::Text(dlg), "Settings");
  // Dialog units of the 8-point font: 6 x 13 base units.
  HWND edit = drv::FindById(dlg, kEdit);
  RECT r;
  GetWindowRect(edit, &r);
  EXPECT_EQ(r.right - r.left, 100 * 6 / 4);
  EXPECT_EQ(r.bottom - r.top, 12 * 13 / 8);
  RECT map{0, 0, 4, 8};
  MapDialogRect(dlg, &map);
  EXPECT_EQ(map.right, 6);
  EXPECT_EQ(map.bottom, 13);
  EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
  // The first tab stop has the focus; radio 2 was checked by the dialog.
  EXPECT_EQ(drv::Focus(), edit);
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, kRadio2)), BST_CHECKED);
  // Tab order: edit, check, first radio of the group, combo, list, 3state, OK, Cancel.
  std::vector<int> order;
  for (int i = 0; i < 8; ++i) {
    drv::Key(VK_TAB);
    order.push_back(GetDlgCtrlID(drv::Focus()));
  }
  EXPECT_EQ(order, (std::vector<int>{kCheck, kRadio1, kCombo, kList, kThree, IDOK, IDCANCEL, kEdit}));
  drv::Key(VK_TAB, true);
  EXPECT_EQ(GetDlgCtrlID(drv::Focus()), IDCANCEL);
  // Arrows move inside the radio group and check the button reached.
  drv::Click(drv::FindById(dlg, kRadio1));
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, kRadio1)), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, kRadio2)), BST_UNCHECKED);
  drv::Key(VK_DOWN);
  EXPECT_EQ(GetDlgCtrlID(drv::Focus()), kRadio2);
  EXPECT_EQ(IsDlgButtonChecked(dlg, kRadio2), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, kRadio1), BST_UNCHECKED);
  drv::Key(VK_DOWN);
  drv::Key(VK_DOWN);  // wraps inside the group
  EXPECT_EQ(GetDlgCtrlID(drv::Focus()), kRadio1);
  // The label's mnemonic focuses the edit that follows it.
  drv::Key('N', false, false, true);
  EXPECT_EQ(drv::Focus(), edit);
  // Enter with an empty name: the dialog refuses and stays.
  drv::Key(VK_RETURN);
  EXPECT_EQ(g_validateFails.load(), 1);
  EXPECT_TRUE(IsWindow(dlg));
  drv::Type("Ann");
  EXPECT_EQ(drv::Text(edit), "Ann");
  drv::Key(VK_RETURN);
  EXPECT_EQ(ui.Join(), 1);
  EXPECT_EQ(g_nameAtOk, "Ann");
  EXPECT_FALSE(IsWindow(dlg));
}

TEST(Dialogs, EscapeCancelsAndSetDefIdMovesTheDefault) {
  ClearNotes();
  DLGTEMPLATE_ORB t = Template();
  Runner ui([&] { return DialogBoxIndirectParamA(nullptr, &t, nullptr, SettingsProc, 0); });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  SendMessageA(dlg, DM_SETDEFID, IDCANCEL, 0);
  EXPECT_EQ(LOWORD(SendMessageA(dlg, DM_GETDEFID, 0, 0)), IDCANCEL);
  EXPECT_EQ(GetWindowLongA(drv::FindById(dlg, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(GetWindowLongA(drv::FindById(dlg, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  drv::Key(VK_ESCAPE);
  EXPECT_EQ(ui.Join(), IDCANCEL);
}

TEST(Dialogs, ControlNotificationsAndItemHelpers) {
  ClearNotes();
  DLGTEMPLATE_ORB t = Template();
  Runner ui([&] { return DialogBoxIndirectParamA(nullptr, &t, nullptr, SettingsProc, 0); });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  HWND edit = drv::FindById(dlg, kEdit);
  ClearNotes();
  drv::FocusAndType(edit, "ab");
  // Each typed character: EN_UPDATE, then EN_CHANGE (the edit had the focus already).
  EXPECT_EQ(NotesFor(kEdit), (std::vector<Note>{{kEdit, EN_UPDATE}, {kEdit, EN_CHANGE}, {kEdit, EN_UPDATE},
                                                {kEdit, EN_CHANGE}}));
  drv::Key(VK_TAB);
  ClearNotes();
  drv::Key(VK_TAB, true);
  EXPECT_EQ(NotesFor(kEdit), (std::vector<Note>{{kEdit, EN_SETFOCUS}}));
  EXPECT_EQ(drv::Text(edit), "ab");  // focus by Tab selects the whole text
  DWORD a0 = 0, a1 = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a0), reinterpret_cast<LPARAM>(&a1));
  EXPECT_EQ(a1 - a0, 2u);
  drv::Key(VK_END);
  SendMessageA(edit, EM_LIMITTEXT, 3, 0);
  ClearNotes();
  drv::Type("xyz");
  EXPECT_EQ(drv::Text(edit), "abx");
  std::vector<Note> notes = NotesFor(kEdit);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), Note{kEdit, EN_MAXTEXT}), 2);
  DWORD s = 0, e = 0;
  SendMessageA(edit, EM_SETSEL, 1, 3);
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 3u);
  drv::Type("Q");
  EXPECT_EQ(drv::Text(edit), "aQ");
  // Integers in items.
  SetDlgItemInt(dlg, kEdit, static_cast<UINT>(-42), TRUE);
  BOOL ok = FALSE;
  EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, kEdit, &ok, TRUE)), -42);
  EXPECT_TRUE(ok);
  GetDlgItemInt(dlg, kEdit, &ok, FALSE);
  EXPECT_FALSE(ok);
  // Check box and 3-state cycles.
  HWND check = drv::FindById(dlg, kCheck);
  ClearNotes();
  drv::Click(check);
  EXPECT_EQ(drv::CheckState(check), BST_CHECKED);
  drv::Click(check);
  EXPECT_EQ(drv::CheckState(check), BST_UNCHECKED);
  EXPECT_EQ(NotesFor(kCheck), (std::vector<Note>{{kCheck, BN_CLICKED}, {kCheck, BN_CLICKED}}));
  HWND three = drv::FindById(dlg, kThree);
  std::vector<int> states;
  for (int i = 0; i < 3; ++i) {
    drv::Click(three);
    states.push_back(drv::CheckState(three));
  }
  EXPECT_EQ(states, (std::vector<int>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));
  // A disabled button takes no click.
  EnableWindow(check, FALSE);
  ClearNotes();
  drv::Click(check);
  EXPECT_TRUE(NotesFor(kCheck).empty());
  EnableWindow(check, TRUE);
  // Drop-down list: pick an item with the mouse.
  HWND combo = drv::FindById(dlg, kCombo);
  EXPECT_EQ(drv::ListItems(combo), (std::vector<std::string>{"Red", "Green", "Blue"}));
  ClearNotes();
  ASSERT_TRUE(drv::SelectListItem(combo, "Green"));
  EXPECT_EQ(drv::ListSelection(combo), 1);
  EXPECT_EQ(drv::Text(combo), "Green");
  std::vector<Note> cn = NotesFor(kCombo);
  std::vector<Note> want{{kCombo, CBN_DROPDOWN}, {kCombo, CBN_CLOSEUP}, {kCombo, CBN_SELENDOK}, {kCombo, CBN_SELCHANGE}};
  cn.erase(std::remove_if(cn.begin(), cn.end(), [](const Note& n) { return n.code == CBN_SETFOCUS || n.code == CBN_KILLFOCUS; }), cn.end());
  EXPECT_EQ(cn, want);
  // Arrow keys move the selection of a closed drop-down list.
  ClearNotes();
  drv::Key(VK_DOWN);
  EXPECT_EQ(drv::Text(combo), "Blue");
  EXPECT_EQ(NotesFor(kCombo), (std::vector<Note>{{kCombo, CBN_SELCHANGE}}));
  // List box: a click selects and notifies; a double click too.
  HWND list = drv::FindById(dlg, kList);
  ClearNotes();
  ASSERT_TRUE(drv::SelectListItem(list, "beta"));
  EXPECT_EQ(drv::ListSelection(list), 1);
  std::vector<Note> ln = NotesFor(kList);
  ASSERT_FALSE(ln.empty());
  EXPECT_EQ(ln.back(), (Note{kList, LBN_SELCHANGE}));
  // Selecting in code sends no notification.
  ClearNotes();
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  EXPECT_TRUE(NotesFor(kList).empty());
  drv::AnswerMessageBox(dlg, "Cancel");
  EXPECT_EQ(ui.Join(), IDCANCEL);
}

TEST(MessageBoxes, EveryButtonSetAnswersWithItsId) {
  struct Case {
    UINT type;
    std::vector<std::string> buttons;
    std::string press;
    int want;
  };
  const Case cases[] = {
      {MB_OK, {"OK"}, "OK", IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, {"OK", "Cancel"}, "Cancel", IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONHAND, {"Abort", "Retry", "Ignore"}, "Ignore", IDIGNORE},
      {MB_YESNOCANCEL | MB_ICONQUESTION, {"Yes", "No", "Cancel"}, "No", IDNO},
      {MB_YESNO | MB_ICONQUESTION, {"Yes", "No"}, "Yes", IDYES},
      {MB_RETRYCANCEL | MB_ICONEXCLAMATION, {"Retry", "Cancel"}, "Retry", IDRETRY},
      {MB_OK | MB_ICONINFORMATION, {"OK"}, "OK", IDOK},
  };
  for (const Case& c : cases) {
    Runner ui([&] { return MessageBoxA(nullptr, "Proceed with the change?", "Confirm", c.type); });
    HWND box = drv::WaitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(drv::Text(box), "Confirm");
    EXPECT_EQ(drv::MessageBoxText(box), "Proceed with the change?");
    std::vector<std::string> got;
    for (HWND h : drv::Children(box)) {
      char cls[32];
      GetClassNameA(h, cls, sizeof cls);
      if (std::string(cls) == "button") {
        std::string t = drv::Text(h);
        t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
        got.push_back(t);
      }
    }
    EXPECT_EQ(got, c.buttons);
    bool hasIcon = false;
    for (HWND h : drv::Children(box))
      if ((GetWindowLongA(h, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && SendMessageA(h, STM_GETICON, 0, 0)) hasIcon = true;
    EXPECT_EQ(hasIcon, (c.type & MB_ICONMASK) != 0);
    ASSERT_TRUE(drv::AnswerMessageBox(box, c.press));
    EXPECT_EQ(ui.Join(), c.want) << c.type;
  }
  // Escape in a Yes/No box does nothing; Enter takes the default (second) button.
  Runner ui([] { return MessageBoxA(nullptr, "Sure?", "Q", MB_YESNO | MB_DEFBUTTON2); });
  HWND box = drv::WaitForDialog();
  ASSERT_TRUE(box);
  drv::Key(VK_ESCAPE);
  EXPECT_TRUE(IsWindowVisible(box));
  drv::Key(VK_RETURN);
  EXPECT_EQ(ui.Join(), IDNO);
}

LRESULT CALLBACK MainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m >= WM_USER && m < WM_USER + 10) {
    std::lock_guard<std::mutex> l(g_mx);
    g_msgs.push_back(m);
    return m - WM_USER + 100;
  }
  return DefWindowProcA(h, m, wp, lp);
}

TEST(MessageBoxes, CrossThreadSendIsServedInsideTheModalLoopAndOwnerIsDisabled) {
  ClearNotes();
  WNDCLASSA wc{};
  wc.lpfnWndProc = MainProc;
  wc.lpszClassName = "MainFrame";
  RegisterClassA(&wc);
  std::atomic<HWND> main{nullptr};
  std::atomic<bool> boxOpen{false};
  Runner ui([&]() -> INT_PTR {
    HWND h = CreateWindowExA(0, "MainFrame", "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    main = h;
    boxOpen = true;
    int r = MessageBoxA(h, "Working", "Info", MB_OK);
    {
      std::lock_guard<std::mutex> l(g_mx);
      g_msgs.push_back(WM_USER + 9);  // the box returned
    }
    DestroyWindow(h);
    return r;
  });
  HWND box = drv::WaitForDialog();
  ASSERT_TRUE(box);
  ASSERT_TRUE(main.load());
  EXPECT_FALSE(IsWindowEnabled(main.load()));  // the owner is disabled while the box is up
  // A worker thread sends to the main window: the modal loop serves it.
  LRESULT r = SendMessageA(main.load(), WM_USER + 1, 0, 0);
  EXPECT_EQ(r, 101);
  std::thread worker([&] { EXPECT_EQ(SendMessageA(main.load(), WM_USER + 2, 0, 0), 102); });
  worker.join();
  drv::AnswerMessageBox(box, IDOK);
  EXPECT_EQ(ui.Join(), IDOK);
  std::lock_guard<std::mutex> l(g_mx);
  EXPECT_EQ(g_msgs, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 9}));
}

INT_PTR CALLBACK ModelessProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    {
      std::lock_guard<std::mutex> l(g_mx);
      g_notes.push_back({IDCANCEL, HIWORD(wp)});
    }
    DestroyWindow(h);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) return TRUE;
  return SettingsProc(h, msg, wp, lp);
}

TEST(Dialogs, ModelessDialogWithIsDialogMessage) {
  ClearNotes();
  DLGTEMPLATE_ORB t = Template();
  t.style |= WS_VISIBLE;
  Runner ui([&]() -> INT_PTR {
    HWND d = CreateDialogIndirectParamA(nullptr, &t, nullptr, ModelessProc, 0);
    MSG m;
    while (IsWindow(d) && GetMessageA(&m, nullptr, 0, 0)) {
      if (!IsDialogMessageA(d, &m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
    }
    return 7;
  });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  EXPECT_EQ(drv::Focus(), drv::FindById(dlg, kEdit));
  drv::Key(VK_TAB);
  EXPECT_EQ(GetDlgCtrlID(drv::Focus()), kCheck);
  drv::Key(VK_SPACE);
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, kCheck)), BST_CHECKED);
  // The close box of the caption ends in IDCANCEL through the default dialog procedure.
  RECT wr;
  GetWindowRect(dlg, &wr);
  POINT p{wr.right - 10, wr.top + 10};
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, p);
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, p);
  EXPECT_EQ(ui.Join(), 7);
  EXPECT_FALSE(NotesFor(IDCANCEL).empty());
}

// When a dialog, a message box or a modeless dialog that its owner opened
// closes, the owner is the active window again: its caption is drawn
// active and it takes the keyboard, with no click on it.
LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  static DLGTEMPLATE_ORB t = Template();
  switch (m) {
    case WM_APP:
      DialogBoxIndirectParamA(nullptr, &t, h, SettingsProc, 0);
      return 0;
    case WM_APP + 1:
      MessageBoxA(h, "Done.", "Owner", MB_OK);
      return 0;
    case WM_APP + 2: {
      DLGTEMPLATE_ORB shown = t;
      shown.style |= WS_VISIBLE;
      CreateDialogIndirectParamA(nullptr, &shown, h, ModelessProc, 0);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

TEST(Dialogs, TheOwnerIsActiveAgainWhenItsDialogCloses) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = OwnerProc;
  wc.lpszClassName = "DialogOwner";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
  std::atomic<HWND> owner{nullptr};
  std::thread ui([&] {
    owner = CreateWindowExA(0, "DialogOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                            nullptr, nullptr, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  ASSERT_TRUE(orb::test::Eventually([&] { return owner.load() != nullptr; }));
  HWND h = owner;
  struct Case {
    const char* what;
    UINT open;
    const char* close;
  } cases[] = {{"a modal dialog", WM_APP, "Cancel"},
               {"a message box", WM_APP + 1, "OK"},
               {"a modeless dialog", WM_APP + 2, "Cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PostMessageA(h, c.open, 0, 0);
    HWND dlg = drv::WaitForDialog(h);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(GetActiveWindow(), dlg);
    ASSERT_TRUE(drv::AnswerMessageBox(dlg, c.close));
    ASSERT_TRUE(drv::WaitGone(dlg));
    ASSERT_TRUE(drv::Settle(h));
    EXPECT_EQ(GetActiveWindow(), h);
    EXPECT_EQ(GetForegroundWindow(), h);
    orb::ui::Image img;
    ASSERT_TRUE(orb::ui::CaptureWindow(h, &img));
    int edge = GetSystemMetrics(SM_CXFRAME) + 2;
    const COLORREF active = GetSysColor(COLOR_ACTIVECAPTION);
    const std::uint32_t pixel = static_cast<std::uint32_t>(GetRValue(active)) << 16 |
                                static_cast<std::uint32_t>(GetGValue(active)) << 8 | GetBValue(active);
    EXPECT_EQ(img.at(edge, edge), pixel) << "the owner's caption is drawn active";
  }
  PostMessageA(h, WM_CLOSE, 0, 0);
  ui.join();
}

// A modal dialog holds its owner, whose every part refuses the mouse while
// the dialog is up: a click on one of its buttons, on its client area or on
// its close box reaches nobody, beeps and leaves the dialog active with the
// keyboard. Once the dialog is closed the owner takes clicks again.
constexpr int kOwnerOpen = 901;
std::vector<UINT> g_ownerSaw;  // under g_mx: what reached the owner's procedure

LRESULT CALLBACK HeldOwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  static DLGTEMPLATE_ORB t = Template();
  switch (m) {
    case WM_CREATE:
      CreateWindowExA(0, WC_BUTTON, "Open", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 480, 300, 80, 24, h,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOwnerOpen)), nullptr, nullptr);
      return 0;
    case WM_APP:
      DialogBoxIndirectParamA(nullptr, &t, h, SettingsProc, 0);
      return 0;
    case WM_APP + 1:
      DestroyWindow(h);
      return 0;
    case WM_COMMAND:
    case WM_LBUTTONDOWN:
    case WM_KEYDOWN:
    case WM_CLOSE: {
      std::lock_guard<std::mutex> l(g_mx);
      g_ownerSaw.push_back(m == WM_COMMAND ? WM_COMMAND + 0x10000 * LOWORD(wp) : m);
      return 0;  // a close is seen, not carried out: the test ends the window
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

std::vector<UINT> OwnerSaw() {
  std::lock_guard<std::mutex> l(g_mx);
  auto r = g_ownerSaw;
  g_ownerSaw.clear();
  return r;
}

TEST(Dialogs, AModalDialogHoldsItsOwner) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HeldOwnerProc;
  wc.lpszClassName = "HeldOwner";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
  std::atomic<HWND> owner{nullptr};
  std::thread ui([&] {
    HWND h = CreateWindowExA(0, "HeldOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                             nullptr, nullptr, nullptr);
    owner = h;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  ASSERT_TRUE(orb::test::Eventually([&] { return owner.load() != nullptr; }));
  HWND h = owner;
  HWND open = drv::FindById(h, kOwnerOpen);
  ASSERT_TRUE(open);
  OwnerSaw();
  PostMessageA(h, WM_APP, 0, 0);
  HWND dlg = drv::WaitForDialog(h);
  ASSERT_TRUE(dlg);
  RECT dr, br;
  GetWindowRect(dlg, &dr);
  GetWindowRect(open, &br);
  ASSERT_LT(dr.right, br.left) << "the dialog leaves the owner's button uncovered";

  RECT wr;
  GetWindowRect(h, &wr);
  struct Case {
    const char* what;
    POINT at;  // on the screen
  } cases[] = {{"the owner's button", {(br.left + br.right) / 2, (br.top + br.bottom) / 2}},
               {"the owner's client area", {wr.right - 40, wr.top + 80}},
               {"the owner's close box", {wr.right - 10, wr.top + 10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int beeps = orb::ui::BeepCount();
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, c.at);
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, c.at);
    ASSERT_TRUE(drv::Settle(h));
    EXPECT_EQ(OwnerSaw(), std::vector<UINT>{});
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(orb::ui::BeepCount(), beeps + 1);
    EXPECT_EQ(GetActiveWindow(), dlg);
    // The keyboard stays with the dialog.
    drv::Key('X');
    EXPECT_EQ(OwnerSaw(), std::vector<UINT>{});
    EXPECT_EQ(GetParent(drv::Focus()), dlg);
  }
  EXPECT_EQ(drv::Text(drv::FindById(dlg, kEdit)), "xxx");

  ASSERT_TRUE(drv::AnswerMessageBox(dlg, "Cancel"));
  ASSERT_TRUE(drv::WaitGone(dlg));
  ASSERT_TRUE(drv::Click(open));
  EXPECT_EQ(OwnerSaw(), (std::vector<UINT>{WM_COMMAND + 0x10000 * kOwnerOpen}));
  PostMessageA(h, WM_APP + 1, 0, 0);
  ui.join();
}

// A thread that closes its last window and goes on without a message loop
// (a program that ends its dialog and waits for other things) has nothing
// of the driver's left to handle: waiting for it ends there.
TEST(Driver, SettleEndsWhenTheThreadHasClosedItsLastWindow) {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> inHandler{false};
  std::promise<void> destroy, end;
  std::shared_future<void> destroyNow = destroy.get_future().share(), endNow = end.get_future().share();
  std::thread program([&] {
    HWND h = CreateWindowExA(0, WC_STATIC, "Last", WS_POPUP | WS_VISIBLE, 0, 0, 50, 20, nullptr, nullptr, nullptr,
                             nullptr);
    window = h;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_APP) {
        inHandler = true;
        destroyNow.wait();
        DestroyWindow(h);
        break;
      }
      DispatchMessageA(&m);
    }
    endNow.wait();  // busy elsewhere, no message loop
  });
  ASSERT_TRUE(orb::test::Eventually([&] { return window.load() != nullptr; }));
  HWND h = window;
  ASSERT_TRUE(drv::Settle(h));
  PostMessageA(h, WM_APP, 0, 0);
  ASSERT_TRUE(orb::test::Eventually([&] { return inHandler.load(); }));
  std::atomic<bool> settling{false};
  std::thread release([&] {
    orb::test::Eventually([&] { return settling.load(); });
    destroy.set_value();
  });
  settling = true;
  EXPECT_TRUE(drv::Settle(h, 60000)) << "the window is gone and its thread waits for no message";
  release.join();
  EXPECT_FALSE(IsWindow(h));
  end.set_value();
  program.join();
}

// Two windows share a caption (a progress window and the message over it):
// the driver tells them apart by a control one of them holds.
TEST(Dialogs, TheDriverFindsTheWindowHoldingAControlAmongTwinCaptions) {
  std::atomic<HWND> plain{nullptr}, holding{nullptr};
  std::atomic<bool> stop{false};
  std::thread ui([&] {
    HWND a = CreateWindowExA(0, "STATIC", "Twin", WS_POPUP | WS_VISIBLE, 0, 0, 100, 60, nullptr, nullptr, nullptr,
                             nullptr);
    HWND b = CreateWindowExA(0, "STATIC", "Twin", WS_POPUP | WS_VISIBLE, 120, 0, 100, 60, nullptr, nullptr, nullptr,
                             nullptr);
    CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE, 5, 5, 40, 20, b, reinterpret_cast<HMENU>(7), nullptr,
                    nullptr);
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // the plain one in front
    plain = a;
    holding = b;
    MSG msg;
    while (!stop && GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
    DestroyWindow(a);
    DestroyWindow(b);
  });
  while (!holding.load()) std::this_thread::yield();
  EXPECT_EQ(drv::WaitForWindow({-1, "", "Twin"}), plain.load()) << "the caption alone finds the front one";
  EXPECT_EQ(drv::WaitForWindowHolding({-1, "", "Twin"}, {7, "", ""}), holding.load());
  EXPECT_EQ(drv::WaitForWindowHolding({-1, "", "Twin"}, {8, "", ""}, 200), nullptr);
  stop = true;
  PostMessageA(plain.load(), WM_NULL, 0, 0);
  ui.join();
}

}  // namespace
