// Window pictures compared with the ones kept beside a test.
//
// A test compares what a window drew with a PNG kept in its pictures folder.
// After a deliberate change of the look, run it with ORB_KEEP_PICTURES=1: the
// pictures drawn are written over the kept ones (look at them before
// committing them). On a difference the picture drawn is left as
// "<name>.drawn.png" in the test's build folder and the failure names the
// first pixel that differs.
//
// A test program gets the folders from ORB_TEST_PICTURES (kept) and
// ORB_TEST_RESDIR (drawn) when it defines both; otherwise it names them.
#pragma once

#include <functional>
#include <string>

#include "ui/render.h"
#include "ui/types.h"

namespace orb::test {

struct PictureFolders {
  std::string kept;   // <kept>/<name>.png
  std::string drawn;  // <drawn>/<name>.drawn.png, on a difference
};

// Why `got` differs from the kept picture `name`, empty when it is the same
// (or when ORB_KEEP_PICTURES asked to keep it, which writes it).
std::string PictureDifference(const PictureFolders& where, const std::string& name, const orb::ui::Image& got);

// A failure of the running test when the picture differs.
void ExpectPicture(const PictureFolders& where, const std::string& name, const orb::ui::Image& got);
// The window's picture (its frame included), brought up to date first.
void ExpectPicture(const PictureFolders& where, const std::string& name, HWND window);
// The window's picture once it has settled: redrawn whole, then captured
// until two captures in a row are alike. `pump` runs the window's thread's
// messages when the window belongs to the calling thread.
void ExpectSettledPicture(const PictureFolders& where, const std::string& name, HWND window,
                          const std::function<void()>& pump = [] {});

// A failure of the running test when something of the top-level window is
// cut as its user would see it (testsupport/window_cuts.h): for the windows
// of the system's programs, whose layouts show everything whole (not the
// window system's own pictures of what it clips).
void ExpectNothingCut(const std::string& name, HWND window);

#if defined(ORB_TEST_PICTURES) && defined(ORB_TEST_RESDIR)
inline PictureFolders TestPictures() { return PictureFolders{ORB_TEST_PICTURES, ORB_TEST_RESDIR}; }
inline void ExpectPicture(const std::string& name, const orb::ui::Image& got) {
  ExpectPicture(TestPictures(), name, got);
}
inline void ExpectPicture(const std::string& name, HWND window) { ExpectPicture(TestPictures(), name, window); }
#endif

}  // namespace orb::test
