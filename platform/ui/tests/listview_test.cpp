// The list view in report mode: columns, items and sub-items, texts and
// images from the parent, selection and focus by mouse and keys with their
// notifications, sorting, deletion, hit testing and scrolling.
#include <cstring>

#include "cc_fixture.h"

namespace {

using namespace cctest;

// One item change as the parent sees it.
struct Change {
  UINT code;
  int item;
  UINT oldState, newState;
  bool operator==(const Change& o) const {
    return code == o.code && item == o.item && oldState == o.oldState && newState == o.newState;
  }
};
std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << "{" << static_cast<int>(c.code) << " item " << c.item << " " << c.oldState << "->" << c.newState << "}";
}
std::vector<Change> g_changes;
std::vector<int> g_clickedItems;

void Record(NMHDR* n) {
  if (n->code == LVN_ITEMCHANGED || n->code == LVN_ITEMCHANGING) {
    auto* nm = reinterpret_cast<NMLISTVIEW*>(n);
    if (nm->uChanged & LVIF_STATE) g_changes.push_back({n->code, nm->iItem, nm->uOldState, nm->uNewState});
  }
  if (n->code == NM_CLICK || n->code == NM_DBLCLK || n->code == NM_RCLICK)
    g_clickedItems.push_back(reinterpret_cast<NMITEMACTIVATE*>(n)->iItem);
  if (n->code == LVN_COLUMNCLICK) g_clickedItems.push_back(100 + reinterpret_cast<NMLISTVIEW*>(n)->iSubItem);
}

HWND MakeList(HWND p, DWORD style = 0, int height = 200) {
  HWND lv = Child(p, WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | style, 80, {0, 0, 300, height});
  const char* names[] = {"Name", "Index", "Device ID"};
  int widths[] = {120, 40, 75};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    col.fmt = c == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT;
    col.cx = widths[c];
    col.pszText = const_cast<char*>(names[c]);
    col.iSubItem = c;
    EXPECT_EQ(SendMessageA(lv, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col)), c);
  }
  g_changes.clear();
  g_clickedItems.clear();
  g_notifyHook = Record;
  return lv;
}

int AddItem(HWND lv, int at, const char* text, LPARAM param, int image = 0) {
  LVITEMA it{};
  it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
  it.iItem = at;
  it.pszText = const_cast<char*>(text);
  it.lParam = param;
  it.iImage = image;
  return static_cast<int>(SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
}

void SetSub(HWND lv, int item, int sub, const char* text) {
  LVITEMA it{};
  it.iSubItem = sub;
  it.pszText = const_cast<char*>(text);
  SendMessageA(lv, LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

std::string Text(HWND lv, int item, int sub, int max = 64) {
  std::vector<char> buf(static_cast<size_t>(max) + 4, 'X');
  LVITEMA it{};
  it.iSubItem = sub;
  it.pszText = buf.data();
  it.cchTextMax = max;
  SendMessageA(lv, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
  return buf.data();
}

UINT State(HWND lv, int item) {
  return static_cast<UINT>(SendMessageA(lv, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED | LVIS_FOCUSED));
}

void ClickItem(HWND lv, int item, int button = 0, int x = 60) {
  RECT r{};
  r.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageA(lv, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r)));
  ClickClient(lv, x, (r.top + r.bottom) / 2, button);
}

void WithKey(UINT vk, const std::function<void()>& f) {
  orb::ui::InjectKey(vk, true);
  f();
  orb::ui::InjectKey(vk, false);
  Pump();
}

TEST(ListView, ColumnsItemsSubItemsAndTexts) {
  HWND p = Parent();
  HWND lv = MakeList(p);
  ASSERT_TRUE(lv);
  EXPECT_EQ(AddItem(lv, 0, "K410 adapter", 10), 0);
  EXPECT_EQ(AddItem(lv, 5, "K510 adapter", 20), 1);  // past the end: appended
  EXPECT_EQ(AddItem(lv, 0, "K511 adapter", 30), 0);
  SetSub(lv, 0, 1, "2");
  SetSub(lv, 0, 2, "0x1234");
  struct Case {
    int item, sub;
    std::string text;
  };
  for (const Case& c : {Case{0, 0, "K511 adapter"}, Case{0, 1, "2"}, Case{0, 2, "0x1234"}, Case{1, 0, "K410 adapter"},
                        Case{1, 1, ""}, Case{2, 0, "K510 adapter"}})
    EXPECT_EQ(Text(lv, c.item, c.sub), c.text) << c.item << "/" << c.sub;
  EXPECT_EQ(Text(lv, 0, 0, 5), "K511");  // cut to the caller's buffer
  EXPECT_EQ(SendMessageA(lv, LVM_GETITEMCOUNT, 0, 0), 3);
  // A column read back, its text cut to the buffer.
  char cbuf[4];
  LVCOLUMNA col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  col.pszText = cbuf;
  col.cchTextMax = sizeof cbuf;
  EXPECT_TRUE(SendMessageA(lv, LVM_GETCOLUMNA, 2, reinterpret_cast<LPARAM>(&col)));
  EXPECT_STREQ(cbuf, "Dev");
  EXPECT_EQ(col.cx, 75);
  EXPECT_EQ(col.fmt, LVCFMT_RIGHT);
  EXPECT_FALSE(SendMessageA(lv, LVM_GETCOLUMNA, 3, reinterpret_cast<LPARAM>(&col)));
  // Item fields
  LVITEMA it{};
  it.mask = LVIF_PARAM | LVIF_IMAGE;
  it.iItem = 2;
  ASSERT_TRUE(SendMessageA(lv, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(it.lParam, 20);
  it.iItem = 3;
  EXPECT_FALSE(SendMessageA(lv, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
  // Column widths: set, automatic
  EXPECT_TRUE(SendMessageA(lv, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(55, 0)));
  EXPECT_EQ(SendMessageA(lv, LVM_GETCOLUMNWIDTH, 1, 0), 55);
  SendMessageA(lv, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
  int w0 = static_cast<int>(SendMessageA(lv, LVM_GETCOLUMNWIDTH, 0, 0));
  EXPECT_GT(w0, static_cast<int>(SendMessageA(lv, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("K511 adapter"))));
  EXPECT_LT(w0, 120);
  // Deleting a column drops it from the header.
  EXPECT_TRUE(SendMessageA(lv, LVM_DELETECOLUMN, 1, 0));
  EXPECT_FALSE(SendMessageA(lv, LVM_GETCOLUMNA, 2, reinterpret_cast<LPARAM>(&col)));
  DestroyWindow(p);
}

TEST(ListView, CallbackTextsAndImagesAskTheParent) {
  HWND p = Parent();
  HWND lv = MakeList(p);
  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 0);
  HBITMAP b = CreateBitmap(32, 16, 1, 32, nullptr);
  ImageList_AddMasked(il, b, RGB(255, 0, 255));
  DeleteObject(b);
  ListView_SetImageList(lv, il, LVSIL_SMALL);
  LVITEMA it{};
  it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  it.pszText = LPSTR_TEXTCALLBACKA;
  it.iImage = I_IMAGECALLBACK;
  it.lParam = 77;
  ASSERT_EQ(SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)), 0);
  int asked = 0;
  bool keep = false;
  g_notifyHook = [&](NMHDR* n) {
    if (n->code != LVN_GETDISPINFOA) return;
    auto* di = reinterpret_cast<NMLVDISPINFOA*>(n);
    ++asked;
    EXPECT_EQ(di->item.lParam, 77);
    if (di->item.mask & LVIF_TEXT) {
      // A text longer than the control's buffer, with a format directive.
      std::string t = "Card %s " + std::string(300, 'y');
      std::strncpy(di->item.pszText, t.c_str(), static_cast<size_t>(di->item.cchTextMax));
    }
    if (di->item.mask & LVIF_IMAGE) di->item.iImage = 1;
    if (keep) di->item.mask |= LVIF_DI_SETITEM;
  };
  std::string t = Text(lv, 0, 0, 400);
  EXPECT_EQ(t.substr(0, 8), "Card %s ");
  EXPECT_EQ(t.size(), 259u);  // cut to the control's buffer and ended
  LVITEMA q{};
  q.mask = LVIF_IMAGE;
  q.iItem = 0;
  SendMessageA(lv, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&q));
  EXPECT_EQ(q.iImage, 1);
  EXPECT_EQ(asked, 2);
  // Painting asks too; with LVIF_DI_SETITEM the answer is kept and not asked again.
  keep = true;
  asked = 0;
  InvalidateRect(lv, nullptr, TRUE);
  UpdateWindow(p);
  EXPECT_EQ(asked, 2);
  asked = 0;
  InvalidateRect(lv, nullptr, TRUE);
  UpdateWindow(p);
  Text(lv, 0, 0);
  EXPECT_EQ(asked, 0);
  DestroyWindow(p);
}

TEST(ListView, MouseSelectionNotifiesEveryChange) {
  HWND p = Parent();
  HWND lv = MakeList(p);
  for (int k = 0; k < 5; ++k) AddItem(lv, k, ("Item " + std::to_string(k)).c_str(), k);
  const UINT SF = LVIS_SELECTED | LVIS_FOCUSED;
  // A click selects and focuses the item: changing and changed for it.
  ClickItem(lv, 1);
  std::vector<Change> want{{LVN_ITEMCHANGING, 1, 0, SF}, {LVN_ITEMCHANGED, 1, 0, SF}};
  EXPECT_EQ(g_changes, want);
  EXPECT_EQ(g_clickedItems, (std::vector<int>{1}));
  EXPECT_EQ(g_notes.back(), (Note{80, NM_CLICK}));
  // Another click: the first one loses its selection, then focus moves.
  g_changes.clear();
  ClickItem(lv, 3);
  want = {{LVN_ITEMCHANGING, 1, SF, LVIS_FOCUSED}, {LVN_ITEMCHANGED, 1, SF, LVIS_FOCUSED},
          {LVN_ITEMCHANGING, 3, 0, SF},
          {LVN_ITEMCHANGING, 1, LVIS_FOCUSED, 0}, {LVN_ITEMCHANGED, 1, LVIS_FOCUSED, 0},
          {LVN_ITEMCHANGED, 3, 0, SF}};
  EXPECT_EQ(g_changes, want);
  // Control adds to the selection, shift selects the range from the mark.
  WithKey(VK_CONTROL, [&] { ClickItem(lv, 0); });
  EXPECT_EQ(State(lv, 0), SF);
  EXPECT_EQ(State(lv, 3), static_cast<UINT>(LVIS_SELECTED));
  WithKey(VK_SHIFT, [&] { ClickItem(lv, 2); });
  std::vector<UINT> states;
  for (int k = 0; k < 5; ++k) states.push_back(State(lv, k));
  EXPECT_EQ(states, (std::vector<UINT>{LVIS_SELECTED, LVIS_SELECTED, SF, 0, 0}));
  EXPECT_EQ(SendMessageA(lv, LVM_GETSELECTEDCOUNT, 0, 0), 3);
  // Walking the selection as the kit's ForEachItem does.
  std::vector<int> walked;
  for (int k = ListView_GetNextItem(lv, -1, LVNI_SELECTED); k >= 0; k = ListView_GetNextItem(lv, k, LVNI_SELECTED))
    walked.push_back(k);
  EXPECT_EQ(walked, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_FOCUSED), 2);
  EXPECT_EQ(ListView_GetNextItem(lv, 2, LVNI_ABOVE | LVNI_SELECTED), 1);
  // A click below the last item clears the selection.
  g_clickedItems.clear();
  ClickClient(lv, 60, 190);
  EXPECT_EQ(SendMessageA(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  EXPECT_EQ(g_clickedItems, (std::vector<int>{-1}));
  // The parent may refuse a change.
  g_changes.clear();
  g_answerCode = LVN_ITEMCHANGING;
  g_answer = TRUE;
  ClickItem(lv, 4);
  EXPECT_EQ(State(lv, 4), 0u);
  EXPECT_EQ(g_changes.size(), 1u);
  g_answer = FALSE;
  // Double and right clicks
  g_clickedItems.clear();
  g_notes.clear();
  RECT r{};
  r.left = LVIR_BOUNDS;
  SendMessageA(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
  POINT c{60, (r.top + r.bottom) / 2};
  ClientToScreen(lv, &c);
  for (int k = 0; k < 2; ++k) {
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, c);
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, c);
  }
  Pump();
  ClickItem(lv, 3, 1);
  EXPECT_EQ(g_clickedItems, (std::vector<int>{1, 1, 3}));
  std::vector<UINT> codes;
  for (auto& n : g_notes)
    if (n.code == NM_CLICK || n.code == NM_DBLCLK || n.code == NM_RCLICK || n.code == LVN_ITEMACTIVATE) codes.push_back(n.code);
  EXPECT_EQ(codes, (std::vector<UINT>{NM_CLICK, NM_DBLCLK, LVN_ITEMACTIVATE, NM_RCLICK}));
  EXPECT_EQ(State(lv, 3), SF);  // the right click selected it
  // The header: a click on a column names it.
  g_clickedItems.clear();
  ClickClient(lv, 130, 5);
  EXPECT_EQ(g_clickedItems, (std::vector<int>{101}));
  DestroyWindow(p);
}

TEST(ListView, SingleSelectionKeysAndEnsureVisible) {
  HWND p = Parent();
  HWND lv = MakeList(p, LVS_SINGLESEL, 120);
  for (int k = 0; k < 30; ++k) AddItem(lv, k, ("Row " + std::to_string(k)).c_str(), k);
  int page = static_cast<int>(SendMessageA(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 2);
  ASSERT_LT(page, 30);
  ClickItem(lv, 0);
  WithKey(VK_CONTROL, [&] { ClickItem(lv, 2); });  // one selection only
  EXPECT_EQ(SendMessageA(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 2);
  struct Case {
    UINT vk;
    int want;
  };
  g_notes.clear();
  for (const Case& c : {Case{VK_DOWN, 3}, Case{VK_UP, 2}, Case{VK_END, 29}, Case{VK_HOME, 0}, Case{VK_NEXT, page - 1}}) {
    PressKey(lv, c.vk);
    EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), c.want) << c.vk;
    EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_FOCUSED), c.want) << c.vk;
    int top = static_cast<int>(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0));
    EXPECT_LE(top, c.want);
    EXPECT_GT(top + page, c.want);  // kept in view
  }
  int keys = 0;
  for (auto& n : g_notes) keys += n.code == LVN_KEYDOWN;
  EXPECT_EQ(keys, 5);
  // Ensure visible from the program
  EXPECT_TRUE(ListView_EnsureVisible(lv, 20, FALSE));
  int top = static_cast<int>(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0));
  EXPECT_EQ(top, 20 - page + 1);
  EXPECT_TRUE(ListView_EnsureVisible(lv, 3, FALSE));
  EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), 3);
  EXPECT_FALSE(ListView_EnsureVisible(lv, 30, FALSE));
  // Scrolling by pixels moves whole rows.
  SendMessageA(lv, LVM_SCROLL, 0, 1);
  EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), 4);
  SendMessageA(lv, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), 30 - page);
  // Hit test on the first visible row
  RECT r{};
  r.left = LVIR_LABEL;
  SendMessageA(lv, LVM_GETITEMRECT, static_cast<WPARAM>(30 - page), reinterpret_cast<LPARAM>(&r));
  LVHITTESTINFO ht{{r.left + 5, (r.top + r.bottom) / 2}, 0, -1, 0};
  EXPECT_EQ(SendMessageA(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 30 - page);
  EXPECT_EQ(ht.flags, static_cast<UINT>(LVHT_ONITEMLABEL));
  ht.pt = POINT{200, (r.top + r.bottom) / 2};
  EXPECT_EQ(SendMessageA(lv, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 30 - page);
  EXPECT_EQ(ht.iSubItem, 2);
  DestroyWindow(p);
}

int CALLBACK ByParamDescending(LPARAM a, LPARAM b, LPARAM sort) {
  EXPECT_EQ(sort, 42);
  return a > b ? -1 : a < b ? 1 : 0;
}

TEST(ListView, SortingFindingAndDeleting) {
  HWND p = Parent();
  HWND sorted = Child(p, WC_LISTVIEW, LVS_REPORT | LVS_SORTASCENDING, 81, {0, 210, 200, 290});
  for (const char* t : {"delta", "Alpha", "charlie", "bravo"}) AddItem(sorted, 0, t, 0);
  std::vector<std::string> got;
  for (int k = 0; k < 4; ++k) got.push_back(Text(sorted, k, 0));
  EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  HWND lv = MakeList(p);
  for (int k = 0; k < 4; ++k) AddItem(lv, k, ("N" + std::to_string(k)).c_str(), k);
  ClickItem(lv, 1);
  EXPECT_TRUE(SendMessageA(lv, LVM_SORTITEMS, 42, reinterpret_cast<LPARAM>(ByParamDescending)));
  got.clear();
  for (int k = 0; k < 4; ++k) got.push_back(Text(lv, k, 0));
  EXPECT_EQ(got, (std::vector<std::string>{"N3", "N2", "N1", "N0"}));
  EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 2);  // the selection travels with its item
  // Finding by parameter and by text
  LVFINDINFOA f{};
  f.flags = LVFI_PARAM;
  f.lParam = 0;
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)), 3);
  f.flags = LVFI_STRING;
  f.psz = "n2";
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)), 1);
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, 1, reinterpret_cast<LPARAM>(&f)), -1);
  f.flags = LVFI_PARTIAL;
  f.psz = "N";
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, 0, reinterpret_cast<LPARAM>(&f)), 1);
  // Deletion tells the parent, item by item unless it asks to be spared.
  struct Case {
    LRESULT quiet;
    size_t deletes;
  };
  for (const Case& c : {Case{FALSE, 4}, Case{TRUE, 0}}) {
    if (ListView_GetItemCount(lv) == 0)
      for (int k = 0; k < 4; ++k) AddItem(lv, k, "x", k);
    g_notes.clear();
    g_answerCode = LVN_DELETEALLITEMS;
    g_answer = c.quiet;
    EXPECT_TRUE(SendMessageA(lv, LVM_DELETEALLITEMS, 0, 0));
    size_t deletes = 0;
    for (auto& n : g_notes) deletes += n.code == LVN_DELETEITEM;
    EXPECT_EQ(deletes, c.deletes);
    EXPECT_EQ(ListView_GetItemCount(lv), 0);
  }
  AddItem(lv, 0, "only", 9);
  g_notes.clear();
  EXPECT_TRUE(SendMessageA(lv, LVM_DELETEITEM, 0, 0));
  EXPECT_FALSE(SendMessageA(lv, LVM_DELETEITEM, 0, 0));
  EXPECT_EQ(g_notes, (std::vector<Note>{{80, LVN_DELETEITEM}}));
  DestroyWindow(p);
}

TEST(ListView, StateImagesCheckBoxesAndSelectionDrawn) {
  HWND p = Parent();
  HWND lv = MakeList(p);
  ListView_SetExtendedListViewStyle(lv, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  AddItem(lv, 0, "watched", 1);
  AddItem(lv, 1, "not watched", 2);
  EXPECT_EQ(SendMessageA(lv, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  // A click on the box checks it without selecting.
  RECT r{};
  r.left = LVIR_BOUNDS;
  SendMessageA(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  g_changes.clear();
  ClickClient(lv, 8, (r.top + r.bottom) / 2);
  EXPECT_EQ(SendMessageA(lv, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  ASSERT_FALSE(g_changes.empty());
  EXPECT_EQ(g_changes.back().newState & LVIS_STATEIMAGEMASK, static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(State(lv, 0), 0u);
  // The selected row is drawn in the highlight colour across the row.
  SetFocus(lv);
  ClickItem(lv, 1, 0, 100);
  UpdateWindow(p);
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(lv, &img));
  RECT r1{};
  r1.left = LVIR_BOUNDS;
  SendMessageA(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
  std::uint32_t hl = 0;
  {
    COLORREF c = GetSysColor(COLOR_HIGHLIGHT);
    hl = (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  }
  EXPECT_EQ(img.at(200, r1.top + 1), hl);
  RECT r0{};
  r0.left = LVIR_BOUNDS;
  SendMessageA(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
  EXPECT_NE(img.at(200, r0.top + 1), hl);
  DestroyWindow(p);
}

TEST(ListView, HeaderResizesAndReordersColumnsByDragging) {
  HWND p = Parent();
  HWND lv = MakeList(p);
  ListView_SetExtendedListViewStyle(lv, LVS_EX_HEADERDRAGDROP);
  AddItem(lv, 0, "K511 adapter", 1);
  SetSub(lv, 0, 1, "2");
  auto drag = [&](int x0, int x1) {
    POINT a{x0, 5}, b{x1, 5};
    ClientToScreen(lv, &a);
    ClientToScreen(lv, &b);
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, a);
    orb::ui::InjectMouse(orb::ui::MouseAction::Move, 0, b);
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, b);
    Pump();
  };
  // The right edge of "Name" (120 wide) dragged 30 pixels to the right.
  drag(120, 150);
  EXPECT_EQ(SendMessageA(lv, LVM_GETCOLUMNWIDTH, 0, 0), 150);
  EXPECT_TRUE(g_clickedItems.empty());  // resizing is no click
  // "Device ID" dragged onto "Name": it is shown first; the cells follow.
  drag(200, 40);
  LVCOLUMNA col{};
  col.mask = LVCF_ORDER;
  SendMessageA(lv, LVM_GETCOLUMNA, 2, reinterpret_cast<LPARAM>(&col));
  EXPECT_EQ(col.iOrder, 0);
  SendMessageA(lv, LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  EXPECT_EQ(col.iOrder, 1);
  RECT sub{};
  sub.top = 1;
  sub.left = LVIR_BOUNDS;
  SendMessageA(lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub));
  EXPECT_EQ(sub.left, 75 + 150);  // after "Device ID" and "Name"
  EXPECT_TRUE(g_clickedItems.empty());
  // A press and release on one column is a click on it.
  drag(100, 102);
  EXPECT_EQ(g_clickedItems, (std::vector<int>{100}));
  DestroyWindow(p);
}

}  // namespace
