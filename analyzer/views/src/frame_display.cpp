#include "views/frame_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/object_texts.h"
#include "model/board_config.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {

namespace {

DWORD g_appended = 0;
unsigned long long g_steps = 0;
unsigned long long g_rowsPainted = 0;
constexpr COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlack = 0, kWhite = 0xFFFFFF;

bool RowSelected(const DisplayRecord* r, WORD row) { return (r->lines[row].mark & 1) != 0; }

DWORD RecordBytes(const DisplayRecord* r) {
  DWORD n = r->storedLength;
  for (WORD i = 0; i < r->lineCount; ++i) n += r->lines[i].length;
  return n;
}

}  // namespace

RowColours RecordColours(const DisplayRecord* r) {
  // The decoders know the records only by name: they are the model's.
  const auto* line = reinterpret_cast<const LineRecord*>(r->line);
  const auto* ch = reinterpret_cast<const ChannelRecord*>(r->channel);
  if ((r->flags & DR_FLAG_DS1) && line)
    return {GetLineDword(line, kStatusColourOffset), GetLineDword(line, kStatusBackColourOffset)};
  if (!ch) return {(r->marks & 1) ? kRed : kBlack, kWhite};
  bool sent = (r->flags & DR_FLAG_SENT) != 0;
  if (r->flags & DR_FLAG_RS232) return {ch->rs232Colour, ch->rs232BackColour};
  if (r->flags & DR_FLAG_DCI) return {sent ? ch->dciSendColour : ch->dciReceiveColour, ch->dciBackColour};
  return {sent ? ch->sendColour : ch->receiveColour, ch->backColour};
}

COLORREF RowTextColour(const DisplayRecord* r, WORD row, COLORREF recordText) {
  if ((r->flags & DR_FLAG_DS1) && r->line && row == 3) return (r->flags & DR_FLAG_DS1_UP) ? kGreen : kRed;
  return recordText;
}

DWORD FrameDisplay::AppendedRecords() { return g_appended; }
void FrameDisplay::ResetAppendedRecords() { g_appended = 0; }
unsigned long long FrameDisplay::RecordSteps() { return g_steps; }
void FrameDisplay::ResetRecordSteps() { g_steps = 0; }
unsigned long long FrameDisplay::RowsPainted() { return g_rowsPainted; }
void FrameDisplay::ResetRowsPainted() { g_rowsPainted = 0; }

DisplayRecord* FrameDisplay::MakeTextRecord(const char* text, int length) {
  if (!text) return nullptr;
  std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  if (n > 0xFFFF) n = 0xFFFF;
  auto* r = new (std::nothrow) DisplayRecord{};
  if (!r) return nullptr;
  r->lines = new (std::nothrow) LineEntry[1];
  char* copy = new (std::nothrow) char[n + 1];
  if (!r->lines || !copy) {
    delete[] r->lines;
    delete[] copy;
    delete r;
    return nullptr;
  }
  std::memcpy(copy, text, n);
  copy[n] = 0;
  r->lines[0] = LineEntry{0, static_cast<WORD>(n), copy};
  r->lineCount = 1;
  r->maxLines = 1;
  return r;
}

FrameDisplay::FrameDisplay(HWND parent, UINT id, const LOGFONTA* font) : UiControl(parent, id, nullptr) {
  if (font) {
    initialFont_ = *font;
    hasInitialFont_ = true;
  }
  style_ |= WS_VSCROLL | WS_HSCROLL;
  exStyle_ |= WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY;
  static bool registered = false;
  if (!registered) {
    registered = RegisterWindowClass(kFrameDisplayClass, GetModuleInstance(), &UiWindow::WindowProc, nullptr, nullptr,
                                     static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)),
                                     LoadCursorA(nullptr, IDC_ARROW), CS_GLOBALCLASS | CS_OWNDC | CS_DBLCLKS, 0,
                                     0) != 0;
  }
}

FrameDisplay::~FrameDisplay() {
  for (DisplayRecord* r = head_; r;) {
    DisplayRecord* next = r->next;
    FreeDisplayRecord(r);
    r = next;
  }
  head_ = tail_ = nullptr;
  if (displayFont_) DeleteObject(displayFont_);
}

int FrameDisplay::Create(HWND parent) {
  if (!UiWindow::Create(parent)) return 0;
  SetFont(hasInitialFont_ ? &initialFont_ : nullptr);
  return 1;
}

void FrameDisplay::ResetEmpty() {
  head_ = tail_ = nullptr;
  bytes_ = records_ = rows_ = 0;
  longest_ = 0;
  top_ = current_ = anchor_ = end_ = -1;
  hOffset_ = 0;
}

void FrameDisplay::Notify(DWORD code, int first, int second) {
  if (!hwnd_ || !parent_) return;
  FrameDisplayNotify n{};
  n.window = hwnd_;
  n.id = controlId_;
  n.code = code;
  n.first = first;
  n.second = second;
  if (DisplayRecord* r = CurrentRecord()) {
    n.marks = r->marks;
    n.sequence = r->sequence;
    n.storedLength = r->storedLength;
  }
  n.anchorRow = anchor_;
  n.endRow = end_;
  n.currentRow = current_;
  SendMessageA(parent_, WM_DISPLAY_NOTIFY, controlId_, reinterpret_cast<LPARAM>(&n));
}

DisplayRecord* FrameDisplay::RecordOfRow(int row, WORD* within) const {
  if (row < 0 || static_cast<DWORD>(row) >= rows_) return nullptr;
  if (static_cast<DWORD>(row) <= rows_ / 2) {
    int at = 0;
    for (DisplayRecord* r = head_; r; r = r->next, ++g_steps) {
      if (row < at + r->lineCount) {
        if (within) *within = static_cast<WORD>(row - at);
        return r;
      }
      at += r->lineCount;
    }
  } else {
    int at = static_cast<int>(rows_);
    for (DisplayRecord* r = tail_; r; r = r->previous, ++g_steps) {
      at -= r->lineCount;
      if (row >= at) {
        if (within) *within = static_cast<WORD>(row - at);
        return r;
      }
    }
  }
  return nullptr;
}

void FrameDisplay::StepRow(DisplayRecord*& record, WORD& within, bool forward) {
  if (forward) {
    if (++within < record->lineCount) return;
    record = record->next;
    within = 0;
  } else {
    if (within-- > 0) return;
    record = record->previous;
    within = record ? static_cast<WORD>(record->lineCount - 1) : 0;
  }
  ++g_steps;
}

int FrameDisplay::RowOfRecord(const DisplayRecord* record) const {
  int at = 0;
  for (DisplayRecord* r = head_; r; r = r->next) {
    if (r == record) return at;
    at += r->lineCount;
  }
  return -1;
}

DisplayRecord* FrameDisplay::CurrentRecord() const { return RecordOfRow(current_, nullptr); }

void FrameDisplay::SetActive(bool active) {
  if (active) {
    state_ |= kActive;
    return;
  }
  state_ &= ~kActive;
  if (!(state_ & kTextFile)) Clear();
}

bool FrameDisplay::Append(DisplayRecord* record, bool repaint) {
  if (!record) return false;
  if (!(state_ & (kActive | kTextFile)) || record->lineCount == 0 || !record->lines) {
    FreeDisplayRecord(record);
    return false;
  }
  // A limit of 0 is no limit, as in the engine's trace list.
  if (mode_ == kLimitKeepFirst && limit_ && records_ >= limit_) {
    FreeDisplayRecord(record);
    return false;
  }
  if (mode_ == kLimitDropOldest && limit_)
    while (records_ >= limit_ && head_) DeleteRecord(head_, repaint);
  const int oldRows = static_cast<int>(rows_);
  // The display follows while the current row lies in the last record: the
  // first record of several rows leaves its row 0 current, and a display
  // that followed only from the very last row would never follow then.
  const int oldTailFirst = tail_ ? oldRows - tail_->lineCount : 0;
  record->next = nullptr;
  if (!head_) {
    head_ = tail_ = record;
    record->previous = nullptr;
    top_ = current_ = 0;
    if (record->sequence == 0) record->sequence = 1;
  } else {
    if (record->sequence == 0) record->sequence = tail_->sequence + 1;
    record->previous = tail_;
    tail_->next = record;
    tail_ = record;
  }
  for (WORD i = 0; i < record->lineCount; ++i) longest_ = std::max(longest_, record->lines[i].length);
  bytes_ += RecordBytes(record);
  rows_ += record->lineCount;
  ++records_;
  ++g_appended;
  if (!repaint || !hwnd_) return true;
  const int oldLast = oldRows - 1;
  if (oldRows == 0) {
    InvalidateRect(hwnd_, nullptr, FALSE);
  } else if (current_ < oldTailFirst) {
    if (oldLast >= top_ && oldLast < top_ + visibleRows_) InvalidateRows(oldRows, static_cast<int>(rows_) - 1);
  } else {
    FocusRect();
    current_ = static_cast<int>(rows_) - 1;
    Notify(kNotifyCurrentRow);
    if (current_ < top_ + visibleRows_) {
      InvalidateRows(oldRows, current_);
    } else {
      top_ = std::max(0, static_cast<int>(rows_) - visibleRows_);
      InvalidateRect(hwnd_, nullptr, FALSE);
    }
    FocusRect();
  }
  UpdateScrollBars();
  return true;
}

bool FrameDisplay::AppendMessage(UINT textId, DWORD error, DWORD detail, bool repaint) {
  char text[1025];
  if (!FormatEngineRow(textId, error, detail, text, sizeof text)) return false;
  DisplayRecord* r = MakeTextRecord(text, -1);
  if (!r) return false;
  r->marks = 1;
  return Append(r, repaint);
}

void FrameDisplay::DeleteRecord(DisplayRecord* record, bool repaint) {
  const int first = RowOfRecord(record);
  const int count = record->lineCount;
  const int last = first + count - 1;
  if (repaint && hwnd_ &&
      ((record == head_ && last >= top_) || (record == tail_ && first < top_ + visibleRows_)))
    InvalidateRect(hwnd_, nullptr, FALSE);
  // A row index in the record moves to the next record's first row (or the
  // previous record's last one at the tail); one after it moves up.
  auto follow = [&](int row) {
    if (row < 0) return row;
    if (row > last) return row - count;
    if (row >= first) return record->next ? first : first - 1;
    return row;
  };
  top_ = follow(top_);
  int current = follow(current_);
  bool anchorIn = anchor_ >= first && anchor_ <= last, endIn = end_ >= first && end_ <= last;
  if (anchorIn && endIn) {
    anchor_ = end_ = -1;
  } else {
    anchor_ = follow(anchor_);
    end_ = follow(end_);
  }
  rows_ -= static_cast<DWORD>(count);
  bytes_ -= RecordBytes(record);
  --records_;
  if (records_ == 0) {
    FreeDisplayRecord(record);
    ResetEmpty();
    Notify(kNotifyCurrentRow);
    return;
  }
  if (record->previous) record->previous->next = record->next;
  if (record->next) record->next->previous = record->previous;
  if (record == head_) head_ = record->next;
  if (record == tail_) tail_ = record->previous;
  FreeDisplayRecord(record);
  bool moved = current != current_ || (current_ >= first && current_ <= last);
  current_ = current;
  if (moved) Notify(kNotifyCurrentRow);
}

void FrameDisplay::Clear() {
  for (DisplayRecord* r = head_; r;) {
    DisplayRecord* next = r->next;
    FreeDisplayRecord(r);
    r = next;
  }
  ResetEmpty();
  state_ &= ~kTextFile;
  Refresh();
  Notify(kNotifyCurrentRow);
}

void FrameDisplay::Refresh() {
  if (!hwnd_) return;
  UpdateScrollBars();
  InvalidateRect(hwnd_, nullptr, FALSE);
  UpdateWindow(hwnd_);
}

void FrameDisplay::ApplyLimit() {
  if (mode_ == kLimitKeepFirst && limit_)
    while (records_ > limit_ && tail_) DeleteRecord(tail_, true);
  if (mode_ == kLimitDropOldest && limit_)
    while (records_ > limit_ && head_) DeleteRecord(head_, true);
  if (hwnd_) UpdateWindow(hwnd_);
}

void FrameDisplay::SetLimit(DWORD mode, DWORD limit) {
  mode_ = mode;
  limit_ = limit;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  ApplyLimit();
  UpdateScrollBars();
}

bool FrameDisplay::SetFont(const LOGFONTA* font) {
  if (displayFont_) DeleteObject(displayFont_);
  displayFont_ = nullptr;
  charWidth_ = rowHeight_ = -1;
  LOGFONTA lf{};
  if (font) {
    lf = *font;
  } else {
    std::strcpy(lf.lfFaceName, "Courier");
    HDC dc = GetDC(hwnd_);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(hwnd_, dc);
    lf.lfHeight = -(10 * (dpi > 0 ? dpi : 96) / 72);
  }
  displayFont_ = CreateFontIndirectA(&lf);
  // Without a font of its own the display measures the system's fixed
  // font, so that no size is ever divided by -1.
  HGDIOBJ measured = displayFont_ ? static_cast<HGDIOBJ>(displayFont_) : GetStockObject(SYSTEM_FIXED_FONT);
  if (displayFont_) fontInfo_ = lf;
  if (hwnd_) {
    HDC dc = GetDC(hwnd_);
    if (dc) {
      SelectObject(dc, measured);
      TEXTMETRICA tm{};
      if (GetTextMetricsA(dc, &tm)) {
        rowHeight_ = static_cast<int>(tm.tmHeight + tm.tmExternalLeading + 1);
        charWidth_ = static_cast<int>(tm.tmAveCharWidth);
      }
      ReleaseDC(hwnd_, dc);
    }
    if (rowHeight_ <= 0) rowHeight_ = 16;
    if (charWidth_ <= 0) charWidth_ = 8;
    visibleRows_ = clientHeight_ / rowHeight_;
    visibleColumns_ = clientWidth_ / charWidth_;
    Refresh();
  }
  return displayFont_ != nullptr;
}

bool FrameDisplay::GetFont(LOGFONTA* out) const {
  if (!displayFont_ || !out) return false;
  *out = fontInfo_;
  return true;
}

void FrameDisplay::SetCurrent(int row, bool notify) {
  FocusRect();
  current_ = row;
  FocusRect();
  if (notify) Notify(kNotifyCurrentRow);
}

void FrameDisplay::GoToRow(int row) {
  if (rows_ == 0) return;
  row = std::clamp(row, 0, static_cast<int>(rows_) - 1);
  SetCurrent(row, true);
  if (row < top_ || row >= top_ + visibleRows_) {
    top_ = std::max(0, row - visibleRows_ / 2);
    Refresh();
  }
}

void FrameDisplay::GoToRecord(DWORD sequence) {
  if (!head_) return;
  int at = 0;
  for (DisplayRecord* r = head_; r; r = r->next) {
    if (r->sequence >= sequence) return GoToRow(at);
    at += r->lineCount;
  }
  GoToRow(static_cast<int>(rows_) - tail_->lineCount);
}

DWORD FrameDisplay::WalkRecords(bool (*callback)(DisplayRecord*, void*), void* context, DWORD mode) {
  DWORD passed = 0;
  bool back = (mode & 4) != 0;
  for (DisplayRecord* r = back ? tail_ : head_; r; r = back ? r->previous : r->next) {
    if (mode & 3) {
      bool selected = false, unselected = false;
      for (WORD i = 0; i < r->lineCount; ++i) (RowSelected(r, i) ? selected : unselected) = true;
      if (((mode & 1) && !selected) || ((mode & 2) && !unselected)) continue;
    }
    ++passed;
    if (!callback(r, context)) break;
  }
  return passed;
}

int FrameDisplay::VerticalDelta(int request, int thumb) const {
  const int rows = static_cast<int>(rows_);
  switch (request) {
    case SB_LINEUP: return -1;
    case SB_LINEDOWN: return top_ + visibleRows_ >= rows ? 0 : 1;
    case SB_PAGEUP: return std::min(-visibleRows_, -1);
    case SB_PAGEDOWN: return std::min(rows - top_ - 1, visibleRows_);
    case SB_THUMBTRACK: return thumb - top_;
    case SB_TOP: return -top_;
    case SB_BOTTOM: return rows - top_ - visibleRows_ + 1;
    default: return 0;
  }
}

int FrameDisplay::HorizontalDelta(int request, int thumb, int nMax, int nPage, int nPos) const {
  switch (request) {
    case SB_LINELEFT: return -1;
    case SB_LINERIGHT: return nMax >= nPage + nPos ? 1 : 0;
    case SB_PAGELEFT: return std::min(-visibleColumns_, -1);
    case SB_PAGERIGHT:
      if (nPage * 2 + nPos <= nMax) return nPage;
      if (nPage > nMax) return 0;
      return nMax - nPos - nPage + 1;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      return thumb + nPage > nMax ? nMax - nPage + 1 - nPos : thumb - nPos;
    default: return 0;
  }
}

void FrameDisplay::ScrollRows(int delta) {
  if (top_ < 0) return;
  delta = std::clamp(delta, -top_, static_cast<int>(rows_) - top_);
  if (delta == 0) return;
  top_ += delta;
  if (!hwnd_) return;
  ScrollWindowEx(hwnd_, 0, -delta * rowHeight_, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, top_, 0};
  SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
  UpdateWindow(hwnd_);
}

void FrameDisplay::ScrollColumns(int delta) {
  delta = std::clamp(delta, -static_cast<int>(hOffset_), static_cast<int>(longest_) - static_cast<int>(hOffset_));
  if (delta == 0) return;
  FocusRect();
  hOffset_ = static_cast<DWORD>(static_cast<int>(hOffset_) + delta);
  if (hwnd_) {
    ScrollWindowEx(hwnd_, -delta * charWidth_, 0, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(hOffset_), 0};
    SetScrollInfo(hwnd_, SB_HORZ, &si, TRUE);
  }
  FocusRect();
  if (hwnd_) UpdateWindow(hwnd_);
}

void FrameDisplay::UpdateScrollBars() {
  if (!hwnd_) return;
  SCROLLINFO v{sizeof v, SIF_RANGE | SIF_PAGE | SIF_POS, 0, static_cast<int>(rows_),
               static_cast<UINT>(std::max(visibleRows_, 0)), std::max(top_, 0), 0};
  SetScrollInfo(hwnd_, SB_VERT, &v, TRUE);
  int hMax = longest_;
  int wide = visibleColumns_ + static_cast<int>(hOffset_) - 1;
  if (longest_ != 0 && wide > hMax) hMax = wide;
  SCROLLINFO h{sizeof h, SIF_RANGE | SIF_PAGE | SIF_POS, 0, hMax, static_cast<UINT>(std::max(visibleColumns_, 0)),
               static_cast<int>(hOffset_), 0};
  SetScrollInfo(hwnd_, SB_HORZ, &h, TRUE);
}

void FrameDisplay::InvalidateRows(int first, int last) {
  if (!hwnd_ || rowHeight_ <= 0) return;
  RECT r{0, (first - top_) * rowHeight_, clientWidth_, (last - top_ + 1) * rowHeight_};
  InvalidateRect(hwnd_, &r, FALSE);
}

void FrameDisplay::FocusRect() {
  if (!hwnd_ || !(state_ & kFocus) || current_ < 0 || rowHeight_ <= 0) return;
  HDC dc = GetDC(hwnd_);
  if (!dc) return;
  RECT r{-static_cast<int>(hOffset_) * charWidth_, (current_ - top_) * rowHeight_, clientWidth_ + 1,
         (current_ - top_ + 1) * rowHeight_};
  COLORREF text = SetTextColor(dc, kBlack), back = SetBkColor(dc, kWhite);
  DrawFocusRect(dc, &r);
  SetTextColor(dc, text);
  SetBkColor(dc, back);
  ReleaseDC(hwnd_, dc);
}

void FrameDisplay::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  if (!dc) return;
  RECT area = ps.rcPaint;
  HGDIOBJ oldFont = SelectObject(dc, displayFont_ ? static_cast<HGDIOBJ>(displayFont_) : GetStockObject(SYSTEM_FIXED_FONT));
  SetBkMode(dc, TRANSPARENT);
  int y = 0;
  WORD within = 0;
  DisplayRecord* r = rowHeight_ > 0 ? RecordOfRow(top_, &within) : nullptr;
  for (; r && y < area.bottom; r = r->next, within = 0) {
    RowColours c = RecordColours(r);
    for (WORD i = within; i < r->lineCount && y < area.bottom; ++i, y += rowHeight_) {
      if (y + rowHeight_ <= area.top) continue;
      bool selected = RowSelected(r, i);
      ++g_rowsPainted;
      RECT row{area.left, y, area.right, y + rowHeight_};
      HBRUSH brush = CreateSolidBrush(selected ? kBlack : c.back);
      FillRect(dc, &row, brush);
      DeleteObject(brush);
      SetTextColor(dc, selected ? kWhite : RowTextColour(r, i, c.text));
      ExtTextOutA(dc, 1 - static_cast<int>(hOffset_) * charWidth_, y + 1, ETO_CLIPPED, &row, r->lines[i].text,
                  r->lines[i].length, nullptr);
    }
  }
  if (y < area.bottom) {
    RECT rest{area.left, std::max<LONG>(y, area.top), area.right, area.bottom};
    FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  SelectObject(dc, oldFont);
  EndPaint(hwnd_, &ps);
  FocusRect();
}

LRESULT FrameDisplay::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      clientWidth_ = LOWORD(lp);
      clientHeight_ = HIWORD(lp);
      if (rowHeight_ > 0) visibleRows_ = clientHeight_ / rowHeight_;
      if (charWidth_ > 0) visibleColumns_ = clientWidth_ / charWidth_;
      UpdateScrollBars();
      return 0;
    case WM_VSCROLL: {
      int thumb = HIWORD(wp);
      if (LOWORD(wp) == SB_THUMBTRACK && rows_ > 65535) {
        SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
        if (!GetScrollInfo(hwnd_, SB_VERT, &si)) return 1;
        thumb = si.nTrackPos;
      }
      ScrollRows(VerticalDelta(LOWORD(wp), thumb));
      return 0;
    }
    case WM_HSCROLL: {
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(hwnd_, SB_HORZ, &si);
      ScrollColumns(HorizontalDelta(LOWORD(wp), HIWORD(wp), si.nMax, static_cast<int>(si.nPage), si.nPos));
      return 0;
    }
    case WM_MOUSEWHEEL: {
      int delta = static_cast<short>(HIWORD(wp));
      if (delta == 0) return 0;
      int steps = (std::abs(delta) + 119) / 120;
      for (int i = 0; i < steps; ++i) SendMessageA(hwnd_, WM_VSCROLL, delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      return 0;
    }
    case WM_SETFOCUS:
      state_ |= kFocus;
      FocusRect();
      Notify(kNotifyFocus);
      return 0;
    case WM_KILLFOCUS:
      FocusRect();
      state_ &= ~(kFocus | kCtrl | kShift);
      Notify(kNotifyFocusLost);
      return 0;
    case WM_KEYDOWN:
      OnKey(static_cast<UINT>(wp));
      return 0;
    case WM_KEYUP:
      if (wp == VK_SHIFT) state_ &= ~kShift;
      if (wp == VK_CONTROL) state_ &= ~kCtrl;
      return 0;
    case WM_GETDLGCODE:
      return 1;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(displayFont_);
    case WM_LBUTTONDOWN:
      if (rows_ != 0) {
        ClearSelection(true);
        SetCapture(hwnd_);
        state_ |= kCaptured | kLeftDown;
        SetCurrent(std::clamp(RowAt(static_cast<short>(HIWORD(lp))), 0, static_cast<int>(rows_) - 1), true);
      }
      SetFocus(hwnd_);
      return 0;
    case WM_MOUSEMOVE:
      if (state_ & kLeftDown) DragTo(static_cast<short>(HIWORD(lp)));
      return 0;
    case WM_DISPLAY_DRAG:
      if (state_ & kLeftDown) DragTo(static_cast<short>(HIWORD(lp)));
      return 0;
    case WM_TIMER:
      if (wp == 3) {
        if (state_ & kDragging) {
          POINT pt{};
          GetCursorPos(&pt);
          ::ScreenToClient(hwnd_, &pt);
          PostMessageA(hwnd_, WM_DISPLAY_DRAG, 1, MAKELPARAM(pt.x, pt.y));
        } else {
          KillTimer(hwnd_, 3);
        }
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (state_ & kDragging) {
        state_ &= ~kDragging;
        Notify(kNotifySelection);
      }
      ReleaseCapture();
      state_ &= ~(kCaptured | kLeftDown);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (rows_ != 0) Notify(kNotifyDoubleClick, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      return 0;
    case WM_RBUTTONUP:
      if (rows_ != 0) {
        SetCurrent(std::clamp(RowAt(static_cast<short>(HIWORD(lp))), 0, static_cast<int>(rows_) - 1), true);
        Notify(kNotifyRightClick, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      }
      SetFocus(hwnd_);
      break;
    default:
      break;
  }
  return UiControl::DefaultProc(msg, wp, lp);
}

}  // namespace orb::analyzer
