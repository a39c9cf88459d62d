// The tree view: items under parents, walks, expansion and selection by the
// program, the mouse and the keys with their notifications, state images,
// bold labels, hit testing and label editing.
#include <cstring>

#include "cc_fixture.h"
#include "win32/clock.h"

namespace {

using namespace cctest;

struct TvNote {
  UINT code;
  UINT action;
  HTREEITEM item;  // itemNew (itemOld for deletions)
  bool operator==(const TvNote& o) const { return code == o.code && action == o.action && item == o.item; }
};
std::ostream& operator<<(std::ostream& os, const TvNote& n) {
  return os << "{" << static_cast<int>(n.code) << " action " << n.action << " " << n.item << "}";
}
std::vector<TvNote> g_tv;
std::string g_newLabel;
bool g_labelSeen = false;

void RecordTree(NMHDR* n) {
  auto* nm = reinterpret_cast<NMTREEVIEWA*>(n);
  switch (n->code) {
    case TVN_SELCHANGINGA:
    case TVN_SELCHANGEDA:
    case TVN_ITEMEXPANDINGA:
    case TVN_ITEMEXPANDEDA: g_tv.push_back({n->code, nm->action, nm->itemNew.hItem}); break;
    case TVN_DELETEITEMA: g_tv.push_back({n->code, 0, nm->itemOld.hItem}); break;
    case TVN_BEGINLABELEDITA:
    case TVN_ENDLABELEDITA: {
      auto* di = reinterpret_cast<NMTVDISPINFOA*>(n);
      g_tv.push_back({n->code, 0, di->item.hItem});
      if (n->code == TVN_ENDLABELEDITA) {
        g_labelSeen = di->item.pszText != nullptr;
        g_newLabel = di->item.pszText ? di->item.pszText : "";
      }
      break;
    }
    case NM_CLICK:
    case NM_DBLCLK:
    case NM_RCLICK: g_tv.push_back({n->code, 0, nullptr}); break;
    default: break;
  }
}

HTREEITEM Add(HWND tv, HTREEITEM parent, const char* text, LPARAM param, UINT state = 0,
              HTREEITEM after = TVI_LAST) {
  TVINSERTSTRUCTA ins{};
  ins.hParent = parent;
  ins.hInsertAfter = after;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
  ins.item.pszText = const_cast<char*>(text);
  ins.item.lParam = param;
  ins.item.iImage = 0;
  ins.item.iSelectedImage = 1;
  ins.item.state = state;
  ins.item.stateMask = state;
  return reinterpret_cast<HTREEITEM>(SendMessageA(tv, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
}

std::string Label(HWND tv, HTREEITEM item, int max = 64) {
  std::vector<char> buf(static_cast<size_t>(max) + 4, 'X');
  TVITEMA it{};
  it.mask = TVIF_TEXT | TVIF_HANDLE;
  it.hItem = item;
  it.pszText = buf.data();
  it.cchTextMax = max;
  if (!SendMessageA(tv, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return "<fail>";
  return buf.data();
}

// The object tree of a board: adapter, lines, channels.
struct Board {
  HWND tv;
  HTREEITEM adapter, line1, line2, ch1, ch2;
};

Board MakeBoard(HWND p, DWORD extra = 0) {
  Board b{};
  b.tv = Child(p, WC_TREEVIEW, WS_VSCROLL | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | extra, 90,
               {0, 0, 250, 200});
  b.adapter = Add(b.tv, TVI_ROOT, "K511 adapter", 1, TVIS_BOLD);
  b.line2 = Add(b.tv, b.adapter, "Line 2", 3);
  b.line1 = Add(b.tv, b.adapter, "Line 1", 2, INDEXTOSTATEIMAGEMASK(2), TVI_FIRST);
  b.ch1 = Add(b.tv, b.line1, "Channel 1", 4);
  b.ch2 = Add(b.tv, b.line1, "Channel 2", 5);
  g_tv.clear();
  g_notifyHook = RecordTree;
  return b;
}

HTREEITEM Next(HWND tv, HTREEITEM item, UINT code) { return TreeView_GetNextItem(tv, item, code); }

void ClickItem(HWND tv, HTREEITEM item, UINT part = TVHT_ONITEMLABEL, bool dbl = false, int button = 0) {
  RECT r{};
  std::memcpy(&r, &item, sizeof item);
  ASSERT_TRUE(SendMessageA(tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
  int x = r.left + 4;
  if (part == TVHT_ONITEMBUTTON) {
    // The button sits in the middle of the indent before the item's images.
    TVHITTESTINFO ht{};
    for (int px = 0; px < r.left; ++px) {
      ht.pt = POINT{px, (r.top + r.bottom) / 2};
      SendMessageA(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
      if (ht.flags == TVHT_ONITEMBUTTON) {
        x = px + 3;
        break;
      }
    }
  }
  POINT c{x, (r.top + r.bottom) / 2};
  ClientToScreen(tv, &c);
  for (int k = 0; k < (dbl ? 2 : 1); ++k) {
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, button, c);
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, button, c);
  }
  Pump();
}

RECT LabelRect(HWND tv, HTREEITEM item) {
  RECT r{};
  std::memcpy(&r, &item, sizeof item);
  SendMessageA(tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  return r;
}

// Labels wider than the tree: a horizontal scroll bar whose right arrow
// brings the end of the widest label into view, and none once every label
// shown fits again (TVS_NOHSCROLL: never). Items that no longer fit in
// height bring the vertical bar, also to a tree made while they fitted.
TEST(TreeView, ScrollBarsComeWhenTheItemsDoNotFit) {
  HWND p = Parent();
  for (DWORD extra : {DWORD{0}, DWORD{WS_VSCROLL}, DWORD{TVS_NOHSCROLL}}) {
    SCOPED_TRACE(testing::Message() << "style " << extra);
    HWND tv = Child(p, WC_TREEVIEW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | extra, 91, {0, 0, 110, 150});
    HTREEITEM root = Add(tv, TVI_ROOT, "Adapter", 1, TVIS_BOLD);
    HTREEITEM line = Add(tv, root, "E1", 2);
    TreeView_Expand(tv, root, TVE_EXPAND);
    EXPECT_FALSE(GetWindowLongA(tv, GWL_STYLE) & WS_HSCROLL) << "the labels fit";
    // The label grows past the edge.
    TVITEMA it{};
    it.mask = TVIF_HANDLE | TVIF_TEXT;
    it.hItem = line;
    it.pszText = const_cast<char*>("E1 channelised #0");
    ASSERT_TRUE(SendMessageA(tv, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    RECT cr;
    GetClientRect(tv, &cr);
    const bool sideways = !(extra & TVS_NOHSCROLL);
    EXPECT_FALSE(GetWindowLongA(tv, GWL_STYLE) & WS_VSCROLL) << "two items fit in height";
    ASSERT_EQ((GetWindowLongA(tv, GWL_STYLE) & WS_HSCROLL) != 0, sideways);
    ASSERT_GT(LabelRect(tv, line).right, cr.right) << "the label goes past the tree's right edge";
    if (sideways) {
      // The bar's right arrow, as often as it takes.
      RECT wr;
      GetWindowRect(tv, &wr);
      POINT arrow{wr.right - 8, wr.bottom - 8};
      for (int click = 0; click < 50 && LabelRect(tv, line).right > cr.right; ++click) {
        orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, arrow);
        orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, arrow);
        Pump();
      }
      EXPECT_LE(LabelRect(tv, line).right, cr.right) << "the whole label in view";
      EXPECT_LT(LabelRect(tv, root).left, LabelRect(tv, line).left) << "the tree scrolled as a whole";
      // The wide label collapsed away: no bar, nothing scrolled.
      TreeView_Expand(tv, root, TVE_COLLAPSE);
      EXPECT_FALSE(GetWindowLongA(tv, GWL_STYLE) & WS_HSCROLL);
      EXPECT_GE(LabelRect(tv, root).left, 0);
      TreeView_Expand(tv, root, TVE_EXPAND);
    }
    // Many items: the vertical bar.
    for (int i = 0; i < 20; ++i) Add(tv, root, "B", 3);
    EXPECT_TRUE(GetWindowLongA(tv, GWL_STYLE) & WS_VSCROLL);
    DestroyWindow(tv);
  }
  DestroyWindow(p);
}

TEST(TreeView, ItemsWalksAndItemData) {
  HWND p = Parent();
  Board b = MakeBoard(p);
  ASSERT_TRUE(b.adapter);
  EXPECT_EQ(SendMessageA(b.tv, TVM_GETCOUNT, 0, 0), 5);
  struct Walk {
    HTREEITEM from;
    UINT code;
    HTREEITEM want;
  };
  for (const Walk& w : {Walk{nullptr, TVGN_ROOT, b.adapter}, Walk{b.adapter, TVGN_CHILD, b.line1},
                        Walk{b.line1, TVGN_NEXT, b.line2}, Walk{b.line2, TVGN_NEXT, nullptr},
                        Walk{b.line2, TVGN_PREVIOUS, b.line1}, Walk{b.ch2, TVGN_PARENT, b.line1},
                        Walk{b.adapter, TVGN_PARENT, nullptr}, Walk{b.adapter, TVGN_NEXTVISIBLE, nullptr}})
    EXPECT_EQ(Next(b.tv, w.from, w.code), w.want) << w.code;
  // Texts, cut to the caller's buffer; a bad handle fails.
  EXPECT_EQ(Label(b.tv, b.ch2), "Channel 2");
  EXPECT_EQ(Label(b.tv, b.ch2, 5), "Chan");
  EXPECT_EQ(Label(b.tv, nullptr), "<fail>");
  TVITEMA it{};
  it.mask = TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN | TVIF_HANDLE;
  it.hItem = b.line1;
  it.stateMask = TVIS_STATEIMAGEMASK | TVIS_BOLD;
  ASSERT_TRUE(SendMessageA(b.tv, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(it.lParam, 2);
  EXPECT_EQ(it.state, static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(it.cChildren, 1);
  EXPECT_EQ(SendMessageA(b.tv, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b.adapter), TVIS_BOLD), TVIS_BOLD);
  // Set: a new watch state, the text
  it.mask = TVIF_STATE | TVIF_TEXT | TVIF_HANDLE;
  it.state = INDEXTOSTATEIMAGEMASK(4);
  it.stateMask = TVIS_STATEIMAGEMASK;
  it.pszText = const_cast<char*>("Line 1 (partly)");
  EXPECT_TRUE(SendMessageA(b.tv, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(Label(b.tv, b.line1), "Line 1 (partly)");
  EXPECT_EQ(SendMessageA(b.tv, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b.line1), TVIS_STATEIMAGEMASK),
            INDEXTOSTATEIMAGEMASK(4));
  // Sorting the lines by text puts "Line 1" after "Line 0".
  HTREEITEM line0 = Add(b.tv, b.adapter, "Line 0", 9);
  EXPECT_TRUE(SendMessageA(b.tv, TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(b.adapter)));
  EXPECT_EQ(Next(b.tv, b.adapter, TVGN_CHILD), line0);
  // Deletion tells the parent for each item, children first.
  g_tv.clear();
  EXPECT_TRUE(SendMessageA(b.tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b.line1)));
  EXPECT_EQ(g_tv, (std::vector<TvNote>{{TVN_DELETEITEMA, 0, b.ch2}, {TVN_DELETEITEMA, 0, b.ch1},
                                       {TVN_DELETEITEMA, 0, b.line1}}));
  EXPECT_EQ(SendMessageA(b.tv, TVM_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(Label(b.tv, b.ch1), "<fail>");
  EXPECT_FALSE(SendMessageA(b.tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b.line1)));
  DestroyWindow(p);
}

TEST(TreeView, ExpandAndSelectByProgramMouseAndKeys) {
  HWND p = Parent();
  Board b = MakeBoard(p);
  // The program's first expansion notifies; later ones do not.
  EXPECT_TRUE(TreeView_Expand(b.tv, b.adapter, TVE_EXPAND));
  EXPECT_EQ(g_tv, (std::vector<TvNote>{{TVN_ITEMEXPANDINGA, TVE_EXPAND, b.adapter},
                                       {TVN_ITEMEXPANDEDA, TVE_EXPAND, b.adapter}}));
  g_tv.clear();
  TreeView_Expand(b.tv, b.adapter, TVE_COLLAPSE);
  TreeView_Expand(b.tv, b.adapter, TVE_EXPAND);
  EXPECT_TRUE(g_tv.empty());
  EXPECT_FALSE(TreeView_Expand(b.tv, b.ch1, TVE_EXPAND));  // nothing under it
  EXPECT_EQ(Next(b.tv, b.adapter, TVGN_NEXTVISIBLE), b.line1);
  // Selection by the program
  EXPECT_TRUE(TreeView_SelectItem(b.tv, b.line2));
  EXPECT_EQ(g_tv, (std::vector<TvNote>{{TVN_SELCHANGINGA, TVC_UNKNOWN, b.line2},
                                       {TVN_SELCHANGEDA, TVC_UNKNOWN, b.line2}}));
  EXPECT_EQ(TreeView_GetSelection(b.tv), b.line2);
  // By the mouse: NM_CLICK first, then the change.
  g_tv.clear();
  ClickItem(b.tv, b.line1);
  EXPECT_EQ(g_tv, (std::vector<TvNote>{{NM_CLICK, 0, nullptr}, {TVN_SELCHANGINGA, TVC_BYMOUSE, b.line1},
                                       {TVN_SELCHANGEDA, TVC_BYMOUSE, b.line1}}));
  // The parent may refuse a change.
  g_tv.clear();
  g_answerCode = TVN_SELCHANGINGA;
  g_answer = TRUE;
  ClickItem(b.tv, b.line2);
  EXPECT_EQ(TreeView_GetSelection(b.tv), b.line1);
  g_answer = FALSE;
  // The user's expansions always notify, and may be refused too.
  g_tv.clear();
  ClickItem(b.tv, b.line1, TVHT_ONITEMBUTTON);
  EXPECT_EQ(g_tv, (std::vector<TvNote>{{TVN_ITEMEXPANDINGA, TVE_EXPAND, b.line1},
                                       {TVN_ITEMEXPANDEDA, TVE_EXPAND, b.line1}}));
  EXPECT_EQ(SendMessageA(b.tv, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b.line1), TVIS_EXPANDED), TVIS_EXPANDED);
  g_answerCode = TVN_ITEMEXPANDINGA;
  g_answer = TRUE;
  ClickItem(b.tv, b.line1, TVHT_ONITEMBUTTON);
  EXPECT_EQ(SendMessageA(b.tv, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b.line1), TVIS_EXPANDED), TVIS_EXPANDED);
  g_answer = FALSE;
  // Keys walk the visible items and open and close them.
  struct Case {
    UINT vk;
    HTREEITEM sel;
    bool line1Open;
  };
  const Case keys[] = {
      {VK_DOWN, b.ch1, true},    {VK_DOWN, b.ch2, true},  {VK_LEFT, b.line1, true},  // to the parent
      {VK_LEFT, b.line1, false},                                                      // closes it
      {VK_RIGHT, b.line1, true}, {VK_RIGHT, b.ch1, true}, {VK_HOME, b.adapter, true}, {VK_END, b.line2, true},
  };
  for (const Case& k : keys) {
    PressKey(b.tv, k.vk);
    EXPECT_EQ(TreeView_GetSelection(b.tv), k.sel) << k.vk;
    EXPECT_EQ(SendMessageA(b.tv, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b.line1), TVIS_EXPANDED) != 0, k.line1Open)
        << k.vk;
  }
  // Collapsing the parent of the selection selects the parent.
  TreeView_SelectItem(b.tv, b.ch2);
  TreeView_Expand(b.tv, b.line1, TVE_COLLAPSE);
  EXPECT_EQ(TreeView_GetSelection(b.tv), b.line1);
  // Double click toggles; right click only tells.
  g_tv.clear();
  ClickItem(b.tv, b.line1, TVHT_ONITEMLABEL, true);
  EXPECT_EQ(SendMessageA(b.tv, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b.line1), TVIS_EXPANDED), TVIS_EXPANDED);
  ClickItem(b.tv, b.ch1, TVHT_ONITEMLABEL, false, 1);
  EXPECT_EQ(TreeView_GetSelection(b.tv), b.line1);
  std::vector<UINT> clicks;
  for (auto& n : g_tv)
    if (n.code == NM_CLICK || n.code == NM_DBLCLK || n.code == NM_RCLICK) clicks.push_back(n.code);
  EXPECT_EQ(clicks, (std::vector<UINT>{NM_CLICK, NM_DBLCLK, NM_RCLICK}));
  DestroyWindow(p);
}

TEST(TreeView, HitTestStateImagesAndBoldDrawn) {
  HWND p = Parent();
  Board b = MakeBoard(p);
  HIMAGELIST state = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 5, 0);
  HBITMAP strip = CreateBitmap(80, 16, 1, 32, nullptr);
  {
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, strip);
    RECT all{0, 0, 80, 16};
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(mem, &all, magenta);
    DeleteObject(magenta);
    RECT two{32 + 2, 2, 48 - 2, 14};  // image 2: a green box
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(mem, &two, green);
    DeleteObject(green);
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  ImageList_AddMasked(state, strip, RGB(255, 0, 255));
  DeleteObject(strip);
  TreeView_SetImageList(b.tv, state, TVSIL_STATE);
  TreeView_Expand(b.tv, b.adapter, TVE_EXPAND);
  RECT r{};
  std::memcpy(&r, &b.line1, sizeof b.line1);
  ASSERT_TRUE(SendMessageA(b.tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
  // Left of the label: the state image of the line (index 2 draws image 2).
  TVHITTESTINFO ht{};
  ht.pt = POINT{r.left - 8, (r.top + r.bottom) / 2};
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageA(b.tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht))), b.line1);
  EXPECT_EQ(ht.flags, static_cast<UINT>(TVHT_ONITEMSTATEICON));
  ht.pt = POINT{r.left + 2, (r.top + r.bottom) / 2};
  SendMessageA(b.tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
  EXPECT_EQ(ht.flags, static_cast<UINT>(TVHT_ONITEMLABEL));
  ht.pt = POINT{200, (r.top + r.bottom) / 2};
  SendMessageA(b.tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
  EXPECT_EQ(ht.flags, static_cast<UINT>(TVHT_ONITEMRIGHT));
  ht.pt = POINT{20, 190};
  EXPECT_EQ(SendMessageA(b.tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 0);
  EXPECT_EQ(ht.flags, static_cast<UINT>(TVHT_NOWHERE));
  // A click on the state icon tells the parent and selects nothing.
  g_tv.clear();
  POINT sc{r.left - 8, (r.top + r.bottom) / 2};
  ClickClient(b.tv, sc.x, sc.y);
  EXPECT_EQ(g_tv, (std::vector<TvNote>{{NM_CLICK, 0, nullptr}}));
  UpdateWindow(p);
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(b.tv, &img));
  EXPECT_EQ(img.at(r.left - 8, (r.top + r.bottom) / 2), 0x00FF00u);
  // The bold adapter label is wider than the same text drawn plain.
  RECT ra{};
  std::memcpy(&ra, &b.adapter, sizeof b.adapter);
  SendMessageA(b.tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&ra));
  HTREEITEM plain = Add(b.tv, TVI_ROOT, "K511 adapter", 7);
  RECT rp{};
  std::memcpy(&rp, &plain, sizeof plain);
  SendMessageA(b.tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rp));
  EXPECT_GT(ra.right - ra.left, rp.right - rp.left);
  DestroyWindow(p);
  ImageList_Destroy(state);
}

TEST(TreeView, LabelEditingAcceptedRefusedAndCancelled) {
  orb::clk::UseVirtual(1000);
  HWND p = Parent();
  Board b = MakeBoard(p, TVS_EDITLABELS);
  TreeView_Expand(b.tv, b.adapter, TVE_EXPAND);
  struct Case {
    const char* what;
    LRESULT accept;
    UINT key;
    std::string label;
    bool seen;
  };
  const Case cases[] = {
      {"accepted", TRUE, VK_RETURN, "Trunk", true},
      {"refused", FALSE, VK_RETURN, "Trunk", true},
      {"cancelled", TRUE, VK_ESCAPE, "Trunk", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND edit = reinterpret_cast<HWND>(SendMessageA(b.tv, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(b.line2)));
    ASSERT_TRUE(edit);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(b.tv, TVM_GETEDITCONTROL, 0, 0)), edit);
    EXPECT_EQ(GetFocus(), edit);
    SetWindowTextA(edit, c.accept && c.key == VK_RETURN ? "Trunk" : "Other");
    g_answerCode = TVN_ENDLABELEDITA;
    g_answer = c.accept;
    g_labelSeen = false;
    PressKey(edit, c.key);
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(g_labelSeen, c.seen);
    EXPECT_EQ(Label(b.tv, b.line2), c.label);
  }
  // The parent may forbid editing.
  g_answerCode = TVN_BEGINLABELEDITA;
  g_answer = TRUE;
  EXPECT_EQ(SendMessageA(b.tv, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(b.line1)), 0);
  g_answer = FALSE;
  g_answerCode = 0;
  // A click on the label of the selected item edits it after the double-click time.
  TreeView_SelectItem(b.tv, b.line1);
  g_tv.clear();
  ClickItem(b.tv, b.line1);
  EXPECT_FALSE(SendMessageA(b.tv, TVM_GETEDITCONTROL, 0, 0));
  orb::clk::Advance(500);
  Pump();
  HWND edit = reinterpret_cast<HWND>(SendMessageA(b.tv, TVM_GETEDITCONTROL, 0, 0));
  EXPECT_TRUE(edit);
  EXPECT_EQ(orb::ui::driver::Text(edit), "Line 1");
  EXPECT_TRUE(SendMessageA(b.tv, TVM_ENDEDITLABELNOW, TRUE, 0));
  DestroyWindow(p);
  orb::clk::UseReal();
}

}  // namespace
