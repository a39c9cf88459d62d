// The dialogs and the clipboard shown through an X server (Xvfb): the text
// of the clipboard travels between this program and another X client, and
// each kind of dialog is photographed from the X server into a PNG file
// (in $ORB_SCREENSHOT_DIR, else the build folder's "screenshots").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "testsupport/clipboard_text.h"
#include "testsupport/machine_root.h"
#include "ui/commdlg.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/prsht.h"
#include "ui/render.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "testsupport/xvfb.h"

namespace drv = orb::ui::driver;
using orbtest::WaitFor;
using orbtest::Xvfb;

namespace {

// Waits for an event of a type on the connection (real time: the X server's).
bool NextEvent(Display* d, int type, XEvent* e, int ms = 60000) {
  return WaitFor(
      [&] {
        while (XPending(d)) {
          XNextEvent(d, e);
          if (e->type == type) return true;
        }
        return false;
      },
      ms);
}

TEST(X11Clipboard, TextTravelsBetweenThisProgramAndOtherClients) {
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
       prop = XInternAtom(d, "PEER_PROP", False);

  // Text placed on the clipboard here is the CLIPBOARD selection of X.
  PutClipboardText("from the window system");
  XConvertSelection(d, clipboard, utf8, prop, w, CurrentTime);
  XFlush(d);
  XEvent e;
  ASSERT_TRUE(NextEvent(d, SelectionNotify, &e));
  ASSERT_EQ(e.xselection.property, prop);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, w, prop, 0, 1024, True, AnyPropertyType, &type, &format, &count, &after, &data), Success);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "from the window system");
  XFree(data);

  // Another client takes the selection: its text is what the clipboard holds.
  // A flush only sends the request; the server may still serve the window
  // system's own connection first, which would then see itself as the owner.
  // The round trip ends once the server has made this client the owner.
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  XSync(d, False);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    const std::string text = "from another client";
    while (!stop) {
      XEvent r;
      if (!NextEvent(d, SelectionRequest, &r, 100)) continue;
      XSelectionEvent ev{};
      ev.type = SelectionNotify;
      ev.requestor = r.xselectionrequest.requestor;
      ev.selection = r.xselectionrequest.selection;
      ev.target = r.xselectionrequest.target;
      ev.property = r.xselectionrequest.property;
      ev.time = r.xselectionrequest.time;
      XChangeProperty(d, ev.requestor, ev.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
      XSendEvent(d, ev.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
      XFlush(d);
    }
  });
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(ClipboardText(), "from another client");
  stop = true;
  peer.join();
  XCloseDisplay(d);
  orb::ui::display::Stop();
}

std::string ShotDir() {
  const char* env = std::getenv("ORB_SCREENSHOT_DIR");
  std::string dir = env && *env ? env : std::string(ORB_TEST_RESDIR) + "/screenshots";
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// Photographs a window from the X server once the server shows exactly
// what the window system drew, and writes it as a PNG.
void Photograph(Display* d, HWND hwnd, const std::string& name) {
  ASSERT_TRUE(WaitFor([&] { return orb::ui::display::XWindowOf(hwnd) != 0; }));
  Window xw = orb::ui::display::XWindowOf(hwnd);
  orb::ui::Image drawn, shot;
  bool same = WaitFor([&] {
    if (!orb::ui::CaptureWindow(hwnd, &drawn)) return false;
    XWindowAttributes a{};
    XGetWindowAttributes(d, xw, &a);
    if (a.map_state != IsViewable || a.width != drawn.width || a.height != drawn.height) return false;
    XImage* xi = XGetImage(d, xw, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!xi) return false;
    shot.width = a.width;
    shot.height = a.height;
    shot.pixels.assign(static_cast<size_t>(a.width) * a.height, 0);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) shot.pixels[static_cast<size_t>(y) * a.width + x] = XGetPixel(xi, x, y) & 0xFFFFFF;
    XDestroyImage(xi);
    return shot.pixels == drawn.pixels;
  });
  EXPECT_TRUE(same) << name << ": the X server does not show what was drawn";
  std::string path = ShotDir() + "/" + name + ".png";
  ASSERT_TRUE(orb::ui::WritePng(shot, path));
  orb::ui::Image back;
  ASSERT_TRUE(orb::ui::ReadPng(path, &back));
  EXPECT_EQ(back.width, drawn.width);
  EXPECT_EQ(back.pixels, shot.pixels);
}

const DLGITEMTEMPLATE_ORB kPageItems[] = {
    {WC_STATIC, "Buffer &size (frames):", 0, 99, WS_VISIBLE | SS_LEFT, 0, 7, 9, 80, 8, 0},
    {WC_EDIT, "2000", 0, 100, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 90, 7, 60, 12, 0},
    {WC_BUTTON, "&Wrap when full", 0, 101, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 26, 100, 10, 0},
};
INT_PTR CALLBACK QuietPage(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// Runs a dialog on a thread of its own while the test photographs it.
void ShootDialog(Display* d, const std::string& name, std::function<void()> run, std::function<HWND()> find,
                 std::function<void(HWND)> close) {
  std::thread ui(run);
  HWND h = find();
  EXPECT_TRUE(h) << name;
  if (h) {
    Photograph(d, h, name);
    close(h);
  }
  ui.join();
}

TEST(X11Screenshots, OneDialogOfEachKind) {
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(CreateDirectoryA("C:\\captures", nullptr));
  for (const char* f : {"C:\\captures\\monday.olf", "C:\\captures\\tuesday.olf"}) {
    HANDLE h = CreateFileA(f, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
  }
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  auto pressCancel = [](HWND h) { drv::Click(drv::FindById(h, IDCANCEL)); };

  // A property sheet with two pages.
  DLGTEMPLATE_ORB page{};
  page.style = WS_CHILD | WS_CAPTION | DS_SETFONT;
  page.cx = 212;
  page.cy = 90;
  page.fontFace = "MS Sans Serif";
  page.pointSize = 8;
  page.itemCount = 3;
  page.items = kPageItems;
  PROPSHEETPAGEA psp[2]{};
  const char* titles[2] = {"Capture", "Display"};
  for (int i = 0; i < 2; ++i) {
    psp[i].dwSize = sizeof psp[i];
    psp[i].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
    psp[i].pResource = &page;
    psp[i].pszTitle = titles[i];
    psp[i].pfnDlgProc = QuietPage;
  }
  PROPSHEETHEADERA psh{};
  psh.dwSize = sizeof psh;
  psh.dwFlags = PSH_PROPSHEETPAGE | PSH_HASHELP | PSH_PROPTITLE;
  psh.pszCaption = "Line 1";
  psh.nPages = 2;
  psh.ppsp = psp;
  ShootDialog(d, "property-sheet", [&] { PropertySheetA(&psh); }, [] { return drv::WaitForDialog(); }, pressCancel);

  // Open.
  char file[MAX_PATH] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = "Log files (*.olf)\0*.olf\0Text files (*.txt)\0*.txt\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = "C:\\captures";
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  ShootDialog(d, "open", [&] { GetOpenFileNameA(&ofn); }, [] { return drv::WaitForDialog(); }, pressCancel);

  // Font.
  LOGFONTA lf{};
  CHOOSEFONTA cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY;
  ShootDialog(d, "font", [&] { ChooseFontA(&cf); }, [] { return drv::WaitForDialog(); }, pressCancel);

  // Find, modeless over a window of its own.
  char what[81] = "LCP";
  FINDREPLACEA fr{};
  std::atomic<HWND> find{nullptr};
  ShootDialog(
      d, "find",
      [&] {
        HWND owner = CreateWindowExA(0, WC_STATIC, "Viewer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 300, nullptr,
                                     nullptr, nullptr, nullptr);
        fr.lStructSize = sizeof fr;
        fr.hwndOwner = owner;
        fr.Flags = FR_DOWN | FR_NOWHOLEWORD;
        fr.lpstrFindWhat = what;
        fr.wFindWhatLen = sizeof what;
        find = FindTextA(&fr);
        MSG m;
        while (IsWindow(find) && GetMessageA(&m, nullptr, 0, 0)) {
          if (IsDialogMessageA(find, &m)) continue;
          TranslateMessage(&m);
          DispatchMessageA(&m);
        }
        DestroyWindow(owner);
      },
      [] { return drv::WaitForWindow({-1, "", "Find"}); }, pressCancel);

  XCloseDisplay(d);
  orb::ui::display::Stop();
}

}  // namespace
