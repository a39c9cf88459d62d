// The frame display's keys, mouse, selection, search, clipboard and text
// files.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "analyzerres/resource.h"
#include "ui/clipboard.h"
#include "ui/commdlg.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"
#include "engine/raw_file.h"
#include "views/frame_display.h"
#include "win32/file.h"
#include "win32/memory.h"

namespace orb::analyzer {

namespace {

constexpr UINT_PTR kDragTimer = 3;

bool Contains(const char* row, WORD length, const char* text, std::size_t textLength, bool matchCase) {
  const char* end = row + length;
  if (textLength == 0) return true;
  if (matchCase) return std::search(row, end, text, text + textLength) != end;
  return std::search(row, end, text, text + textLength, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != end;
}

}  // namespace

bool FrameDisplay::PickFont() {
  LOGFONTA lf = fontInfo_;
  CHOOSEFONTA cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = hwnd_;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_FORCEFONTEXIST | CF_NOSCRIPTSEL | CF_NOVERTFONTS |
             (displayFont_ ? CF_INITTOLOGFONTSTRUCT : 0);
  if (!ChooseFontA(&cf)) return false;
  return SetFont(&lf);
}

void FrameDisplay::MarkRow(int row, bool on) { MarkRows(row, row, on ? row : 1, on ? row : 0); }

void FrameDisplay::MarkRows(int first, int last, int lo, int hi) {
  WORD within = 0;
  DisplayRecord* r = RecordOfRow(first, &within);
  for (int row = first; r && row <= last; ++row, StepRow(r, within, true)) {
    WORD& mark = r->lines[within].mark;
    mark = static_cast<WORD>(row >= lo && row <= hi ? (mark | 1) : (mark & ~1));
  }
}

DWORD FrameDisplay::SelectedRowCount() const {
  if (anchor_ < 0 || end_ < 0) return 0;
  return static_cast<DWORD>(std::abs(anchor_ - end_) + 1);
}

void FrameDisplay::ClearSelection(bool update) {
  if (anchor_ < 0 || end_ < 0) {
    anchor_ = end_ = -1;
    return;
  }
  int first = std::min(anchor_, end_), last = std::max(anchor_, end_);
  Notify(kNotifySelectionClearing);
  MarkRows(first, last, 1, 0);
  anchor_ = end_ = -1;
  if (hwnd_) {
    InvalidateRows(first, last);
    if (update) UpdateWindow(hwnd_);
  }
}

void FrameDisplay::ExtendSelection(int row, bool notify) {
  if (rows_ == 0) return;
  row = std::clamp(row, 0, static_cast<int>(rows_) - 1);
  if (anchor_ < 0) anchor_ = end_ = current_;
  // Exactly the rows from the anchor to the new row end up marked.
  int from = std::min({anchor_, end_, row}), to = std::max({anchor_, end_, row});
  int lo = std::min(anchor_, row), hi = std::max(anchor_, row);
  MarkRows(from, to, lo, hi);
  InvalidateRows(from, to);
  end_ = row;
  SetCurrent(row, true);
  if (notify) Notify(kNotifySelection);
}

bool FrameDisplay::SelectAll() {
  if (rows_ == 0) return false;
  for (DisplayRecord* r = head_; r; r = r->next)
    for (WORD i = 0; i < r->lineCount; ++i) r->lines[i].mark |= 1;
  anchor_ = 0;
  end_ = static_cast<int>(rows_) - 1;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  Notify(kNotifySelection);
  return true;
}

bool FrameDisplay::SelectRecord(DWORD sequence) {
  DisplayRecord* record = nullptr;
  int first = 0;
  for (DisplayRecord* r = head_; r; r = r->next) {
    if (r->sequence == sequence) {
      record = r;
      break;
    }
    first += r->lineCount;
  }
  if (!record) return false;
  int last = first + record->lineCount - 1;
  if ((state_ & kShift) && anchor_ >= 0) {
    int lo = std::min({anchor_, end_, first}), hi = std::max({anchor_, end_, last});
    MarkRows(lo, hi, lo, hi);
    anchor_ = lo;
    end_ = hi;
  } else {
    ClearSelection(false);
    MarkRows(first, last, first, last);
    anchor_ = first;
    end_ = last;
  }
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  Notify(kNotifySelection);
  return true;
}

int FrameDisplay::Find(const char* text, DWORD flags, int start) {
  if (rows_ == 0) return -1;
  if (!text) return -2;
  bool down = (flags & FR_DOWN) != 0, matchCase = (flags & FR_MATCHCASE) != 0;
  const std::size_t length = std::strlen(text);
  int row = start < 0 ? current_ : start;
  WORD within = 0;
  for (DisplayRecord* r = RecordOfRow(row, &within); r; row += down ? 1 : -1, StepRow(r, within, down)) {
    if (!Contains(r->lines[within].text, r->lines[within].length, text, length, matchCase)) continue;
    ClearSelection(false);
    SetCurrent(row, true);
    if (row < top_ || row >= top_ + visibleRows_) {
      top_ = std::max(0, row - visibleRows_ / 2);
      Refresh();
    }
    MarkRow(row, true);
    anchor_ = end_ = row;
    InvalidateRows(row, row);
    Notify(kNotifySelection);
    if (hwnd_) UpdateWindow(hwnd_);
    return row;
  }
  return -2;
}

bool FrameDisplay::CopySelection() {
  if (rows_ == 0 || anchor_ < 0 || end_ < 0) return false;
  int first = std::min(anchor_, end_), last = std::max(anchor_, end_);
  WORD firstWithin = 0;
  DisplayRecord* const firstRecord = RecordOfRow(first, &firstWithin);
  // Each row of the selection with its record, one after the other.
  auto forRows = [&](auto&& take) {
    WORD within = firstWithin;
    DisplayRecord* r = firstRecord;
    for (int row = first; r && row <= last; ++row, StepRow(r, within, true)) take(r->lines[within]);
  };
  SIZE_T size = 1;
  forRows([&](const LineEntry& line) { size += line.length + 2u; });
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  if (!block) {
    ShowError(hwnd_, IDS_UI_OUT_OF_MEMORY, static_cast<unsigned>(size));
    return false;
  }
  char* p = static_cast<char*>(GlobalLock(block));
  forRows([&](const LineEntry& line) {
    std::memcpy(p, line.text, line.length);
    p += line.length;
    *p++ = '\r';
    *p++ = '\n';
  });
  *p = 0;
  GlobalUnlock(block);
  if (!OpenClipboard(hwnd_)) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  bool placed = SetClipboardData(CF_TEXT, block) != nullptr;
  CloseClipboard();
  if (!placed) GlobalFree(block);
  return placed;
}

bool FrameDisplay::SaveTextFile(HWND owner, const char* path) {
  RawFile f(path, OF_CREATE | OF_WRITE, OF_SHARE_DENY_WRITE);
  if (!f.IsOpen()) {
    char system[512] = "";
    FormatSystemError(GetLastError(), system, sizeof system);
    ShowApiError(owner, IDS_TEXT_FILE_OPEN_FAILED, system);
    return false;
  }
  bool whole = true;
  for (DisplayRecord* r = head_; r && whole; r = r->next) {
    for (WORD i = 0; i < r->lineCount && whole; ++i) {
      std::string row(r->lines[i].text, r->lines[i].length);
      row += "\r\n";
      whole = f.Write(row.data(), static_cast<DWORD>(row.size())) == row.size();
    }
  }
  return whole;
}

bool FrameDisplay::LoadTextFile(HWND owner, const char* path) {
  RawFile f(path, OF_READ, OF_SHARE_DENY_WRITE);
  if (!f.IsOpen()) {
    char system[512] = "";
    FormatSystemError(GetLastError(), system, sizeof system);
    ShowApiError(owner, IDS_TEXT_FILE_OPEN_FAILED, system);
    return false;
  }
  for (DisplayRecord* r = head_; r;) {
    DisplayRecord* next = r->next;
    FreeDisplayRecord(r);
    r = next;
  }
  ResetEmpty();
  state_ |= kTextFile;
  // A line longer than the buffer is cut into rows of 1023 characters.
  char line[1024];
  int length = 0;
  DWORD sequence = 0;
  bool ok = true, failed = false;
  auto flush = [&] {
    if (length == 0) return true;
    DisplayRecord* r = MakeTextRecord(line, length);
    length = 0;
    if (!r) return false;
    r->marks = 2;
    r->sequence = ++sequence;
    Append(r, false);
    return true;
  };
  char buffer[4096];
  for (;;) {
    DWORD got = f.Read(buffer, sizeof buffer);
    if (got == 0) {
      // Nothing read: the end of the file, unless the position is short of it.
      failed = f.Seek(0, FILE_CURRENT) < f.Size();
      break;
    }
    for (DWORD i = 0; i < got && ok; ++i) {
      char c = buffer[i];
      if (c == '\r' || c == '\n') {
        ok = flush();
      } else {
        line[length++] = c;
        if (length == static_cast<int>(sizeof line) - 1) ok = flush();
      }
    }
    if (!ok) break;
  }
  if (ok && !failed) ok = flush();  // characters after the last line end form a row
  f.Close();
  if (failed) ShowApiError(owner, IDS_TEXT_FILE_READ_FAILED, 1);
  Refresh();
  Notify(kNotifyCurrentRow);
  if (hwnd_) SetFocus(hwnd_);
  return ok && !failed;
}

void FrameDisplay::MakeCurrentVisible() {
  if (current_ < 0) return;
  if (current_ < top_ || current_ >= top_ + visibleRows_) {
    top_ = current_;
    Refresh();
  }
}

int FrameDisplay::RowAt(int y) const { return rowHeight_ > 0 ? top_ + y / rowHeight_ : top_; }

void FrameDisplay::OnKey(UINT key) {
  if (key == VK_SHIFT) {
    state_ |= kShift;
    return;
  }
  if (key == VK_CONTROL) {
    state_ |= kCtrl;
    return;
  }
  if (rows_ == 0) return;
  const bool shift = (state_ & kShift) != 0, ctrl = (state_ & kCtrl) != 0;
  const int last = static_cast<int>(rows_) - 1;
  MakeCurrentVisible();
  if (!shift) ClearSelection(true);
  // Where the key moves the current row; -1: it does not.
  auto moveTo = [&](int row) {
    if (row < 0 || row == current_) return;
    if (shift)
      ExtendSelection(row, true);
    else
      SetCurrent(row, true);
    if (row < top_) ScrollRows(row - top_);
    if (row >= top_ + visibleRows_) ScrollRows(row - (top_ + visibleRows_) + 1);
  };
  WORD within = 0;
  DisplayRecord* r = RecordOfRow(current_, &within);
  switch (key) {
    case VK_TAB:
      Notify(kNotifyTab);
      break;
    case VK_PRIOR:
      if (current_ == 0) break;
      if (top_ == 0) {
        moveTo(0);
      } else {
        moveTo(current_ - std::min(visibleRows_, current_));
      }
      break;
    case VK_NEXT:
      if (current_ == last) break;
      moveTo(current_ + std::min(last - current_, visibleRows_));
      break;
    case VK_END:
      if (ctrl) {
        moveTo(last);
      } else if (r) {
        int want = static_cast<int>(r->lines[within].length) - visibleColumns_;
        if (want > static_cast<int>(hOffset_)) ScrollColumns(want - static_cast<int>(hOffset_));
      }
      break;
    case VK_HOME:
      if (ctrl) moveTo(0);
      ScrollColumns(-static_cast<int>(hOffset_));
      break;
    case VK_LEFT:
      ScrollColumns(-1);
      break;
    case VK_RIGHT:
      ScrollColumns(1);
      break;
    case VK_UP:
      if (current_ == 0 || !r) break;
      if (ctrl) {
        if (shift && within != r->lineCount - 1) SetCurrent(current_ - within + r->lineCount - 1, false);
        int first = current_ - within;
        moveTo(within > 0 ? first : first - r->previous->lineCount);
      } else {
        moveTo(current_ - 1);
      }
      break;
    case VK_DOWN:
      if (current_ == last || !r) break;
      if (ctrl) {
        if (shift && within != 0) SetCurrent(current_ - within, false);
        int lastOfRecord = current_ - within + r->lineCount - 1;
        moveTo(current_ < lastOfRecord ? lastOfRecord : lastOfRecord + r->next->lineCount);
      } else {
        moveTo(current_ + 1);
      }
      break;
    default:
      break;
  }
}

void FrameDisplay::DragTo(int y) {
  if (rows_ == 0) return;
  int target = std::clamp(RowAt(y), 0, static_cast<int>(rows_) - 1);
  if (!(state_ & kDragging)) {
    anchor_ = end_ = current_;
  } else if (target == current_) {
    return;
  }
  int previous = current_;
  ExtendSelection(target, false);
  if (target >= top_ + visibleRows_) {
    ScrollRows(target - previous);
    SetTimer(hwnd_, kDragTimer, 10, nullptr);
  } else if (target < top_) {
    ScrollRows(target - top_);
    SetTimer(hwnd_, kDragTimer, 10, nullptr);
  }
  state_ |= kDragging;
}

}  // namespace orb::analyzer
