// Property sheets driven through the test driver: page notifications and
// their answers, Apply, OK and Cancel, a refused Apply, and the PSM_*
// messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/commctrl.h"
#include "ui/driver.h"
#include "ui/prsht.h"
#include "ui/windows.h"

namespace drv = orb::ui::driver;

namespace {

enum { kGeneralEdit = 100, kGeneralCheck = 101, kAdvancedEdit = 200 };

const DLGITEMTEMPLATE_ORB kGeneralItems[] = {
    {WC_STATIC, "&Name:", 0, 99, WS_VISIBLE | SS_LEFT, 0, 7, 9, 40, 8, 0},
    {WC_EDIT, "", 0, kGeneralEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 50, 7, 120, 12, 0},
    {WC_BUTTON, "&Enabled", 0, kGeneralCheck, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 26, 80, 10, 0},
};
const DLGITEMTEMPLATE_ORB kAdvancedItems[] = {
    {WC_EDIT, "", 0, kAdvancedEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 7, 120, 12, 0},
};

DLGTEMPLATE_ORB PageTemplate(const char* caption, const DLGITEMTEMPLATE_ORB* items, UINT count) {
  DLGTEMPLATE_ORB t{};
  t.style = WS_CHILD | WS_CAPTION | DS_SETFONT;
  t.cx = 212;
  t.cy = 114;
  t.caption = caption;
  t.fontFace = "MS Sans Serif";
  t.pointSize = 8;
  t.itemCount = count;
  t.items = items;
  return t;
}
const DLGTEMPLATE_ORB kGeneral = PageTemplate("General", kGeneralItems, 3);
const DLGTEMPLATE_ORB kAdvanced = PageTemplate("Advanced", kAdvancedItems, 1);
const DLGTEMPLATE_ORB kTimer = PageTemplate("Timer", kAdvancedItems, 1);

struct Event {
  int page;
  UINT code;
  LPARAM lp;
  bool operator==(const Event& o) const { return page == o.page && code == o.code && lp == o.lp; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{page " << e.page << ", code " << static_cast<int>(e.code) << ", lp " << e.lp << "}";
}

// What the pages saw and how they answer, shared with the test thread.
struct Script {
  std::mutex mx;
  std::vector<Event> events;
  std::map<std::pair<int, UINT>, LRESULT> answers;  // (page, code) -> result
  HWND pages[3] = {nullptr, nullptr, nullptr};
  int helpCount = 0;
  int created = 0, released = 0;

  void Record(int page, UINT code, LPARAM lp) {
    std::lock_guard<std::mutex> l(mx);
    events.push_back({page, code, lp});
  }
  LRESULT Answer(int page, UINT code) {
    std::lock_guard<std::mutex> l(mx);
    auto it = answers.find({page, code});
    return it == answers.end() ? 0 : it->second;
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> l(mx);
    std::vector<Event> out;
    out.swap(events);
    return out;
  }
  void Set(int page, UINT code, LRESULT r) {
    std::lock_guard<std::mutex> l(mx);
    answers[{page, code}] = r;
  }
};
Script* g_script = nullptr;

INT_PTR CALLBACK PageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* psp = reinterpret_cast<PROPSHEETPAGEA*>(lp);
      SetWindowLongPtrA(h, DWLP_USER, psp->lParam);
      std::lock_guard<std::mutex> l(g_script->mx);
      g_script->pages[psp->lParam] = h;
      return TRUE;
    }
    case WM_COMMAND:
      // Typing or a click changes the page: Apply comes alive.
      if (HIWORD(wp) == EN_CHANGE || HIWORD(wp) == BN_CLICKED) SendMessageA(GetParent(h), PSM_CHANGED, reinterpret_cast<WPARAM>(h), 0);
      return TRUE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<PSHNOTIFY*>(lp);
      int page = static_cast<int>(GetWindowLongPtrA(h, DWLP_USER));
      g_script->Record(page, n->hdr.code, n->lParam);
      if (n->hdr.code == PSN_HELP) {
        std::lock_guard<std::mutex> l(g_script->mx);
        ++g_script->helpCount;
      }
      LRESULT r = g_script->Answer(page, n->hdr.code);
      // Page 0 refuses to apply while its name is "bad".
      if (n->hdr.code == PSN_APPLY && page == 0) {
        char buf[32];
        GetDlgItemTextA(h, kGeneralEdit, buf, sizeof buf);
        if (std::string(buf) == "bad") r = PSNRET_INVALID;
      }
      SetWindowLongPtrA(h, DWLP_MSGRESULT, r);
      return TRUE;
    }
    case PSM_QUERYSIBLINGS:
      SetWindowLongPtrA(h, DWLP_MSGRESULT, GetWindowLongPtrA(h, DWLP_USER) == 1 ? static_cast<LONG_PTR>(wp + lp) : 0);
      return TRUE;
    default:
      return FALSE;
  }
}

UINT PageCallback(HWND, UINT msg, PROPSHEETPAGEA*) {
  std::lock_guard<std::mutex> l(g_script->mx);
  if (msg == PSPCB_CREATE) ++g_script->created;
  if (msg == PSPCB_RELEASE) ++g_script->released;
  return 1;
}

struct SheetRun {
  Script script;
  PROPSHEETPAGEA psp[3]{};
  PROPSHEETHEADERA psh{};
  std::thread ui;
  std::atomic<INT_PTR> result{-100};
  std::atomic<bool> done{false};
  HWND sheet = nullptr;

  explicit SheetRun(DWORD sheetFlags = PSH_PROPSHEETPAGE | PSH_PROPTITLE, DWORD page0Flags = PSP_HASHELP,
                    UINT pages = 2) {
    g_script = &script;
    const DLGTEMPLATE_ORB* templates[3] = {&kGeneral, &kAdvanced, &kTimer};
    for (int i = 0; i < 3; ++i) {
      psp[i].dwSize = sizeof(PROPSHEETPAGEA);
      psp[i].dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK | (i == 0 ? page0Flags : 0u);
      psp[i].pResource = templates[i];
      psp[i].pfnDlgProc = PageProc;
      psp[i].lParam = i;
      psp[i].pfnCallback = PageCallback;
    }
    psh.dwSize = sizeof(PROPSHEETHEADERA);
    psh.dwFlags = sheetFlags;
    psh.pszCaption = "Line";
    psh.nPages = pages;
    psh.ppsp = psp;
  }
  void Start() {
    ui = std::thread([this] {
      result = PropertySheetA(&psh);
      done = true;
    });
    sheet = drv::WaitForDialog();
  }
  INT_PTR Join() {
    ui.join();
    return result.load();
  }
  HWND Page(int i) {
    std::lock_guard<std::mutex> l(script.mx);
    return script.pages[i];
  }
  HWND Current() { return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
  void ClickTab(int index) {
    HWND tab = PropSheet_GetTabControl(sheet);
    RECT r{};
    SendMessageA(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    drv::ClickAt(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void Press(int id) { drv::Click(drv::FindById(sheet, id)); }
};

TEST(PropSheets, ApplyThenOkNotifiesThePagesInOrder) {
  SheetRun run;
  run.Start();
  ASSERT_TRUE(run.sheet);
  EXPECT_EQ(drv::Text(run.sheet), "Line Properties");
  HWND tab = PropSheet_GetTabControl(run.sheet);
  ASSERT_EQ(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0), 2);
  HWND apply = drv::FindById(run.sheet, ID_APPLY_NOW);
  ASSERT_TRUE(apply);
  EXPECT_FALSE(drv::Enabled(apply)) << "nothing changed yet";
  // Only the first page exists until the second is shown.
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{0, PSN_SETACTIVE, 0}}));
  EXPECT_EQ(run.Page(1), nullptr);
  EXPECT_EQ(run.script.created, 1);

  drv::FocusAndType(drv::FindById(run.Page(0), kGeneralEdit), "abc");
  EXPECT_TRUE(drv::Enabled(apply)) << "typing sends PSM_CHANGED";
  run.ClickTab(1);
  ASSERT_TRUE(run.Page(1));
  EXPECT_EQ(run.Current(), run.Page(1));
  EXPECT_FALSE(drv::Visible(run.Page(0)));
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{0, PSN_KILLACTIVE, 0}, {1, PSN_SETACTIVE, 0}}));

  run.Press(ID_APPLY_NOW);
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{1, PSN_KILLACTIVE, 0},
                                                   {0, PSN_APPLY, FALSE},
                                                   {1, PSN_APPLY, FALSE},
                                                   {1, PSN_SETACTIVE, 0}}));
  EXPECT_FALSE(drv::Enabled(apply)) << "applied pages are unchanged";
  EXPECT_FALSE(run.done.load());

  run.Press(IDOK);
  EXPECT_EQ(run.Join(), 1);
  EXPECT_EQ(run.script.Take(),
            (std::vector<Event>{{1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {1, PSN_APPLY, TRUE}}));
  EXPECT_EQ(run.script.created, 2);
  EXPECT_EQ(run.script.released, 2) << "the sheet releases the pages it made";
}

TEST(PropSheets, RefusedApplyKeepsTheSheetOnTheRefusingPage) {
  SheetRun run;
  run.Start();
  ASSERT_TRUE(run.sheet);
  drv::FocusAndType(drv::FindById(run.Page(0), kGeneralEdit), "bad");
  run.ClickTab(1);
  run.script.Take();
  run.Press(IDOK);
  // The first page refuses with PSNRET_INVALID: the second is not asked,
  // the sheet stays and shows the first page.
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {0, PSN_SETACTIVE, 0}}));
  EXPECT_FALSE(run.done.load());
  EXPECT_EQ(run.Current(), run.Page(0));
  EXPECT_TRUE(drv::Visible(run.Page(0)));
  EXPECT_EQ(SendMessageA(PropSheet_GetTabControl(run.sheet), TCM_GETCURSEL, 0, 0), 0);

  // A page that refuses without changing page stays where it is.
  run.script.Set(1, PSN_APPLY, PSNRET_INVALID_NOCHANGEPAGE);
  SetDlgItemTextA(run.Page(0), kGeneralEdit, "good");
  run.Press(IDOK);
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{0, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {1, PSN_APPLY, TRUE}}));
  EXPECT_EQ(run.Current(), run.Page(0));
  EXPECT_FALSE(run.done.load());

  run.script.Set(1, PSN_APPLY, PSNRET_NOERROR);
  run.Press(IDOK);
  EXPECT_EQ(run.Join(), 1);
}

TEST(PropSheets, CancelAsksTheCurrentPageAndResetsTheShownPages) {
  SheetRun run;
  run.Start();
  ASSERT_TRUE(run.sheet);
  // A page may refuse to let the sheet be cancelled.
  run.script.Set(0, PSN_QUERYCANCEL, TRUE);
  run.Press(IDCANCEL);
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{0, PSN_SETACTIVE, 0}, {0, PSN_QUERYCANCEL, 0}}));
  EXPECT_FALSE(run.done.load());
  // Escape cancels too; only the page that was shown is reset.
  run.script.Set(0, PSN_QUERYCANCEL, FALSE);
  drv::Key(VK_ESCAPE);
  EXPECT_EQ(run.Join(), 0) << "nothing was applied";
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{0, PSN_QUERYCANCEL, 0}, {0, PSN_RESET, FALSE}}));
}

TEST(PropSheets, CancelAfterApplyStillReportsTheChangesAndKillActiveCanKeepThePage) {
  SheetRun run;
  run.Start();
  ASSERT_TRUE(run.sheet);
  run.script.Set(0, PSN_KILLACTIVE, TRUE);
  run.ClickTab(1);
  EXPECT_EQ(run.Current(), run.Page(0)) << "the page refused to let go";
  EXPECT_EQ(run.Page(1), nullptr);
  EXPECT_EQ(SendMessageA(PropSheet_GetTabControl(run.sheet), TCM_GETCURSEL, 0, 0), 0);
  run.script.Set(0, PSN_KILLACTIVE, FALSE);
  EXPECT_EQ(PropSheet_Apply(run.sheet), TRUE);
  run.script.Take();
  run.Press(IDCANCEL);
  EXPECT_EQ(run.Join(), 1) << "an Apply happened before the Cancel";
  EXPECT_EQ(run.script.Take(), (std::vector<Event>{{0, PSN_QUERYCANCEL, 0}, {0, PSN_RESET, FALSE}}));
}

// Only a click presses a button of the sheet: other notifications of its
// buttons (a notifying button taking or losing the focus, a double click)
// carry the same ids and press nothing.
TEST(PropSheets, NotificationsOfTheButtonsPressNothing) {
  SheetRun run(PSH_PROPSHEETPAGE | PSH_HASHELP);
  run.Start();
  ASSERT_TRUE(run.sheet);
  run.script.Take();
  for (int id : {IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP})
    for (WORD code : {WORD{BN_SETFOCUS}, WORD{BN_KILLFOCUS}, WORD{BN_DOUBLECLICKED}})
      SendMessageA(run.sheet, WM_COMMAND, MAKEWPARAM(id, code),
                   reinterpret_cast<LPARAM>(drv::FindById(run.sheet, id)));
  EXPECT_TRUE(drv::Settle(run.sheet));
  EXPECT_FALSE(run.done.load());
  EXPECT_EQ(run.script.Take(), std::vector<Event>{}) << "no page was asked anything";
  run.Press(IDOK);
  EXPECT_EQ(run.Join(), 1);
}

// Ctrl+Tab and Ctrl+PageDown show the next page, Ctrl+Shift+Tab and
// Ctrl+PageUp the one before, going round at the ends, wherever the focus is
// in the sheet; the focus stays where it is seen (the tab control, once the
// page that held it is hidden). A page that will not be left (PSN_KILLACTIVE)
// stays.
TEST(PropSheets, CtrlTabAndCtrlPageKeysGoFromPageToPage) {
  SheetRun run(PSH_PROPSHEETPAGE | PSH_PROPTITLE, PSP_HASHELP, 3);
  run.Start();
  ASSERT_TRUE(run.sheet);
  ASSERT_EQ(drv::Focus(), drv::FindById(run.Page(0), kGeneralEdit)) << "the first page's first control";
  HWND tab = PropSheet_GetTabControl(run.sheet);
  struct Step {
    UINT vk;
    bool shift;
    int page;
  };
  const Step steps[] = {{VK_TAB, false, 1}, {VK_TAB, false, 2},  {VK_TAB, false, 0},  {VK_TAB, true, 2},
                        {VK_NEXT, false, 0}, {VK_PRIOR, false, 2}, {VK_PRIOR, false, 1}, {VK_TAB, true, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << s.vk << (s.shift ? " with Shift" : "") << " to page " << s.page);
    drv::Key(s.vk, s.shift, true);
    ASSERT_TRUE(run.Page(s.page));
    EXPECT_EQ(run.Current(), run.Page(s.page));
    EXPECT_EQ(TabCtrl_GetCurSel(tab), s.page);
    HWND focus = drv::Focus();
    EXPECT_TRUE(focus && IsChild(run.sheet, focus) && IsWindowVisible(focus)) << "the focus is seen";
  }
  // From a control of the page, too.
  ASSERT_TRUE(drv::Click(drv::FindById(run.Page(0), kGeneralCheck)));
  drv::Key(VK_NEXT, false, true);
  EXPECT_EQ(run.Current(), run.Page(1));
  // A page that keeps the focus is not left.
  run.script.Set(1, PSN_KILLACTIVE, TRUE);
  drv::Key(VK_TAB, false, true);
  EXPECT_EQ(run.Current(), run.Page(1));
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
  run.script.Set(1, PSN_KILLACTIVE, FALSE);
  // Tab alone still goes from control to control.
  ASSERT_TRUE(drv::Click(drv::FindById(run.Page(1), kAdvancedEdit)));
  drv::Key(VK_TAB);
  EXPECT_EQ(run.Current(), run.Page(1));
  EXPECT_NE(drv::Focus(), drv::FindById(run.Page(1), kAdvancedEdit));
  run.Press(IDCANCEL);
  EXPECT_EQ(run.Join(), 0);
}

// Tab goes from the tab strip into the page shown, through its controls,
// then to the buttons (Apply once it is enabled) and back to the tab strip;
// Shift+Tab goes the other way round. The page another tab shows is entered
// the same way.
TEST(PropSheets, TabGoesFromTheTabStripIntoThePageAndOnToTheButtons) {
  SheetRun run;
  run.Start();
  ASSERT_TRUE(run.sheet);
  HWND tab = PropSheet_GetTabControl(run.sheet);
  HWND ok = drv::FindById(run.sheet, IDOK), cancel = drv::FindById(run.sheet, IDCANCEL),
       apply = drv::FindById(run.sheet, ID_APPLY_NOW);
  HWND name = drv::FindById(run.Page(0), kGeneralEdit), check = drv::FindById(run.Page(0), kGeneralCheck);
  auto walk = [&](const std::vector<HWND>& order, bool shift) {
    for (size_t i = 1; i < order.size(); ++i) {
      drv::Key(VK_TAB, shift);
      EXPECT_EQ(drv::Focus(), order[i]) << (shift ? "Shift+Tab" : "Tab") << " from control "
                                        << GetDlgCtrlID(order[i - 1]) << " (step " << i << ") reached control "
                                        << GetDlgCtrlID(drv::Focus());
    }
  };
  ASSERT_EQ(drv::Focus(), name);
  walk({name, tab, cancel, ok, check, name, tab}, true);
  walk({tab, name, check, ok, cancel, tab, name}, false);
  // Apply, enabled by a change, is on the way.
  drv::Type("x");
  ASSERT_TRUE(drv::Enabled(apply));
  walk({name, check, ok, cancel, apply, tab, name}, false);
  // The second page, shown from the tab strip.
  run.ClickTab(1);
  ASSERT_EQ(drv::Focus(), tab);
  HWND advanced = drv::FindById(run.Page(1), kAdvancedEdit);
  walk({tab, advanced, ok, cancel, apply, tab}, false);
  walk({tab, apply, cancel, ok, advanced, tab}, true);
  run.Press(IDCANCEL);
  EXPECT_EQ(run.Join(), 0);
}

// A sheet of more pages than one row of tabs holds (an adapter with its
// child devices' pages): the tabs go on further rows, each whole and titled
// as its page, and the sheet grows so that the pages keep their size and
// the buttons stay below them.
TEST(PropSheets, ManyPagesPutTheirTabsOnRowsAndKeepTheirSize) {
  const std::vector<std::string> titles = {"WAN Setup", "Tools",    "ISDN RAS Support", "Advanced", "Advanced",
                                           "Advanced",  "Advanced", "Advanced",         "Advanced", "Advanced"};
  Script script;
  g_script = &script;
  std::vector<PROPSHEETPAGEA> psp(titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    psp[i].dwSize = sizeof(PROPSHEETPAGEA);
    psp[i].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
    psp[i].pResource = &kAdvanced;
    psp[i].pszTitle = titles[i].c_str();
    psp[i].pfnDlgProc = PageProc;
    psp[i].lParam = 0;
  }
  PROPSHEETHEADERA psh{};
  psh.dwSize = sizeof psh;
  psh.dwFlags = PSH_PROPSHEETPAGE | PSH_PROPTITLE;
  psh.pszCaption = "Adapter [2]";
  psh.nPages = static_cast<UINT>(psp.size());
  psh.ppsp = psp.data();
  std::thread ui([&] { PropertySheetA(&psh); });
  HWND sheet = drv::WaitForDialog();
  ASSERT_TRUE(sheet);
  HWND tab = PropSheet_GetTabControl(sheet);
  EXPECT_GT(TabCtrl_GetRowCount(tab), 1);
  RECT tr;
  GetClientRect(tab, &tr);
  for (size_t i = 0; i < titles.size(); ++i) {
    char text[64] = "";
    TCITEMA it{};
    it.mask = TCIF_TEXT;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(tab, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&it));
    EXPECT_EQ(text, titles[i]) << i;
    RECT r{};
    SendMessageA(tab, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
    EXPECT_GE(r.left, 0) << i;
    EXPECT_LE(r.right, tr.right) << i;
  }
  // The page keeps the size of its template, inside the tab control's body.
  HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_TRUE(page);
  RECT want{0, 0, kAdvanced.cx, kAdvanced.cy};
  MapDialogRect(page, &want);
  RECT pr, area = tr;
  GetClientRect(page, &pr);
  EXPECT_GE(pr.right, want.right);
  EXPECT_GE(pr.bottom, want.bottom);
  TabCtrl_AdjustRect(tab, FALSE, &area);
  MapWindowPoints(tab, nullptr, reinterpret_cast<POINT*>(&area), 2);
  GetWindowRect(page, &pr);
  EXPECT_GE(pr.top, area.top) << "the page lies below the tabs";
  EXPECT_LE(pr.bottom, area.bottom);
  // The buttons below the tab control, inside the sheet.
  RECT tw, sc, ok;
  GetWindowRect(tab, &tw);
  GetWindowRect(drv::FindById(sheet, IDOK), &ok);
  GetClientRect(sheet, &sc);
  MapWindowPoints(sheet, nullptr, reinterpret_cast<POINT*>(&sc), 2);
  EXPECT_GT(ok.top, tw.bottom);
  EXPECT_LE(ok.bottom, sc.bottom);
  drv::Click(drv::FindById(sheet, IDCANCEL));
  ui.join();
}

// The sheet's messages, each with what it must do.
TEST(PropSheets, SheetMessages) {
  SheetRun run(PSH_PROPSHEETPAGE | PSH_HASHELP);
  run.Start();
  ASSERT_TRUE(run.sheet);
  EXPECT_EQ(drv::Text(run.sheet), "Line") << "no property prefix without PSH_PROPTITLE";
  HWND help = drv::FindById(run.sheet, IDHELP);
  ASSERT_TRUE(help);
  EXPECT_TRUE(drv::Enabled(help)) << "the first page has PSP_HASHELP";
  drv::Click(help);
  EXPECT_EQ(run.script.helpCount, 1);

  // PSM_SETCURSEL by index and by page handle's absence; the second page has no help.
  EXPECT_EQ(PropSheet_SetCurSel(run.sheet, nullptr, 1), TRUE);
  EXPECT_EQ(run.Current(), run.Page(1));
  EXPECT_FALSE(drv::Enabled(help));
  EXPECT_EQ(PropSheet_SetCurSel(run.sheet, nullptr, 5), FALSE);
  EXPECT_EQ(run.Current(), run.Page(1));

  // PSM_QUERYSIBLINGS stops at the first page that answers.
  EXPECT_EQ(PropSheet_QuerySiblings(run.sheet, 3, 4), 7);

  // PSM_CHANGED and PSM_UNCHANGED drive the Apply button, page by page.
  HWND apply = drv::FindById(run.sheet, ID_APPLY_NOW);
  PropSheet_Changed(run.sheet, run.Page(0));
  PropSheet_Changed(run.sheet, run.Page(1));
  PropSheet_UnChanged(run.sheet, run.Page(0));
  EXPECT_TRUE(drv::Enabled(apply));
  PropSheet_UnChanged(run.sheet, run.Page(1));
  EXPECT_FALSE(drv::Enabled(apply));

  // PSM_CANCELTOCLOSE: no more Cancel, OK reads Close.
  SendMessageA(run.sheet, PSM_CANCELTOCLOSE, 0, 0);
  EXPECT_FALSE(drv::Enabled(drv::FindById(run.sheet, IDCANCEL)));
  EXPECT_EQ(drv::Text(drv::FindById(run.sheet, IDOK)), "Close");

  // PSM_SETTITLE with and without the property prefix.
  PropSheet_SetTitle(run.sheet, PSH_PROPTITLE, "Port 2");
  EXPECT_EQ(drv::Text(run.sheet), "Port 2 Properties");

  // A page asking for a reboot changes the result of OK, pressed by message.
  SendMessageA(run.sheet, PSM_REBOOTSYSTEM, 0, 0);
  EXPECT_EQ(SendMessageA(run.sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0), FALSE) << "Cancel is disabled";
  EXPECT_EQ(SendMessageA(run.sheet, PSM_PRESSBUTTON, PSBTN_OK, 0), TRUE);
  EXPECT_EQ(run.Join(), ID_PSREBOOTSYSTEM);
}

TEST(PropSheets, HeaderChecksFlagsAndModelessSheets) {
  SheetRun bad;
  bad.psh.dwSize = 12;
  EXPECT_EQ(PropertySheetA(&bad.psh), -1);
  bad.psh.dwSize = sizeof(PROPSHEETHEADERA);
  bad.psh.nPages = 0;
  EXPECT_EQ(PropertySheetA(&bad.psh), -1);
  bad.psh.nPages = 2;
  bad.psp[1].dwSize = 8;
  EXPECT_EQ(PropertySheetA(&bad.psh), -1) << "a page record too short";
  EXPECT_EQ(bad.script.released, 1) << "the page made before the bad one is released";

  // First-version records, no Apply button, the second page first; modeless.
  SheetRun run(PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_MODELESS);
  run.psh.dwSize = PROPSHEETHEADERA_V1_SIZE;
  // The records follow each other at their own size.
  std::vector<unsigned char> packed(2 * PROPSHEETPAGEA_V1_SIZE);
  for (int i = 0; i < 2; ++i) {
    run.psp[i].dwSize = PROPSHEETPAGEA_V1_SIZE;
    std::memcpy(packed.data() + i * PROPSHEETPAGEA_V1_SIZE, &run.psp[i], PROPSHEETPAGEA_V1_SIZE);
  }
  run.psh.ppsp = reinterpret_cast<const PROPSHEETPAGEA*>(packed.data());
  run.psh.nStartPage = 1;
  std::atomic<HWND> sheet{nullptr};
  std::thread ui([&] {
    sheet = reinterpret_cast<HWND>(PropertySheetA(&run.psh));
    MSG m;
    while (IsWindow(sheet) && GetMessageA(&m, nullptr, 0, 0))
      if (!PropSheet_IsDialogMessage(sheet, &m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
  });
  HWND h = drv::WaitForDialog();
  ASSERT_TRUE(h);
  EXPECT_EQ(h, sheet.load());
  EXPECT_EQ(drv::FindById(h, ID_APPLY_NOW), nullptr);
  EXPECT_EQ(run.Page(0), nullptr);
  run.sheet = h;
  EXPECT_EQ(run.Current(), run.Page(1));
  drv::Click(drv::FindById(h, IDOK));
  EXPECT_TRUE(drv::WaitGone(h));
  ui.join();
  EXPECT_EQ(run.script.released, 2);
}

}  // namespace
