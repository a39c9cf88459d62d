// The clipboard, dropped files, icons of the notification area and WinHelp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_root.h"
#include "ui/driver.h"
#include "ui/input.h"
#include "ui/shellapi.h"
#include "ui/windows.h"
#include "win32/eventlog.h"

namespace drv = orb::ui::driver;

namespace {

HGLOBAL TextBlock(const std::string& s) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, s.size() + 1);
  std::memcpy(GlobalLock(h), s.c_str(), s.size() + 1);
  GlobalUnlock(h);
  return h;
}

std::string ReadText() {
  std::string out;
  if (!OpenClipboard(nullptr)) return "<not opened>";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    out.assign(static_cast<const char*>(GlobalLock(h)), strnlen(static_cast<const char*>(h), GlobalSize(h)));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

// A window on its own thread that records the messages it is sent.
struct Recorder {
  std::mutex mx;
  std::vector<MSG> seen;
  std::vector<std::string> dropped;
  POINT dropPoint{};
  std::thread ui;
  std::atomic<HWND> hwnd{nullptr}, child{nullptr};
  UINT watch[4] = {0, 0, 0, 0};

  static Recorder*& Current() {
    static Recorder* r = nullptr;
    return r;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    Recorder* r = Current();
    if (m == WM_DROPFILES) {
      auto drop = reinterpret_cast<HDROP>(wp);
      std::lock_guard<std::mutex> l(r->mx);
      UINT n = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < n; ++i) {
        char name[MAX_PATH];
        DragQueryFileA(drop, i, name, sizeof name);
        r->dropped.push_back(name);
      }
      // A short buffer gets the start of the name.
      char shortName[5];
      if (n && DragQueryFileA(drop, 0, shortName, sizeof shortName) == 4) r->dropped.push_back(shortName);
      DragQueryPoint(drop, &r->dropPoint);
      DragFinish(drop);
      return 0;
    }
    for (UINT w : r->watch)
      if (w && m == w) {
        std::lock_guard<std::mutex> l(r->mx);
        r->seen.push_back(MSG{h, m, wp, lp, 0, {0, 0}});
        if (m == WM_RENDERFORMAT) SetClipboardData(static_cast<UINT>(wp), TextBlock("rendered late"));
        return 0;
      }
    if (m == WM_DESTROY && !GetParent(h)) PostQuitMessage(0);
    return DefWindowProcA(h, m, wp, lp);
  }
  Recorder() {
    Current() = this;
    ui = std::thread([this] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = "ShellRecorder";
      RegisterClassA(&wc);
      HWND h = CreateWindowExA(0, "ShellRecorder", "Recorder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                               nullptr, nullptr, nullptr, nullptr);
      child = CreateWindowExA(0, "ShellRecorder", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, h, nullptr, nullptr, nullptr);
      hwnd = h;
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
    });
    while (!hwnd.load()) std::this_thread::yield();
    drv::Settle(hwnd);
  }
  ~Recorder() {
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    ui.join();
    Current() = nullptr;
  }
  std::vector<MSG> Seen() {
    std::lock_guard<std::mutex> l(mx);
    return seen;
  }
};

TEST(Clipboard, TextRoundTripOwnershipAndPromises) {
  Recorder rec;
  rec.watch[0] = WM_DESTROYCLIPBOARD;
  rec.watch[1] = WM_RENDERFORMAT;
  // The recorder's window becomes the owner of a promised text.
  ASSERT_TRUE(OpenClipboard(rec.hwnd));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_NE(SetClipboardData(CF_TEXT, nullptr), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GetClipboardOwner(), rec.hwnd.load());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(ReadText(), "rendered late") << "the owner renders the promise when it is asked";

  // Another thread cannot open the clipboard while it is open here.
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::atomic<int> other{-1};
  std::atomic<DWORD> otherError{0};
  std::thread([&] {
    other = OpenClipboard(nullptr);
    otherError = GetLastError();
  }).join();
  EXPECT_EQ(other.load(), FALSE);
  EXPECT_EQ(otherError.load(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Emptying tells the previous owner.
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_TEXT, TextBlock("hello, world")) != nullptr, true);
  UINT mine = RegisterClipboardFormatA("OrbRecord");
  EXPECT_GE(mine, 0xC000u);
  SetClipboardData(mine, TextBlock("x"));
  EXPECT_EQ(CountClipboardFormats(), 2);
  EXPECT_EQ(EnumClipboardFormats(0), static_cast<UINT>(CF_TEXT));
  EXPECT_EQ(EnumClipboardFormats(CF_TEXT), mine);
  EXPECT_EQ(EnumClipboardFormats(mine), 0u);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(ReadText(), "hello, world");
  auto seen = rec.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_RENDERFORMAT));
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_DESTROYCLIPBOARD));

  // Nothing works on a clipboard that is not open.
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_FALSE(CloseClipboard());
}

TEST(DroppedFiles, ReachTheWindowThatAcceptsThem) {
  Recorder rec;
  std::vector<std::string> files = {"C:\\data\\first.olf", "C:\\data\\second.txt"};
  EXPECT_FALSE(drv::DropFiles(rec.hwnd, files, 20, 20)) << "nobody accepts files yet";
  DragAcceptFiles(rec.hwnd, TRUE);
  // Dropped on the child, which does not accept files: its parent gets them.
  ASSERT_TRUE(drv::DropFiles(rec.hwnd, files, 30, 25));
  {
    std::lock_guard<std::mutex> l(rec.mx);
    EXPECT_EQ(rec.dropped, (std::vector<std::string>{files[0], files[1], "C:\\d"}));
    EXPECT_EQ(rec.dropPoint.x, 30);
    EXPECT_EQ(rec.dropPoint.y, 25);
    rec.dropped.clear();
  }
  DragAcceptFiles(rec.child, TRUE);
  ASSERT_TRUE(drv::DropFiles(rec.hwnd, {files[1]}, 30, 25));
  {
    std::lock_guard<std::mutex> l(rec.mx);
    EXPECT_EQ(rec.dropped, (std::vector<std::string>{files[1], "C:\\d"}));
    EXPECT_EQ(rec.dropPoint.x, 20) << "in the child's coordinates";
  }
  DragAcceptFiles(rec.hwnd, FALSE);
  DragAcceptFiles(rec.child, FALSE);
  EXPECT_FALSE(drv::DropFiles(rec.hwnd, files, 30, 25));
  // A block that is not a drop is refused by the queries.
  EXPECT_EQ(DragQueryFileA(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
}

TEST(NotifyIcon, ShownAsASmallWindowThatCallsBack) {
  Recorder rec;
  constexpr UINT kTrayNotify = 7690;
  rec.watch[0] = kTrayNotify;
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = rec.hwnd;
  nid.uID = 0;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayNotify;
  nid.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  std::memset(nid.szTip, 'x', sizeof nid.szTip);  // no NUL: cut to 63 characters
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid)) << "already there";
  HWND icon = orb::ui::NotifyIconWindow(rec.hwnd, 0);
  ASSERT_TRUE(icon);
  EXPECT_TRUE(drv::Visible(icon));
  EXPECT_EQ(drv::Text(icon), std::string(63, 'x'));
  RECT r;
  GetWindowRect(icon, &r);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN) - 2) << "at the bottom right of the screen";

  drv::Click(icon);
  drv::Click(icon, 1);
  drv::Settle(rec.hwnd);
  auto seen = rec.Seen();
  std::vector<LPARAM> mouse;
  for (auto& m : seen) {
    EXPECT_EQ(m.wParam, 0u);
    mouse.push_back(m.lParam);
  }
  std::vector<LPARAM> expected = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP};
  mouse.erase(std::remove(mouse.begin(), mouse.end(), static_cast<LPARAM>(WM_MOUSEMOVE)), mouse.end());
  EXPECT_EQ(mouse, expected);

  std::strcpy(nid.szTip, "3 calls");
  nid.uFlags = NIF_TIP;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &nid));
  EXPECT_EQ(drv::Text(icon), "3 calls");
  nid.uID = 5;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid)) << "no such icon";
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &nid));
  nid.uID = 0;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  EXPECT_FALSE(IsWindow(icon));
  EXPECT_EQ(orb::ui::NotifyIconWindow(rec.hwnd, 0), nullptr);
  // The notification area's thread ends with its last icon (nothing of it
  // runs on at the process's exit), and the next icon starts it again.
  EXPECT_EQ(FindWindowA("OrbNotifyArea", nullptr), nullptr);
  nid.uFlags = NIF_MESSAGE | NIF_ICON;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  HWND again = orb::ui::NotifyIconWindow(rec.hwnd, 0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(drv::Visible(again));
  EXPECT_NE(FindWindowA("OrbNotifyArea", nullptr), nullptr);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  EXPECT_FALSE(IsWindow(again));
  nid.cbSize = 20;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid)) << "a record too short";
}

TEST(Help, ARequestIsLoggedAndTheUserIsTold) {
  orb::test::TempMachineRoot root;
  std::atomic<int> result{-1};
  std::thread ui([&] { result = WinHelpA(nullptr, "C:\\WINNT\\help\\orbscope.hlp", HELP_CONTEXT, 136); });
  HWND box = drv::WaitForDialog();
  ASSERT_TRUE(box);
  EXPECT_EQ(drv::Text(box), "Help");
  EXPECT_NE(drv::MessageBoxText(box).find("\"C:\\WINNT\\help\\orbscope.hlp\" is not installed"), std::string::npos);
  drv::AnswerMessageBox(box, "OK");
  ui.join();
  EXPECT_EQ(result.load(), FALSE) << "no help was shown";
  auto req = orb::ui::LastHelpRequest();
  EXPECT_EQ(req.file, "C:\\WINNT\\help\\orbscope.hlp");
  EXPECT_EQ(req.command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(req.data, 136u);
  auto entries = orb::eventlog::ReadAll();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "WinHelp");
  EXPECT_EQ(entries[0].strings, (std::vector<std::string>{"C:\\WINNT\\help\\orbscope.hlp", "HELP_CONTEXT", "136"}));
  // The source has its message file: the entry reads as a sentence.
  EXPECT_EQ(entries[0].text,
            "Help was asked for with HELP_CONTEXT (136), but the help file C:\\WINNT\\help\\orbscope.hlp is not "
            "installed.");

  // Closing help shows nothing and logs nothing; a long name is cut in the box.
  EXPECT_TRUE(WinHelpA(nullptr, "x.hlp", HELP_QUIT, 0));
  EXPECT_EQ(orb::eventlog::ReadAll().size(), 1u);
  std::string longName = "C:\\" + std::string(200, 'n') + ".hlp";
  std::thread ui2([&] { WinHelpA(nullptr, longName.c_str(), HELP_FINDER, 0); });
  box = drv::WaitForDialog();
  ASSERT_TRUE(box);
  std::string text = drv::MessageBoxText(box);
  EXPECT_EQ(text.find(longName), std::string::npos);
  EXPECT_NE(text.find("...nnn"), std::string::npos);
  drv::AnswerMessageBox(box, "OK");
  ui2.join();
}

}  // namespace
