// The frame display's selection, search and clipboard over a long record
// list: 100,000 records of two rows each, as "keep every record" lets the
// display grow. Each costs a walk over the rows it covers, never a lookup
// from the list's start for every row.
//
// BM_SelectAllThenClear: every row selected, then the selection cleared.
// BM_ShiftCtrlHomeThenClick: from the last row, Shift+Ctrl+Home selects up to
//   the first row and scrolls there; one click clears the selection. Each
//   paints one screen of rows.
// BM_FindNoMatch: a search down from the first row that matches nothing.
// BM_CopyAll: every row copied to the clipboard as text.
//
//   build/dev/bench/analyzer/frame_display_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "testsupport/machine_root.h"
#include "ui/commdlg.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "views/frame_display.h"
#include "win32/machine_paths.h"
#include "bench_usage.h"

namespace {

using orb::analyzer::FrameDisplay;

constexpr int kRecords = 100000;

DisplayRecord* TwoRows(int n) {
  const std::string rows[2] = {"Rcv I-Frame N(S)=" + std::to_string(n % 128) + " N(R)=" + std::to_string(n % 97),
                               "  Q931 cref:" + std::to_string(n % 255) + " f:0 INFORMATION"};
  auto* r = new DisplayRecord{};
  r->lines = new LineEntry[2];
  for (int i = 0; i < 2; ++i) {
    char* text = new char[rows[i].size() + 1];
    std::memcpy(text, rows[i].c_str(), rows[i].size() + 1);
    r->lines[i] = LineEntry{0, static_cast<WORD>(rows[i].size()), text};
  }
  r->lineCount = 2;
  r->maxLines = 2;
  return r;
}

// The display in a window of its own, on a temporary machine root.
struct Display {
  orb::test::TempMachineRoot root;
  HWND parent = nullptr;
  std::unique_ptr<FrameDisplay> display;

  Display() {
    if (!orb::machine::EnsureLayout()) return;
    parent = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                             nullptr);
    display = std::make_unique<FrameDisplay>(parent, 101, nullptr);
    if (!display->Create(parent)) {
      display.reset();
      return;
    }
    MoveWindow(display->Handle(), 0, 0, 600, 400, TRUE);
    display->SetActive(true);
    display->SetLimit(orb::analyzer::kLimitNone, 0);
    for (int n = 0; n < kRecords; ++n) display->Append(TwoRows(n), false);
    display->Refresh();
  }
  ~Display() {
    display.reset();
    if (parent) DestroyWindow(parent);
  }
};

Display& Shared() {
  static Display d;
  return d;
}

FrameDisplay* Ready(benchmark::State& state) {
  FrameDisplay* d = Shared().display.get();
  if (!d) state.SkipWithError("the frame display could not be made");
  return d;
}

void BM_SelectAllThenClear(benchmark::State& state) {
  FrameDisplay* d = Ready(state);
  if (!d) return;
  for (auto _ : state) {
    if (!d->SelectAll()) state.SkipWithError("nothing selected");
    d->ClearSelection(false);
  }
  state.SetItemsProcessed(state.iterations() * d->RowCount());
}
BENCHMARK(BM_SelectAllThenClear)->Unit(benchmark::kMillisecond);

// As the user does it: from the last row, Shift+Ctrl+Home selects every
// row up to the first; one click on a row then clears the selection.
void BM_ShiftCtrlHomeThenClick(benchmark::State& state) {
  FrameDisplay* d = Ready(state);
  if (!d) return;
  HWND h = d->Handle();
  const int last = static_cast<int>(d->RowCount()) - 1;
  for (auto _ : state) {
    d->GoToRow(last);
    SendMessageA(h, WM_KEYDOWN, VK_SHIFT, 0);
    SendMessageA(h, WM_KEYDOWN, VK_CONTROL, 0);
    SendMessageA(h, WM_KEYDOWN, VK_HOME, 0);
    SendMessageA(h, WM_KEYUP, VK_CONTROL, 0);
    SendMessageA(h, WM_KEYUP, VK_SHIFT, 0);
    if (d->SelectedRowCount() != d->RowCount()) state.SkipWithError("not every row selected");
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    SendMessageA(h, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    if (d->SelectedRowCount() != 0) state.SkipWithError("the click left a selection");
  }
  state.SetItemsProcessed(state.iterations() * d->RowCount());
}
BENCHMARK(BM_ShiftCtrlHomeThenClick)->Unit(benchmark::kMillisecond);

void BM_FindNoMatch(benchmark::State& state) {
  FrameDisplay* d = Ready(state);
  if (!d) return;
  for (auto _ : state)
    if (d->Find("nowhere in the list", FR_DOWN, 0) != -2) state.SkipWithError("a row matched");
  state.SetItemsProcessed(state.iterations() * d->RowCount());
}
BENCHMARK(BM_FindNoMatch)->Unit(benchmark::kMillisecond);

void BM_CopyAll(benchmark::State& state) {
  FrameDisplay* d = Ready(state);
  if (!d) return;
  d->SelectAll();
  for (auto _ : state)
    if (!d->CopySelection()) state.SkipWithError("the copy failed");
  d->ClearSelection(false);
  state.SetItemsProcessed(state.iterations() * d->RowCount());
}
BENCHMARK(BM_CopyAll)->Unit(benchmark::kMillisecond);

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "The frame display's selection, search and copy over 100,000 records, each a\n"
                                   "walk over the rows it covers.\n",
                                   false};

int main(int argc, char** argv) { return orb::bench::BenchmarkMain(argc, argv, kUsage); }
