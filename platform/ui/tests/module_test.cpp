// One window system in a process: a library loaded with LoadLibrary (the
// control panel applet, the profile editors) knows the program's windows and
// the program knows the library's.
#include <gtest/gtest.h>

#include "ui/windows.h"
#include "win32/module.h"

namespace {

TEST(WindowSystem, OneForTheProgramAndTheLibrariesItLoads) {
  HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  HMODULE lib = LoadLibraryA(ORB_UI_TEST_MODULE);
  ASSERT_TRUE(lib);
  auto makeOwned = reinterpret_cast<HWND (*)(HWND)>(GetProcAddress(lib, "UiModuleMakeOwned"));
  ASSERT_TRUE(makeOwned);
  HWND owned = makeOwned(owner);
  ASSERT_TRUE(owned) << "the library does not know the program's window";
  EXPECT_TRUE(IsWindow(owned));
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  DestroyWindow(owner);  // the owned window goes first
  EXPECT_FALSE(IsWindow(owned));
  FreeLibrary(lib);
}

}  // namespace
