// The connection list: cell texts, sort orders, images and the merge.
#include "modemview/connlist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gt4client/cards.h"
#include "uikit/app.h"

namespace {

std::string Number(unsigned value) { return std::to_string(value); }

BYTE State(const BYTE* r) { return r[kState]; }
char Direction(const BYTE* r) { return static_cast<char>(std::toupper(r[kDirection])); }
bool WaitingIncoming(const BYTE* r) { return State(r) == 1 && Direction(r) == 'I'; }

std::string NumberField(const BYTE* r, int at) {
  const char* p = reinterpret_cast<const char*>(r + at);
  return std::string(p, strnlen(p, 20));
}

std::string ConnectionCell(const BYTE* r, time_t) { return Number(r[kCallIndex]); }

std::string StatusCell(const BYTE* r, time_t) {
  switch (State(r)) {
    case 0: return LoadedText(IDS_STATE_IDLE);
    case 1:
      if (Direction(r) == 'I') return LoadedText(IDS_WAITING_FOR_CALL);
      [[fallthrough]];
    case 2: case 3: return LoadedText(IDS_CONNECTING);
    case 4: return LoadedText(IDS_STATE_CONNECTED);
    case 5: case 6: return LoadedText(IDS_DISCONNECTING);
    default: {
      char text[100];
      FormatText(text, IDS_UNKNOWN_STATUS, static_cast<unsigned>(State(r)));
      return text;
    }
  }
}

std::string DurationCell(const BYTE* r, time_t now) {
  if (State(r) != kConnected) return "";
  return DurationText(static_cast<DWORD>(static_cast<DWORD>(now) - ChangeTime(r)));
}

std::string DirectionCell(const BYTE* r, time_t) {
  if (Direction(r) == 'I') return LoadedText(IDS_INCOMING);
  if (Direction(r) == 'O') return LoadedText(IDS_OUTGOING);
  return "";
}

std::string LocalCell(const BYTE* r, time_t) { return WaitingIncoming(r) ? "" : NumberField(r, kLocalNumber); }
std::string RemoteCell(const BYTE* r, time_t) { return WaitingIncoming(r) ? "" : NumberField(r, kRemoteNumber); }
std::string IsdnAdapterCell(const BYTE* r, time_t) { return AdapterText(r[kIsdnAdapter]); }
std::string ModemAdapterCell(const BYTE* r, time_t) { return WaitingIncoming(r) ? "" : AdapterText(r[kModemAdapter]); }

template <int Stream, int Field>
std::string ByteCell(const BYTE* r, time_t) {
  return r[Stream] == kNoStream ? "" : Number(r[Field]);
}

int Sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int CompareConnection(const BYTE* a, const BYTE* b, time_t) { return Sign(a[kCallIndex] - b[kCallIndex]); }
int CompareStatus(const BYTE* a, const BYTE* b, time_t now) {
  return Sign(StatusCell(a, now).compare(StatusCell(b, now)));
}
int CompareDuration(const BYTE* a, const BYTE* b, time_t) {
  bool ca = State(a) == kConnected, cb = State(b) == kConnected;
  if (ca != cb) return ca ? -1 : 1;
  if (!ca) return 0;
  return Sign(static_cast<long long>(ChangeTime(a)) - ChangeTime(b));
}
int CompareDirection(const BYTE* a, const BYTE* b, time_t) { return Sign(Direction(a) - Direction(b)); }
template <int At>
int CompareNumber(const BYTE* a, const BYTE* b, time_t) {
  return Sign(std::memcmp(a + At, b + At, 20));
}
template <int Adapter>
int CompareAdapter(const BYTE* a, const BYTE* b, time_t) {
  return Sign(AdapterText(a[Adapter]).compare(AdapterText(b[Adapter])));
}
template <int Field>
int CompareByte(const BYTE* a, const BYTE* b, time_t) {
  return Sign(a[Field] - b[Field]);
}
// A call whose modem sits on its ISDN board (no MVIP switching) first.
template <int Field>
int CompareMvip(const BYTE* a, const BYTE* b, time_t) {
  bool ia = a[kModemAdapter] == a[kIsdnAdapter], ib = b[kModemAdapter] == b[kIsdnAdapter];
  if (ia != ib) return ia ? -1 : 1;
  if (ia) return 0;
  return Sign(a[Field] - b[Field]);
}

}  // namespace

const ColumnEntry kInitialColumns[kColumnCount + 1] = {
    {IDS_COLUMN_CONNECTION, 1, 70, 0, 1, ConnectionCell, CompareConnection},
    {IDS_COLUMN_STATUS, 1, 135, 0, 0, StatusCell, CompareStatus},
    {IDS_COLUMN_DURATION, 1, 65, 0, 0, DurationCell, CompareDuration},
    {IDS_COLUMN_DIRECTION, 1, 60, 0, 0, DirectionCell, CompareDirection},
    {IDS_COLUMN_LOCAL_NUMBER, 1, 90, 0, 0, LocalCell, CompareNumber<kLocalNumber>},
    {IDS_COLUMN_REMOTE_NUMBER, 1, 90, 0, 0, RemoteCell, CompareNumber<kRemoteNumber>},
    {IDS_COLUMN_ISDN_ADAPTER, 1, 110, 0, 0, IsdnAdapterCell, CompareAdapter<kIsdnAdapter>},
    {IDS_COLUMN_ISDN_STREAM, 0, 75, 1, 0, ByteCell<kIsdnStream, kIsdnStream>, CompareByte<kIsdnStream>},
    {IDS_COLUMN_ISDN_SLOT, 0, 60, 1, 0, ByteCell<kIsdnStream, kIsdnSlot>, CompareByte<kIsdnSlot>},
    {IDS_COLUMN_MODEM_ADAPTER, 1, 110, 0, 0, ModemAdapterCell, CompareAdapter<kModemAdapter>},
    {IDS_COLUMN_MODEM_STREAM, 0, 85, 1, 0, ByteCell<kModemStream, kModemStream>, CompareByte<kModemStream>},
    {IDS_COLUMN_MODEM_SLOT, 0, 70, 1, 0, ByteCell<kModemStream, kModemSlot>, CompareByte<kModemSlot>},
    {IDS_COLUMN_MVIP_STREAM, 0, 75, 1, 0, ByteCell<kMvipStream, kMvipStream>, CompareMvip<kMvipStream>},
    {IDS_COLUMN_MVIP_SLOT, 0, 60, 1, 0, ByteCell<kMvipStream, kMvipSlot>, CompareMvip<kMvipSlot>},
    {0, 0, 0, 0, 0, nullptr, nullptr},
};

DWORD ChangeTime(const BYTE* r) {
  return static_cast<DWORD>(r[kChangeTime]) | static_cast<DWORD>(r[kChangeTime + 1]) << 8 |
         static_cast<DWORD>(r[kChangeTime + 2]) << 16 | static_cast<DWORD>(r[kChangeTime + 3]) << 24;
}

std::string DurationText(DWORD d) {
  char text[100];
  FormatText(text, IDS_DURATION_FORMAT, static_cast<unsigned>(d / 3600), static_cast<unsigned>(d % 3600 / 60),
             static_cast<unsigned>(d % 60));
  return text;
}

std::string AdapterText(BYTE adapter) {
  if (adapter >= kUserSlots) return "";
  const char* name = CardTable()[adapter].Name;
  return std::string(name ? name : "") + " #" + Number(adapter);
}

std::string StateText(BYTE state) {
  if (state <= 6) return LoadedText(IDS_STATE_IDLE + state);
  char text[100];
  FormatText(text, IDS_UNKNOWN_STATUS, static_cast<unsigned>(state));
  return text;
}

std::string CellText(int column, const BYTE* r, time_t now) {
  if (column < 0 || column >= kColumnCount || !r) return "";
  if (State(r) == kIdle && column > 1) return "";
  std::string text = kInitialColumns[column].text(r, now);
  if (text.size() > 80) text.resize(80);
  return text;
}

int CompareRows(const ColumnEntry& c, const BYTE* a, const BYTE* b, time_t now) {
  if (!a || !b || !c.compare) return 0;
  int v = c.compare(a, b, now);
  return c.ascending ? v : -v;
}

int RowImage(const BYTE* r, int current) {
  BYTE s = State(r);
  char d = Direction(r);
  if (s == 0 || s == 5 || s == 6) return 4;
  if (d != 'I' && d != 'O') return current;
  if (s >= 1 && s <= 3) return d == 'I' ? 3 : 2;
  if (s == kConnected) return d == 'I' ? 1 : 0;
  return current;
}

MergeResult MergeRecords(const std::vector<BYTE*>& rows, std::vector<BYTE*>& pending) {
  MergeResult m;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const BYTE* p) { return p[kCallIndex] == rows[i][kCallIndex]; });
    if (it == pending.end()) {
      delete[] rows[i];
      m.deleted.push_back(static_cast<int>(i));
      continue;
    }
    delete[] rows[i];
    m.rows.push_back(*it);
    pending.erase(it);
  }
  for (BYTE* p : pending) m.rows.push_back(p);
  pending.clear();
  for (const BYTE* r : m.rows) m.connected += State(r) == kConnected ? 1 : 0;
  return m;
}

// ---- the list control ---------------------------------------------------------------------

ConnectionList::ConnectionList(HWND parent, UINT id) : UiListView(parent, id, nullptr) {
  std::memcpy(columns, kInitialColumns, sizeof columns);
  style_ |= WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
  exStyle_ |= WS_EX_CLIENTEDGE;
  images_ = ImageList_LoadBitmap(GetModuleInstance(), MAKEINTRESOURCEA(IDB_ROWS), 16, 0, RGB(0xFF, 0x00, 0xFF));
}

ConnectionList::~ConnectionList() {
  ClearPending();
  FreeRecords();
  if (images_) ImageList_Destroy(images_);
}

void ConnectionList::OnDestroy() {
  // The rows' records go with the window (its parent is usually destroyed
  // before this object).
  FreeRecords();
  UiListView::OnDestroy();
}

void ConnectionList::FreeRecords() {
  // Each row's record is taken from its row before it is freed, so that a
  // deletion notice later finds none.
  for (int i = 0, n = RowCount(); i < n; ++i) {
    const BYTE* r = RowRecord(i);
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = i;
    SendMessageA(hwnd_, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    delete[] r;
  }
}

void ConnectionList::OnCreate() {
  UiListView::OnCreate();
  if (images_) ListView_SetImageList(hwnd_, images_, LVSIL_SMALL);
  ListView_SetExtendedListViewStyle(hwnd_, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
}

int ConnectionList::TableColumn(int shown) const {
  int k = -1;
  for (int i = 0; i < kColumnCount; ++i) {
    if (!columns[i].shown) continue;
    if (++k == shown) return i;
  }
  return -1;
}

void ConnectionList::BuildColumns() {
  while (SendMessageA(hwnd_, LVM_DELETECOLUMN, 0, 0)) {
  }
  int at = 0;
  columns[0].shown = 1;
  for (int i = 0; i < kColumnCount; ++i) {
    if (!columns[i].shown) continue;
    std::string heading = LoadedText(columns[i].textId);
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    c.fmt = columns[i].align ? LVCFMT_RIGHT : LVCFMT_LEFT;
    c.cx = static_cast<int>(columns[i].width);
    c.pszText = heading.data();
    SendMessageA(hwnd_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(at++), reinterpret_cast<LPARAM>(&c));
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void ConnectionList::SetCallbackCells(int row) {
  // Every cell's text comes from the callback.
  for (int sub = 1; TableColumn(sub) >= 0; ++sub) {
    LVITEMA cell{};
    cell.iSubItem = sub;
    cell.pszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(hwnd_, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  }
}

void ConnectionList::RebuildColumns() {
  BuildColumns();
  for (int i = 0, n = RowCount(); i < n; ++i) SetCallbackCells(i);
}

void ConnectionList::ClearPending() {
  for (BYTE* p : pending_) delete[] p;
  pending_.clear();
}

void ConnectionList::QueueRecord(BYTE* buffer) { pending_.push_back(buffer); }

int ConnectionList::RowCount() const { return hwnd_ ? ListView_GetItemCount(hwnd_) : 0; }

const BYTE* ConnectionList::RowRecord(int row) const {
  LVITEMA it{};
  it.mask = LVIF_PARAM;
  it.iItem = row;
  if (!SendMessageA(hwnd_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<const BYTE*>(it.lParam);
}

const BYTE* ConnectionList::FindByCall(int callIndex) const {
  for (int i = 0, n = RowCount(); i < n; ++i) {
    const BYTE* r = RowRecord(i);
    if (r && r[kCallIndex] == callIndex) return r;
  }
  return nullptr;
}

namespace {
struct SortContext {
  const ColumnEntry* column;
  time_t now;
};
int CALLBACK SortProc(LPARAM a, LPARAM b, LPARAM context) {
  auto* c = reinterpret_cast<const SortContext*>(context);
  return CompareRows(*c->column, reinterpret_cast<const BYTE*>(a), reinterpret_cast<const BYTE*>(b), c->now);
}
}  // namespace

void ConnectionList::SortNow() {
  int column = TableColumn(sortColumn);
  if (column < 0) return;
  SortContext c{&columns[column], std::time(nullptr)};
  SendMessageA(hwnd_, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&c), reinterpret_cast<LPARAM>(SortProc));
}

int ConnectionList::MergePending() {
  int selected = GetSelected();
  const BYTE* was = selected >= 0 ? RowRecord(selected) : nullptr;
  selectedCall = was ? was[kCallIndex] : -1;
  updating = 1;
  SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
  std::vector<BYTE*> rows;
  for (int i = 0, n = RowCount(); i < n; ++i) rows.push_back(const_cast<BYTE*>(RowRecord(i)));
  // The records change hands before the rows are touched: a deleted row's
  // record is already freed and must not be freed again on its deletion.
  for (int i = 0, n = RowCount(); i < n; ++i) {
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = i;
    it.lParam = 0;
    SendMessageA(hwnd_, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  }
  MergeResult m = MergeRecords(rows, pending_);
  for (auto it = m.deleted.rbegin(); it != m.deleted.rend(); ++it)
    SendMessageA(hwnd_, LVM_DELETEITEM, static_cast<WPARAM>(*it), 0);
  int kept = RowCount();
  for (size_t i = 0; i < m.rows.size(); ++i) {
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    it.iItem = static_cast<int>(i);
    it.pszText = LPSTR_TEXTCALLBACKA;
    it.iImage = RowImage(m.rows[i], 4);
    it.lParam = reinterpret_cast<LPARAM>(m.rows[i]);
    int row = static_cast<int>(i);
    if (row < kept)
      SendMessageA(hwnd_, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    else
      row = static_cast<int>(SendMessageA(hwnd_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    SetCallbackCells(row);
  }
  SortNow();
  if (selectedCall >= 0) {
    for (int i = 0, n = RowCount(); i < n; ++i) {
      const BYTE* r = RowRecord(i);
      if (r && r[kCallIndex] == selectedCall) {
        SelectItem(i);
        ListView_EnsureVisible(hwnd_, i, FALSE);
        break;
      }
    }
  }
  SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
  updating = 0;
  InvalidateRect(hwnd_, nullptr, TRUE);
  return m.connected;
}

LRESULT ConnectionList::OnNotify(NMHDR* h) {
  switch (h->code) {
    case LVN_GETDISPINFOA: {
      auto* d = reinterpret_cast<NMLVDISPINFOA*>(h);
      const BYTE* r = reinterpret_cast<const BYTE*>(d->item.lParam);
      if (!r) r = RowRecord(d->item.iItem);
      if ((d->item.mask & LVIF_TEXT) && d->item.pszText && d->item.cchTextMax > 0) {
        std::string text = CellText(TableColumn(d->item.iSubItem), r, std::time(nullptr));
        std::snprintf(d->item.pszText, static_cast<size_t>(d->item.cchTextMax), "%s", text.c_str());
      }
      return 0;
    }
    case LVN_COLUMNCLICK: {
      auto* v = reinterpret_cast<NMLISTVIEW*>(h);
      int column = TableColumn(v->iSubItem);
      if (column < 0 || !columns[column].compare) return 0;
      columns[column].ascending = !columns[column].ascending;
      sortColumn = v->iSubItem;
      SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
      SortNow();
      SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
      InvalidateRect(hwnd_, nullptr, TRUE);
      return 0;
    }
    case LVN_DELETEITEM: {
      auto* v = reinterpret_cast<NMLISTVIEW*>(h);
      delete[] reinterpret_cast<BYTE*>(v->lParam);
      return 0;
    }
    default: return 0;
  }
}

LRESULT ConnectionList::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (updating && (msg == WM_PAINT || msg == WM_ERASEBKGND)) {
    if (msg == WM_PAINT) ValidateRect(hwnd_, nullptr);
    return msg == WM_ERASEBKGND ? 1 : 0;
  }
  return UiListView::DefaultProc(msg, wp, lp);
}

// ---- properties dialog ----------------------------------------------------------------------

ConnectionPropertiesDialog::ConnectionPropertiesDialog(HWND owner, const BYTE* record)
    : UiDialog(owner, IDD_CONNECTION_PROPERTIES, GetResourceInstance()) {
  std::memcpy(record_, record, kRecordSize);
}

void ConnectionPropertiesDialog::OnInitDialog() {
  UiDialog::OnInitDialog();
  Fill();
}

void ConnectionPropertiesDialog::Update(const BYTE* record) {
  if (record)
    std::memcpy(record_, record, kRecordSize);
  else
    record_[kState] = kIdle;
  if (hwnd_) Fill();
}

void ConnectionPropertiesDialog::Fill() {
  char text[300];
  FormatText(text, IDS_PROPERTIES_TITLE, static_cast<unsigned>(record_[kCallIndex]));
  SetWindowTextA(hwnd_, text);
  const time_t now = std::time(nullptr);
  std::string state = StateText(record_[kState]);
  if (record_[kState] == kConnected) state += LoadedText(IDS_FOR) + CellText(2, record_, now);
  SetDlgItemTextA(hwnd_, IDC_STATE, state.c_str());
  const struct {
    int item, column;
  } fields[] = {{IDC_DIRECTION, 3},    {IDC_LOCAL_NUMBER, 4},  {IDC_REMOTE_NUMBER, 5}, {IDC_ISDN_ADAPTER, 6},
                {IDC_ISDN_STREAM, 7},  {IDC_ISDN_SLOT, 8},     {IDC_MODEM_ADAPTER, 9}, {IDC_MODEM_STREAM, 10},
                {IDC_MODEM_SLOT, 11},  {IDC_MVIP_STREAM, 12},  {IDC_MVIP_SLOT, 13}};
  for (const auto& f : fields) SetDlgItemTextA(hwnd_, f.item, CellText(f.column, record_, now).c_str());
  // A modem on the call's own ISDN board needs no MVIP switching.
  bool internal = record_[kState] != kIdle && record_[kModemAdapter] == record_[kIsdnAdapter];
  ShowWindow(GetDlgItem(hwnd_, IDC_MVIP_INTERNAL), internal ? SW_SHOW : SW_HIDE);
  for (int item = IDC_MVIP_STREAM_LABEL; item <= IDC_MVIP_SLOT; ++item)
    ShowWindow(GetDlgItem(hwnd_, item), internal ? SW_HIDE : SW_SHOW);
}

// ---- help -----------------------------------------------------------------------------------

void MonitorHelp(HWND owner, UINT command, ULONG_PTR data) {
  char* file = GetHelpFileName("mvw%s.hlp", "win95");
  if (!file) return;
  WinHelpA(owner, file, command, data);
  std::free(file);
}

int ControlHelp(HWND owner, const HELPINFO* info) {
  if (!info) return 0;
  MonitorHelp(owner, HELP_CONTEXTPOPUP, static_cast<ULONG_PTR>(info->iCtrlId));
  return 1;
}

int ControlHelp(HWND owner, HWND control) {
  if (control && control != owner)
    MonitorHelp(owner, HELP_CONTEXTPOPUP, static_cast<ULONG_PTR>(GetDlgCtrlID(control)));
  return 1;
}

OptionsPage::OptionsPage(UiPropertySheet* sheet, UINT templateId, DWORD topic)
    : UiPropertyPage(sheet, templateId, GetResourceInstance()), topic_(topic) {
  record_.dwFlags |= PSP_HASHELP;
}

void OptionsPage::OnHelp(NMHDR*) { MonitorHelp(hwnd_, HELP_CONTEXT, topic_); }

// ---- Display page of the options ------------------------------------------------------------

DisplayPage::DisplayPage(UiPropertySheet* sheet, ConnectionList* list)
    : OptionsPage(sheet, IDD_DISPLAY_PAGE, 3), list_(list) {}

void DisplayPage::OnInitDialog() {
  UiPropertyPage::OnInitDialog();
  for (const ColumnBox& b : kColumnBoxes)
    CheckDlgButton(hwnd_, b.item, list_->columns[b.column].shown ? BST_CHECKED : BST_UNCHECKED);
}

int DisplayPage::OnApply(NMHDR*) {
  for (const ColumnBox& b : kColumnBoxes)
    list_->columns[b.column].shown = IsDlgButtonChecked(hwnd_, b.item) == BST_CHECKED ? 1 : 0;
  if (list_->HasWindow()) list_->RebuildColumns();
  return PSNRET_NOERROR;
}
