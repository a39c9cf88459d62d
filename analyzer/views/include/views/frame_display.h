// The frame display: the analyzer's text control that shows every
// DisplayRecord the engine formats, one after the other, each in the colours
// of its channel or line, scrolling both ways.
//
// It owns the records handed to Append (and frees those it refuses). Rows
// are addressed by their index in the whole text; the record a row lies in
// is found by walking the list from its nearer end. With a record limit the
// display keeps the same policy as the engine's trace list: mode 1 no limit,
// 2 keep the first records, 3 drop the oldest; a limit of 0 is no limit in
// every mode.
//
// It tells its parent what happens with WM_DISPLAY_NOTIFY (wParam its id,
// lParam a FrameDisplayNotify valid during the call).
#pragma once

#include "decode/display.h"
#include "uikit/window.h"

namespace orb::analyzer {

constexpr UINT WM_DISPLAY_NOTIFY = 3035;
constexpr UINT WM_DISPLAY_DRAG = 7437;
constexpr const char* kFrameDisplayClass = "OrbScope_Monitor";

#pragma pack(push, 1)
struct FrameDisplayNotify {
  HWND window;
  DWORD id;
  DWORD code;
  INT first;
  INT second;
  WORD marks;      // of the current record, 0 without one
  DWORD sequence;  // of the current record
  WORD storedLength;
  INT anchorRow, endRow, currentRow;
};
#pragma pack(pop)

// Notification codes.
enum : DWORD {
  kNotifyDoubleClick = 0,
  kNotifyRightClick = 1,
  kNotifyFocus = 2,
  kNotifyFocusLost = 3,
  kNotifySelection = 4,
  kNotifySelectionClearing = 5,
  kNotifyCurrentRow = 6,
  kNotifyTab = 7,
};

enum : DWORD { kLimitNone = 1, kLimitKeepFirst = 2, kLimitDropOldest = 3 };

// A record's colours (0x00BBGGRR): of its channel or line, red message rows.
struct RowColours {
  COLORREF text, back;
};
RowColours RecordColours(const DisplayRecord* r);
// The colour of one row of a record (line-status rows differ per row).
COLORREF RowTextColour(const DisplayRecord* r, WORD row, COLORREF recordText);

class FrameDisplay : public UiControl {
 public:
  FrameDisplay(HWND parent, UINT id, const LOGFONTA* font);
  ~FrameDisplay() override;
  const char* ClassName() override { return kFrameDisplayClass; }
  int Create(HWND parent) override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;

  void SetActive(bool active);
  bool Active() const { return (state_ & kActive) != 0; }
  // True when taken; a refused record is freed.
  bool Append(DisplayRecord* record, bool repaint);
  // One red row: the text of textId formatted with "%s: " (the text is
  // never a format), then the engine's text of the error.
  bool AppendMessage(UINT textId, DWORD error, DWORD detail, bool repaint);
  void Clear();
  void Refresh();
  void SetLimit(DWORD mode, DWORD limit);
  // A font from the LOGFONT, or the default (Courier, 10 points); a font
  // that cannot be made leaves the default font of the system in use.
  bool SetFont(const LOGFONTA* font);
  bool GetFont(LOGFONTA* out) const;
  // The font dialog (fixed-pitch screen fonts) from the current font; true
  // when the user chose a font and it was set.
  bool PickFont();
  void GoToRow(int row);
  void GoToRecord(DWORD sequence);
  // Mode bit 2 from the tail; bits 0-1: 0 every record, 1 records with a
  // selected row, 2 records with an unselected row. The records passed.
  DWORD WalkRecords(bool (*callback)(DisplayRecord*, void*), void* context, DWORD mode);

  DWORD BytesHeld() const { return bytes_; }
  DWORD RecordCount() const { return records_; }
  DWORD RowCount() const { return rows_; }
  DWORD Limit() const { return limit_; }
  DWORD Mode() const { return mode_; }
  int TopRow() const { return top_; }
  int CurrentRow() const { return current_; }
  int VisibleRows() const { return visibleRows_; }
  int VisibleColumns() const { return visibleColumns_; }
  int RowHeight() const { return rowHeight_; }
  int CharWidth() const { return charWidth_; }
  DWORD HorizontalOffset() const { return hOffset_; }
  WORD LongestRow() const { return longest_; }
  DisplayRecord* Head() const { return head_; }
  DisplayRecord* Tail() const { return tail_; }
  // The record a row lies in, and the row within it.
  DisplayRecord* RecordOfRow(int row, WORD* within) const;
  // The current row's record, or null.
  DisplayRecord* CurrentRecord() const;

  // Selection, search, clipboard and text files.
  bool SelectAll();
  bool SelectRecord(DWORD sequence);
  DWORD SelectedRowCount() const;
  int AnchorRow() const { return anchor_; }
  int EndRow() const { return end_; }
  void ExtendSelection(int row, bool notify);
  void ClearSelection(bool update);
  bool CopySelection();
  // flags: FR_DOWN towards the end, FR_MATCHCASE exact; start < 0: the
  // current row. The row found, -1 on an empty display, -2 when none matches.
  int Find(const char* text, DWORD flags, int start);
  bool SaveTextFile(HWND owner, const char* path);
  bool LoadTextFile(HWND owner, const char* path);
  bool HoldsTextFile() const { return (state_ & kTextFile) != 0; }

  // The scroll requests (SB_*) as row and column deltas before clamping.
  int VerticalDelta(int request, int thumb) const;
  int HorizontalDelta(int request, int thumb, int nMax, int nPage, int nPos) const;
  void ScrollRows(int delta);
  void ScrollColumns(int delta);

  // Appended records since the last reset (the statistics window's).
  static DWORD AppendedRecords();
  static void ResetAppendedRecords();
  // Steps taken from record to record by row lookups and walks, since the
  // last reset (what selecting or searching costs grows with them).
  static unsigned long long RecordSteps();
  static void ResetRecordSteps();
  // Rows drawn by paints since the last reset.
  static unsigned long long RowsPainted();
  static void ResetRowsPainted();
  // A one-row record holding a copy of the text (length -1: counted).
  static DisplayRecord* MakeTextRecord(const char* text, int length);

 protected:
  enum : DWORD {
    kCtrl = 0x01,
    kCaptured = 0x02,
    kActive = 0x08,
    kFocus = 0x10,
    kLeftDown = 0x20,
    kDragging = 0x40,
    kShift = 0x80,
    kTextFile = 0x100,
  };

  void DeleteRecord(DisplayRecord* record, bool repaint);
  void ResetEmpty();
  void Notify(DWORD code, int first = 0, int second = 0);
  void UpdateScrollBars();
  void InvalidateRows(int first, int last);
  void FocusRect();
  void Paint();
  void SetCurrent(int row, bool notify);
  int RowOfRecord(const DisplayRecord* record) const;  // its first row
  void ApplyLimit();
  void OnKey(UINT key);
  void MakeCurrentVisible();
  void MarkRow(int row, bool on);
  // Marks the rows first..last that lie in lo..hi and unmarks the others,
  // walking the list once.
  void MarkRows(int first, int last, int lo, int hi);
  // The next row (forward) or the previous one: its record and the row
  // within it; the record becomes null past either end of the list.
  static void StepRow(DisplayRecord*& record, WORD& within, bool forward);
  int RowAt(int y) const;
  void DragTo(int y);

  LOGFONTA initialFont_{};
  bool hasInitialFont_ = false;
  DisplayRecord* head_ = nullptr;
  DisplayRecord* tail_ = nullptr;
  DWORD limit_ = 1000;
  DWORD mode_ = kLimitDropOldest;
  DWORD bytes_ = 0;
  DWORD records_ = 0;
  DWORD rows_ = 0;
  HFONT displayFont_ = nullptr;
  LOGFONTA fontInfo_{};
  int charWidth_ = -1;
  int rowHeight_ = -1;
  WORD longest_ = 0;
  int top_ = -1, current_ = -1, anchor_ = -1, end_ = -1;
  int visibleColumns_ = 0, visibleRows_ = 0;
  DWORD hOffset_ = 0;
  DWORD state_ = 0;
  int clientWidth_ = 0, clientHeight_ = 0;
};

}  // namespace orb::analyzer
