// Where top-level windows made at the default place (CW_USEDEFAULT) open:
// one cascade for the whole machine, each next window a caption and a
// sizing frame right and down from the last, whichever of the machine's
// processes made it, back at the first place when the next would leave the
// screen; windows given a place, pop-ups and tooltips take no step.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "ui/commctrl.h"
#include "ui/windows.h"

namespace {

POINT Step() {
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  return POINT{step, step};
}

// A window's top left corner.
POINT Corner(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return POINT{r.left, r.top};
}

testing::AssertionResult Same(POINT got, POINT want) {
  if (got.x == want.x && got.y == want.y) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "at " << got.x << "," << got.y << ", not at " << want.x << "," << want.y;
}

POINT Add(POINT p, int steps) { return POINT{p.x + steps * Step().x, p.y + steps * Step().y}; }

HWND Overlapped(int x, int width = CW_USEDEFAULT, int height = CW_USEDEFAULT) {
  return CreateWindowExA(0, WC_STATIC, "", WS_OVERLAPPEDWINDOW, x, x == CW_USEDEFAULT ? 0 : x, width, height, nullptr,
                         nullptr, nullptr, nullptr);
}

// Where the test program's window made at the default place stands, as it
// says.
std::string PlaceInAnotherProcess() {
  std::string said;
  if (std::FILE* p = ::popen((std::string(ORB_UI_TEST_PROGRAM) + " place").c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) said += buf;
    ::pclose(p);
  }
  return said;
}

std::string Text(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y) + "\n"; }

TEST(Cascade, EachNewWindowAtTheDefaultPlaceOpensAStepOnWhicheverProcessMadeIt) {
  orb::test::TempMachineRoot root;
  InitCommonControls();
  HWND first = Overlapped(CW_USEDEFAULT);
  ASSERT_TRUE(first);
  const POINT start = Corner(first);
  // Another process's window: the next place.
  EXPECT_EQ(PlaceInAnotherProcess(), Text(Add(start, 1)));
  HWND second = Overlapped(CW_USEDEFAULT);
  EXPECT_TRUE(Same(Corner(second), Add(start, 2)));
  // A window given its place stands there; a pop-up and a tooltip made at
  // the default place stand at the screen's corner; none of them takes a
  // step.
  HWND placed = Overlapped(300, 200, 100);
  EXPECT_TRUE(Same(Corner(placed), POINT{300, 300}));
  HWND popup = CreateWindowExA(0, WC_STATIC, "", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(Same(Corner(popup), POINT{0, 0}));
  HWND tip = CreateWindowExA(0, TOOLTIPS_CLASS, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, first, nullptr, nullptr, nullptr);
  EXPECT_TRUE(Same(Corner(tip), POINT{0, 0}));
  HWND third = Overlapped(CW_USEDEFAULT);
  EXPECT_TRUE(Same(Corner(third), Add(start, 3)));
  for (HWND h : {tip, popup, placed, third, second, first}) DestroyWindow(h);
}

// The cascade goes on down the screen until the next window would leave
// it, then starts again at the first place; a window of its own size is
// held to the screen the same way.
TEST(Cascade, StartsAgainWhereTheNextWindowWouldLeaveTheScreen) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  for (const SIZE size : {SIZE{CW_USEDEFAULT, CW_USEDEFAULT}, SIZE{cx * 3 / 4, cy * 3 / 4}}) {
    SCOPED_TRACE(size.cx);
    orb::test::TempMachineRoot root;
    std::vector<HWND> made{Overlapped(CW_USEDEFAULT, size.cx, size.cy)};
    const POINT start = Corner(made[0]);
    bool wrapped = false;
    for (int i = 1; i < 40 && !wrapped; ++i) {
      made.push_back(Overlapped(CW_USEDEFAULT, size.cx, size.cy));
      RECT before{}, now{};
      GetWindowRect(made[made.size() - 2], &before);
      GetWindowRect(made.back(), &now);
      EXPECT_TRUE(now.left >= 0 && now.top >= 0 && now.right <= cx && now.bottom <= cy)
          << i << ": " << now.left << "," << now.top << " to " << now.right << "," << now.bottom;
      const bool fits = before.right + Step().x <= cx && before.bottom + Step().y <= cy;
      wrapped = !fits;
      EXPECT_TRUE(Same(Corner(made.back()), fits ? Add(Corner(made[made.size() - 2]), 1) : start)) << i;
    }
    EXPECT_TRUE(wrapped) << "never back at the first place";
    for (HWND h : made) DestroyWindow(h);
  }
}

// What the machine keeps of the cascade is read with care: a file that
// says nothing sensible starts the cascade again, and a link planted in its
// place is not written through.
TEST(Cascade, AKeptPlaceThatMakesNoSenseStartsAgainAndALinkIsNotFollowed) {
  orb::test::TempMachineRoot root;
  HWND first = Overlapped(CW_USEDEFAULT);
  const POINT start = Corner(first);
  DestroyWindow(first);
  for (const std::string& kept : std::vector<std::string>{"", "garbage", "-40 -40", "99999 5", "40", "\x01\x02\xff"}) {
    SCOPED_TRACE(kept);
    std::ofstream(root.path() + "/ui/cascade", std::ios::trunc) << kept;
    HWND h = Overlapped(CW_USEDEFAULT);
    EXPECT_TRUE(Same(Corner(h), start));
    DestroyWindow(h);
  }
  orb::test::TempMachineRoot linked;
  orb::test::TempDir outside;
  const std::string target = orb::test::PlantLinkOut(linked, "ui/cascade", outside);
  ASSERT_FALSE(target.empty());
  HWND h = Overlapped(CW_USEDEFAULT);
  EXPECT_TRUE(h);
  DestroyWindow(h);
  std::ifstream in(target);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, std::string(orb::test::kLinkedOutSize - 1, 'x') + "\n") << "written through the link";
}

}  // namespace
