#include "testsupport/pictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "testsupport/eventually.h"
#include "testsupport/window_cuts.h"
#include "ui/windows.h"

namespace orb::test {

std::string PictureDifference(const PictureFolders& where, const std::string& name, const orb::ui::Image& got) {
  if (got.width <= 0 || got.height <= 0) return name + ": nothing drawn";
  const std::string kept = where.kept + "/" + name + ".png";
  if (std::getenv("ORB_KEEP_PICTURES")) {
    if (!orb::ui::WritePng(got, kept)) return "cannot write " + kept;
    return "";
  }
  orb::ui::Image want;
  if (!orb::ui::ReadPng(kept, &want)) return "no kept picture " + kept;
  if (want.width == got.width && want.height == got.height && want.pixels == got.pixels) return "";
  const std::string drawn = where.drawn + "/" + name + ".drawn.png";
  orb::ui::WritePng(got, drawn);
  std::string first;
  if (want.width == got.width && want.height == got.height)
    for (int y = 0; y < got.height && first.empty(); ++y)
      for (int x = 0; x < got.width; ++x)
        if (want.at(x, y) != got.at(x, y)) {
          char b[96];
          std::snprintf(b, sizeof b, "; first at %d,%d: kept %06X, drawn %06X", x, y, want.at(x, y), got.at(x, y));
          first = b;
          break;
        }
  return name + ": the picture differs from the kept one (" + std::to_string(want.width) + "x" +
         std::to_string(want.height) + " kept, " + std::to_string(got.width) + "x" + std::to_string(got.height) +
         " drawn" + first + "); drawn: " + drawn;
}

void ExpectPicture(const PictureFolders& where, const std::string& name, const orb::ui::Image& got) {
  const std::string why = PictureDifference(where, name, got);
  if (!why.empty()) ADD_FAILURE() << why;
}

void ExpectNothingCut(const std::string& name, HWND window) {
  std::string cut;
  for (const std::string& line : WhatIsCut(window)) cut += "\n  " + line;
  if (!cut.empty()) ADD_FAILURE() << name << ": cut in the window:" << cut;
}

void ExpectPicture(const PictureFolders& where, const std::string& name, HWND window) {
  orb::ui::Image got;
  if (!orb::ui::CaptureWindow(window, &got)) {
    ADD_FAILURE() << name << ": the window cannot be pictured";
    return;
  }
  ExpectPicture(where, name, got);
}

void ExpectSettledPicture(const PictureFolders& where, const std::string& name, HWND window,
                          const std::function<void()>& pump) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  orb::ui::Image got, before;
  const bool settled = Eventually([&] {
    pump();
    before = got;
    return orb::ui::CaptureWindow(window, &got) && got.width == before.width && got.height == before.height &&
           got.pixels == before.pixels;
  });
  if (!settled) {
    ADD_FAILURE() << name << ": the window never settled";
    return;
  }
  ExpectPicture(where, name, got);
}

}  // namespace orb::test
