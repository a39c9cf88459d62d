// The line tools' window pictures: a window, once it has settled (redrawn
// whole, then two captures in a row alike), compared with its kept picture
// in ORB_TEST_PICTURES; a differing capture is written to ORB_TEST_DRAWN.
// With ORB_KEEP_PICTURES set the capture replaces the kept picture (look at
// it before committing it). `pump` runs the window's thread's messages when
// the window belongs to the calling thread (else it does nothing).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "testsupport/eventually.h"
#include "ui/render.h"
#include "ui/windows.h"

inline void ExpectKeptPicture(HWND h, const std::string& name, const std::function<void()>& pump = [] {}) {
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  orb::ui::Image got, before;
  ASSERT_TRUE(orb::test::Eventually([&] {
    pump();
    before = got;
    return orb::ui::CaptureWindow(h, &got) && got.width == before.width && got.height == before.height &&
           got.pixels == before.pixels;
  })) << "the window never settled";
  std::string kept = std::string(ORB_TEST_PICTURES) + "/" + name + ".png";
  if (std::getenv("ORB_KEEP_PICTURES")) {
    ASSERT_TRUE(orb::ui::WritePng(got, kept));
    return;
  }
  orb::ui::Image want;
  ASSERT_TRUE(orb::ui::ReadPng(kept, &want)) << "no kept picture " << kept;
  bool same = want.width == got.width && want.height == got.height && want.pixels == got.pixels;
  std::string drawn = std::string(ORB_TEST_DRAWN) + "/" + name + ".drawn.png";
  if (!same) orb::ui::WritePng(got, drawn);
  EXPECT_TRUE(same) << "the window differs from " << kept << "; drawn: " << drawn;
}
