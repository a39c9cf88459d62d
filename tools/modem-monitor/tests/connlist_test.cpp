// The connection list: each column's cell text, the sort orders, the rows'
// images, the merge of a complete answer, and the list control keeping the
// selected call and sorting by a heading.
#include <gtest/gtest.h>

#include <string>

#include "gt4client/cards.h"
#include "pipe_helpers.h"
#include "ui/resources.h"
#include "uikit/app.h"
#include "win32/module.h"

namespace {

std::vector<BYTE> WithTime(std::vector<BYTE> r, DWORD t) {
  for (int i = 0; i < 4; ++i) r[kChangeTime + i] = static_cast<BYTE>(t >> (8 * i));
  return r;
}

BYTE* Owned(const std::vector<BYTE>& r) {
  BYTE* b = new BYTE[kRecordSize];
  std::memcpy(b, r.data(), kRecordSize);
  return b;
}

class ConnList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orb::win32::RegisterModuleFile("MVWenu.dll", ORB_MVW_RES);
    ASSERT_NE(nullptr, LoadResourceLibrary("%s", "MVW"));
    CardTable()[1].SetType(0x9013, 0);  // K510-2P-PRI
    CardTable()[2].SetType(0x9033, 0);  // K511-2P-PRI
  }
  static void TearDownTestSuite() { FreeResourceLibrary(); }
};

// The bits per pixel of a bitmap resource of the module, as its file says.
int BitsPerPixel(HINSTANCE module, WORD id) {
  const orb::rc::ResourceTable* table = orb::rc::TableOf(module);
  for (int i = 0; table != nullptr && i < table->bitmapCount; ++i)
    if (table->bitmaps[i].id == id && table->bitmaps[i].size > 30)
      return table->bitmaps[i].data[28] | table->bitmaps[i].data[29] << 8;
  return 0;
}

TEST_F(ConnList, EveryIdOfTheResourceLibraryResolves) {
  char text[400];
  std::vector<UINT> ids = {17003, 17011, 17032, 65000, 65002, 65006, 17100};
  for (UINT id = IDS_MODEMVIEW_TITLE; id <= IDS_NO_K511; ++id) ids.push_back(id);
  for (UINT id : ids) {
    text[0] = '\0';
    EXPECT_GT(LoadText(id, text, sizeof text), 0) << id;
  }
  const orb::rc::ResourceTable* t = orb::rc::TableOf(GetResourceInstance());
  ASSERT_NE(nullptr, t);
  for (WORD dialog : {IDD_TIMER_PAGE, IDD_DISPLAY_PAGE, IDD_CONNECTION_PROPERTIES, 14000}) {
    bool found = false;
    for (int i = 0; i < t->dialogCount; ++i) found = found || t->dialogs[i].id == dialog;
    EXPECT_TRUE(found) << dialog;
  }
  bool accel = false;
  for (int i = 0; i < t->accelCount; ++i) accel = accel || (t->accels[i].id == 5000 && t->accels[i].count == 1);
  EXPECT_TRUE(accel) << "F5 refreshes";
  BITMAP info{};
  HBITMAP rows = LoadBitmapRes(IDB_ROWS, &info, GetModuleInstance());
  ASSERT_NE(nullptr, rows);
  EXPECT_EQ(80, info.bmWidth);
  EXPECT_EQ(16, info.bmHeight);
  EXPECT_EQ(4, BitsPerPixel(GetModuleInstance(), IDB_ROWS)) << "16 colours";
  DeleteObject(rows);
  EXPECT_NE(nullptr, LoadIconRes(IDI_MODEMVIEW, 32, GetModuleInstance()));
}

TEST_F(ConnList, CellTexts) {
  const time_t now = 100000;
  auto connected = WithTime(Record(3, 4, 'I', "200", "0612345678"), 100000 - 3723);
  auto waiting = Record(5, 1, 'i', "201", "99");
  auto idle = Record(9, 0, 'O', "202", "98");
  auto odd = Record(12, 9, 'x');
  odd[kModemStream] = kNoStream;
  odd[kModemAdapter] = 8;
  struct Case {
    const std::vector<BYTE>* record;
    int column;
    const char* text;
  } cases[] = {
      {&connected, 0, "3"},
      {&connected, 1, "Connected"},
      {&connected, 2, " 1h02m03s"},
      {&connected, 3, "Incoming"},
      {&connected, 4, "200"},
      {&connected, 5, "0612345678"},
      {&connected, 6, "K510-2P-PRI #1"},
      {&connected, 7, "1"},
      {&connected, 8, "4"},
      {&connected, 9, "K511-2P-PRI #2"},
      {&connected, 10, "0"},
      {&connected, 11, "3"},
      {&connected, 12, "4"},
      {&connected, 13, "3"},
      {&waiting, 1, "Waiting For Incoming Call"},
      {&waiting, 2, ""},
      {&waiting, 4, ""},
      {&waiting, 5, ""},
      {&waiting, 9, ""},
      {&waiting, 6, "K510-2P-PRI #1"},
      {&idle, 0, "9"},
      {&idle, 1, "Idle"},
      {&idle, 3, ""},
      {&idle, 4, ""},
      {&odd, 1, "Unknown Status #09h"},
      {&odd, 3, ""},
      {&odd, 9, ""},
      {&odd, 10, ""},
      {&odd, 11, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, CellText(c.column, c.record->data(), now)) << c.column;
  for (BYTE state : {2, 3}) EXPECT_EQ("Connecting", CellText(1, Record(1, state, 'I').data(), now));
  EXPECT_EQ("Connecting", CellText(1, Record(1, 1, 'O').data(), now));
  for (BYTE state : {5, 6}) EXPECT_EQ("Disconnecting", CellText(1, Record(1, state, 'O').data(), now));
  auto full = Record(1, 4, 'O', "12345678901234567890", "");
  EXPECT_EQ("12345678901234567890", CellText(4, full.data(), now)) << "20 characters without their NUL";
  EXPECT_EQ("Line Connecting End", StateText(2));
  EXPECT_EQ("Unknown Status #07h", StateText(7));
}

TEST_F(ConnList, SortOrdersAndImages) {
  ColumnEntry c[kColumnCount];
  std::memcpy(c, kInitialColumns, sizeof c);
  auto a = WithTime(Record(1, 4, 'O', "300"), 50), b = WithTime(Record(2, 4, 'I', "200"), 40), d = Record(0, 2, 'I');
  EXPECT_LT(CompareRows(c[0], a.data(), b.data(), 0), 0) << "Connection ascends";
  EXPECT_LT(CompareRows(c[4], a.data(), b.data(), 0), 0) << "numbers descend: \"300\" first";
  EXPECT_GT(CompareRows(c[2], a.data(), d.data(), 0), 0) << "a connected call before one that is not, reversed";
  EXPECT_GT(CompareRows(c[2], b.data(), a.data(), 0), 0) << "the later change first, descending";
  EXPECT_EQ(0, CompareRows(c[2], d.data(), Record(4, 1, 'O').data(), 0));
  EXPECT_LT(CompareRows(c[3], a.data(), b.data(), 0), 0) << "'O' after 'I', descending";
  EXPECT_EQ(0, CompareRows(c[0], a.data(), nullptr, 0));
  // MVIP: a call whose modem sits on its ISDN board comes first.
  auto inside = Record(5, 4, 'I');
  inside[kModemAdapter] = inside[kIsdnAdapter];
  c[12].ascending = 1;
  EXPECT_LT(CompareRows(c[12], inside.data(), a.data(), 0), 0);
  EXPECT_EQ(0, CompareRows(c[12], inside.data(), inside.data(), 0));

  struct Image {
    BYTE state;
    char direction;
    int image;
  } images[] = {{0, 'I', 4}, {5, 'O', 4}, {6, 'I', 4}, {1, 'I', 3}, {3, 'O', 2}, {4, 'I', 1}, {4, 'o', 0}, {4, 'x', 7},
                {8, 'I', 7}};
  for (const Image& i : images) EXPECT_EQ(i.image, RowImage(Record(1, i.state, i.direction).data(), 7)) << int{i.state};
}

TEST_F(ConnList, MergeReplacesKeepsAndDeletesRows) {
  std::vector<BYTE*> rows = {Owned(Record(1, 4, 'I')), Owned(Record(2, 1, 'I')), Owned(Record(3, 4, 'O'))};
  std::vector<BYTE*> pending = {Owned(Record(3, 5, 'O')), Owned(Record(8, 4, 'I')), Owned(Record(1, 4, 'I'))};
  MergeResult m = MergeRecords(rows, pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(std::vector<int>{1}, m.deleted) << "call 2 is no longer listed";
  ASSERT_EQ(3u, m.rows.size());
  EXPECT_EQ(1, m.rows[0][kCallIndex]);
  EXPECT_EQ(3, m.rows[1][kCallIndex]);
  EXPECT_EQ(5, m.rows[1][kState]) << "the new record";
  EXPECT_EQ(8, m.rows[2][kCallIndex]);
  EXPECT_EQ(2, m.connected);
  for (BYTE* r : m.rows) delete[] r;
}

TEST_F(ConnList, TheListKeepsTheSelectedCallAndSortsByAHeading) {
  HWND parent = CreateWindowExA(0, "static", "", 0, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(parent);
  ConnectionList list(parent, IDC_CONNECTIONS);
  ASSERT_TRUE(list.Create(parent));
  list.BuildColumns();
  int columns = 0;
  for (LVCOLUMNA c{LVCF_WIDTH}; SendMessageA(list.Handle(), LVM_GETCOLUMNA, columns, reinterpret_cast<LPARAM>(&c));)
    ++columns;
  EXPECT_EQ(8, columns) << "the columns shown at first";
  for (BYTE call : {4, 0, 2}) list.QueueRecord(Owned(Record(call, 4, 'O')));
  EXPECT_EQ(3, list.MergePending());
  ASSERT_EQ(3, list.RowCount());
  EXPECT_EQ(0, list.RowRecord(0)[kCallIndex]) << "sorted by Connection";
  list.SelectItem(0);
  for (BYTE call : {2, 0}) list.QueueRecord(Owned(Record(call, call == 0 ? 1 : 4, 'I')));
  EXPECT_EQ(1, list.MergePending());
  ASSERT_EQ(2, list.RowCount());
  int selected = list.GetSelected();
  ASSERT_GE(selected, 0);
  EXPECT_EQ(0, list.RowRecord(selected)[kCallIndex]) << "call 0 selected again";
  EXPECT_EQ(nullptr, list.FindByCall(4));
  ASSERT_NE(nullptr, list.FindByCall(0));
  EXPECT_EQ(1, list.FindByCall(0)[kState]);

  NMLISTVIEW click{};
  click.hdr.code = LVN_COLUMNCLICK;
  click.iSubItem = 0;
  list.OnNotify(&click.hdr);
  EXPECT_EQ(2, list.RowRecord(0)[kCallIndex]) << "the first click on Connection sorts it descending";
  list.OnNotify(&click.hdr);
  EXPECT_EQ(0, list.RowRecord(0)[kCallIndex]);
  DestroyWindow(parent);
}

}  // namespace

namespace {

std::string ItemText(HWND dialog, int id) {
  char text[200] = "";
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

TEST_F(ConnList, ThePropertiesDialogFollowsItsCall) {
  HWND owner = CreateWindowExA(0, "static", "", 0, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  auto call = WithTime(Record(22, 4, 'O', "201", "0612345678"), static_cast<DWORD>(std::time(nullptr)));
  ConnectionPropertiesDialog dialog(owner, call.data());
  ASSERT_TRUE(dialog.Create(owner));
  HWND h = dialog.Handle();
  char title[100] = "";
  GetWindowTextA(h, title, sizeof title);
  EXPECT_STREQ("Properties of connection #22", title);
  EXPECT_EQ(0u, ItemText(h, IDC_STATE).rfind("Connected for ", 0)) << ItemText(h, IDC_STATE);
  EXPECT_EQ("Outgoing", ItemText(h, IDC_DIRECTION));
  EXPECT_EQ("201", ItemText(h, IDC_LOCAL_NUMBER));
  EXPECT_EQ("0612345678", ItemText(h, IDC_REMOTE_NUMBER));
  EXPECT_EQ("K510-2P-PRI #1", ItemText(h, IDC_ISDN_ADAPTER));
  EXPECT_EQ("K511-2P-PRI #2", ItemText(h, IDC_MODEM_ADAPTER));
  EXPECT_EQ("4", ItemText(h, IDC_MVIP_STREAM)) << "the MVIP stream";
  EXPECT_FALSE(GetWindowLongA(GetDlgItem(h, IDC_MVIP_INTERNAL), GWL_STYLE) & WS_VISIBLE) << "hidden at start";
  EXPECT_TRUE(GetWindowLongA(GetDlgItem(h, IDC_MVIP_STREAM), GWL_STYLE) & WS_VISIBLE);

  // The modem moves onto the ISDN board: no MVIP switching.
  call[kModemAdapter] = call[kIsdnAdapter];
  dialog.Update(call.data());
  EXPECT_TRUE(GetWindowLongA(GetDlgItem(h, IDC_MVIP_INTERNAL), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(GetWindowLongA(GetDlgItem(h, IDC_MVIP_STREAM), GWL_STYLE) & WS_VISIBLE);
  // The call is no longer listed: it shows idle.
  dialog.Update(nullptr);
  EXPECT_EQ("Idle", ItemText(h, IDC_STATE));
  EXPECT_EQ("", ItemText(h, IDC_LOCAL_NUMBER));
  DestroyWindow(owner);
}

}  // namespace
