// The modem monitor's connection list: the call records received over the
// pipe (one row each), the table of its fourteen columns with each cell's
// text and sort order, the rows' images, and the merge of a complete answer
// into the rows.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "modemview/resource.h"
#include "uikit/app.h"
#include "uikit/sheet.h"
#include "uikit/window.h"

inline constexpr int kRecordSize = 60;  // with the length byte
inline constexpr BYTE kNoStream = 0xFF;
inline constexpr int kColumnCount = 14;

// Offsets in a record (counting its length byte).
enum RecordField : int {
  kCallIndex = 2, kState = 3, kModemAdapter = 4, kModemStream = 5, kModemSlot = 6, kMvipStream = 7, kMvipSlot = 8,
  kIsdnAdapter = 9, kIsdnStream = 10, kIsdnSlot = 11, kDirection = 12, kLocalNumber = 13, kRemoteNumber = 33,
  kChangeTime = 56,
};

enum CallState : BYTE { kIdle = 0, kConnected = 4 };

using CellTextFn = std::string (*)(const BYTE* record, time_t now);
using CompareFn = int (*)(const BYTE* a, const BYTE* b, time_t now);

struct ColumnEntry {
  UINT textId;
  DWORD shown;
  DWORD width;
  DWORD align;  // 0 left, 1 right
  DWORD ascending;
  CellTextFn text;
  CompareFn compare;
};
// The table's initial values, fourteen entries and the end entry.
extern const ColumnEntry kInitialColumns[kColumnCount + 1];

std::string CellText(int column, const BYTE* record, time_t now);
// The column's compare, negated when the column is not ascending; a missing
// record compares equal.
int CompareRows(const ColumnEntry& column, const BYTE* a, const BYTE* b, time_t now);
// The image of a row's state and direction; `current` when they give none.
int RowImage(const BYTE* record, int current);
// The status text of a state (the properties dialog's own texts).
std::string StateText(BYTE state);
// "%2uh%02um%02us".
std::string DurationText(DWORD seconds);
// The adapter's name in the card table followed by " #n", empty beyond 7.
std::string AdapterText(BYTE adapter);
DWORD ChangeTime(const BYTE* record);

// A row of the merge: its record (owned, new BYTE[60]).
struct MergeResult {
  std::vector<BYTE*> rows;     // in the rows' order: kept (replaced) rows, then new ones
  std::vector<int> deleted;    // indices of the old rows deleted
  int connected = 0;
};
// Replaces `rows` by the `pending` records: a row whose call is pending takes
// the pending record (the old one is freed), a row whose call is not is
// deleted (freed), records left become new rows. Takes every pending record.
MergeResult MergeRecords(const std::vector<BYTE*>& rows, std::vector<BYTE*>& pending);

class ConnectionList : public UiListView {
 public:
  ConnectionList(HWND parent, UINT id);
  ~ConnectionList() override;
  void OnCreate() override;
  void OnDestroy() override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void BuildColumns();
  // The columns built again after their shown flags changed; every row's
  // cells of the new columns come from the callback too.
  void RebuildColumns();
  void ClearPending();
  void QueueRecord(BYTE* buffer);
  int MergePending();
  const BYTE* FindByCall(int callIndex) const;
  LRESULT OnNotify(NMHDR* header);
  void SortNow();
  int RowCount() const;
  const BYTE* RowRecord(int row) const;
  // The index in the table of the shown column `shown` (-1 none).
  int TableColumn(int shown) const;

  ColumnEntry columns[kColumnCount + 1];
  int sortColumn = 0;
  int selectedCall = -1;
  int updating = 0;

 private:
  void FreeRecords();
  void SetCallbackCells(int row);
  std::vector<BYTE*> pending_;
  HIMAGELIST images_ = nullptr;
};

// Opens the modem monitor's help file ("mvw%s.hlp", window "win95").
void MonitorHelp(HWND owner, UINT command, ULONG_PTR data);
// The help of a dialog's control (F1 or its context menu): the pop-up of
// the control's id.
int ControlHelp(HWND owner, const HELPINFO* info);
int ControlHelp(HWND owner, HWND control);

// A page of the options sheet: its Help button opens the page's topic, F1
// and the context menu the pop-up of a control.
class OptionsPage : public UiPropertyPage {
 public:
  OptionsPage(UiPropertySheet* sheet, UINT templateId, DWORD topic);
  void OnHelp(NMHDR* hdr) override;
  int OnHelp(HELPINFO* info) override { return ControlHelp(hwnd_, info); }
  int OnContextMenu(HWND window, UINT, WORD) override { return ControlHelp(hwnd_, window); }

 private:
  DWORD topic_;
};

// The check box of each column on the Display page (column 0 has none).
struct ColumnBox {
  int item, column;
};
inline constexpr ColumnBox kColumnBoxes[kColumnCount - 1] = {
    {IDC_SHOW_STATUS, 1},        {IDC_SHOW_DURATION, 2},      {IDC_SHOW_DIRECTION, 3},
    {IDC_SHOW_LOCAL_NUMBER, 4},  {IDC_SHOW_REMOTE_NUMBER, 5}, {IDC_SHOW_ISDN_ADAPTER, 6},
    {IDC_SHOW_ISDN_STREAM, 7},   {IDC_SHOW_ISDN_SLOT, 8},     {IDC_SHOW_MODEM_ADAPTER, 9},
    {IDC_SHOW_MODEM_STREAM, 10}, {IDC_SHOW_MODEM_SLOT, 11},   {IDC_SHOW_MVIP_STREAM, 12},
    {IDC_SHOW_MVIP_SLOT, 13}};

// The options sheet's Display page (template 4002): which columns the list
// shows.
class DisplayPage : public OptionsPage {
 public:
  DisplayPage(UiPropertySheet* sheet, ConnectionList* list);
  void OnInitDialog() override;
  int OnApply(NMHDR* hdr) override;

 private:
  ConnectionList* list_;
};

// The properties of one call (template 4003), kept up to date by the main
// window after each complete answer.
class ConnectionPropertiesDialog : public UiDialog {
 public:
  ConnectionPropertiesDialog(HWND owner, const BYTE* record);
  void OnInitDialog() override;
  int OnHelp(HELPINFO* info) override { return ControlHelp(hwnd_, info); }
  int OnContextMenu(HWND window, UINT, WORD) override { return ControlHelp(hwnd_, window); }
  // The call's current record, or null when it is no longer listed (the
  // call then shows idle).
  void Update(const BYTE* record);
  int CallIndex() const { return record_[kCallIndex]; }

 private:
  void Fill();
  BYTE record_[kRecordSize];
};
