// Resources compiled from a script into the test program, and resource
// libraries chosen by language.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "res/resource.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/resources.h"
#include "ui/windows.h"

namespace drv = orb::ui::driver;

namespace {

HINSTANCE Me() { return orb::rc::ProgramInstance(); }

TEST(Resources, StringsLoadWithLimitsAndMissingIds) {
  ASSERT_TRUE(Me());
  EXPECT_EQ(orb::rc::InstanceOf(reinterpret_cast<const void*>(&Me)), Me());
  char buf[64];
  EXPECT_EQ(LoadStringA(Me(), IDS_HELLO, buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "Hello, world");
  EXPECT_EQ(LoadStringA(nullptr, IDS_FORMAT, buf, sizeof buf), 13);  // null stands for the program
  EXPECT_STREQ(buf, "Card %u of %s");
  LoadStringA(Me(), IDS_QUOTE, buf, sizeof buf);
  EXPECT_STREQ(buf, "Say \"yes\"\tthen go");
  EXPECT_EQ(LoadStringA(Me(), IDS_HELLO, buf, 6), 5);
  EXPECT_STREQ(buf, "Hello");
  EXPECT_EQ(LoadStringA(Me(), 9999, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

// What a program started under `argv0` prints ("" when it does not end
// within a minute).
std::string RunUnderName(const std::string& argv0) {
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string name = argv0;
  char* argv[] = {name.data(), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, ORB_UI_TEST_PROGRAM, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  pollfd p{out[0], POLLIN, 0};
  while (started == 0 && poll(&p, 1, 60000) > 0) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (started == 0) {
    kill(pid, SIGKILL);  // ended already, or hung
    waitpid(pid, nullptr, 0);
  }
  return text;
}

// The program's own resources do not depend on the name it was started
// under: a host path, a bare name, a Windows path (as the machine's
// processes start their programs).
TEST(Resources, AProgramFindsItsOwnResourcesUnderAnyName) {
  for (const std::string& name : {std::string(ORB_UI_TEST_PROGRAM), std::string("strings"),
                                 std::string("C:\\Program Files\\Corvane\\Strings.exe")}) {
    EXPECT_EQ(RunUnderName(name), "[Hello, world]\n") << name;
  }
}

TEST(Resources, MenuAcceleratorsBitmapIconAndVersion) {
  HMENU m = LoadMenuA(Me(), MAKEINTRESOURCE(IDM_MAIN));
  ASSERT_TRUE(m);
  ASSERT_EQ(GetMenuItemCount(m), 2);
  HMENU file = GetSubMenu(m, 0);
  ASSERT_TRUE(file);
  EXPECT_EQ(GetMenuItemCount(file), 4);
  EXPECT_EQ(GetMenuItemID(file, 0), static_cast<UINT>(IDM_OPEN));
  char text[64];
  GetMenuStringA(file, IDM_OPEN, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "&Open...\tCtrl+O");
  EXPECT_TRUE(GetMenuState(file, IDM_SAVE, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR);
  HMENU colour = GetSubMenu(m, 1);
  EXPECT_TRUE(GetMenuState(colour, IDM_RED, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(GetMenuItemID(colour, 1), static_cast<UINT>(IDM_BLUE));
  DestroyMenu(m);
  EXPECT_FALSE(IsMenu(file));

  HACCEL acc = LoadAcceleratorsA(Me(), MAKEINTRESOURCE(IDA_MAIN));
  ASSERT_TRUE(acc);
  ACCEL a[8];
  ASSERT_EQ(CopyAcceleratorTableA(acc, a, 8), 3);
  EXPECT_EQ(a[0].fVirt, FVIRTKEY | FCONTROL);
  EXPECT_EQ(a[0].key, 'O');
  EXPECT_EQ(a[1].key, VK_F2);
  EXPECT_EQ(a[2].fVirt, 0);
  EXPECT_EQ(a[2].key, 24);  // ^X
  EXPECT_EQ(a[2].cmd, IDM_EXIT);
  DestroyAcceleratorTable(acc);

  HBITMAP bm = LoadBitmapA(Me(), MAKEINTRESOURCE(IDB_LOGO));
  ASSERT_TRUE(bm);
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureBitmap(bm, &img));
  ASSERT_EQ(img.width, 4);
  ASSERT_EQ(img.height, 2);
  EXPECT_EQ(img.pixels, (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0xFFFFFF, 0, 0xFFFFFF, 0}));
  DeleteObject(bm);
  EXPECT_EQ(LoadBitmapA(Me(), MAKEINTRESOURCE(1234)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  // The icon draws its opaque half only.
  HICON icon = LoadIconA(Me(), MAKEINTRESOURCE(IDI_APP));
  ASSERT_TRUE(icon);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(16, 16, 1, 32, nullptr);
  SelectObject(dc, target);
  RECT all{0, 0, 16, 16};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  FillRect(dc, &all, green);
  DrawIcon(dc, 0, 0, icon);
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 12, 12), RGB(0, 255, 0));
  DeleteDC(dc);
  DeleteObject(target);
  DeleteObject(green);
  DestroyIcon(icon);
  EXPECT_TRUE(LoadIconA(nullptr, IDI_QUESTION));

  const orb::rc::VersionRes* v = orb::rc::VersionOf(Me());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->fileVersionMS, (4u << 16) | 16u);
  EXPECT_EQ(v->fileVersionLS, 1200u);
  EXPECT_EQ(v->language, 0x409);
  ASSERT_EQ(v->stringCount, 3);
  EXPECT_STREQ(v->strings[1].key, "FileVersion");
  EXPECT_STREQ(v->strings[1].value, "4.16.0.1200");
  EXPECT_STREQ(v->block, "040904b0");
}

INT_PTR CALLBACK SettingsProc(HWND h, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) {
    SendDlgItemMessageA(h, IDC_KIND, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("ISDN"));
    SendDlgItemMessageA(h, IDC_KIND, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("T1"));
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(h, LOWORD(wp) == IDOK ? 10 + static_cast<int>(IsDlgButtonChecked(h, IDC_ENABLE)) : 0);
    return TRUE;
  }
  return FALSE;
}

TEST(Resources, DialogFromTheScriptRunsWithItsControls) {
  INT_PTR result = -100;
  std::thread ui([&] { result = DialogBoxParamA(Me(), MAKEINTRESOURCE(IDD_SETTINGS), nullptr, SettingsProc, 0); });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  EXPECT_EQ(drv::Text(dlg), "Line Settings");
  HWND name = drv::FindById(dlg, IDC_NAME);
  ASSERT_TRUE(name);
  EXPECT_TRUE(GetWindowLongA(name, GWL_STYLE) & WS_BORDER);
  EXPECT_TRUE(GetWindowLongA(name, GWL_STYLE) & WS_TABSTOP);
  HWND kind = drv::FindById(dlg, IDC_KIND);
  EXPECT_FALSE(GetWindowLongA(kind, GWL_STYLE) & WS_TABSTOP);  // NOT WS_TABSTOP took it away
  HWND logo = drv::FindById(dlg, IDC_LOGO);
  ASSERT_TRUE(logo);
  EXPECT_TRUE(SendMessageA(logo, STM_GETICON, 0, 0));
  RECT r;
  GetWindowRect(name, &r);
  EXPECT_EQ(r.right - r.left, 150);  // 100 dialog units at 6 pixels per 4
  // Label "&Name:" has the static id; its mnemonic reaches the edit.
  drv::Key('N', false, false, true);
  EXPECT_EQ(drv::Focus(), name);
  drv::Key('E', false, false, true);  // Alt+E clicks the check box
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, IDC_ENABLE)), BST_CHECKED);
  drv::Key(VK_RETURN);
  ui.join();
  EXPECT_EQ(result, 11);
  EXPECT_EQ(DialogBoxParamA(Me(), MAKEINTRESOURCE(999), nullptr, SettingsProc, 0), -1);
}

TEST(Resources, LanguageLibrariesFallBackToEnglish) {
  std::string dir = ORB_TEST_RESDIR;
  setenv("ORB_USER_LANGUAGE", "deu", 1);
  EXPECT_EQ(orb::rc::UserLanguageAbbrev(), "deu");
  std::string loaded;
  HINSTANCE h = orb::rc::LoadLanguageLibrary(dir, "TestRes", &loaded);
  ASSERT_TRUE(h) << loaded;
  EXPECT_EQ(loaded, dir + "/TestResenu.dll");
  char buf[64];
  EXPECT_EQ(LoadStringA(h, 1, buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "English text");
  EXPECT_NE(h, Me());
  setenv("ORB_USER_LANGUAGE", "fra", 1);
  HINSTANCE f = orb::rc::LoadLanguageLibrary(dir, "TestRes", &loaded);
  ASSERT_TRUE(f);
  EXPECT_EQ(loaded, dir + "/TestResfra.dll");
  LoadStringA(f, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "Texte fran\xe7" "ais");
  EXPECT_EQ(LoadStringA(f, 2, buf, sizeof buf), 0);  // each library has its own texts
  orb::rc::FreeResourceModule(f);
  orb::rc::FreeResourceModule(h);
  EXPECT_EQ(orb::rc::LoadLanguageLibrary(dir, "NoSuch", &loaded), nullptr);
  unsetenv("ORB_USER_LANGUAGE");
  setenv("LANG", "de_AT.UTF-8", 1);
  EXPECT_EQ(orb::rc::UserLanguageAbbrev(), "dea");
  setenv("LANG", "C", 1);
  EXPECT_EQ(orb::rc::UserLanguageAbbrev(), "enu");
}

}  // namespace
