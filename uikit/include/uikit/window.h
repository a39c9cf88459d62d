// The kit's window objects: every window of the windowed programs is a
// UiWindow (or derived) object that keeps its own copy of the window's title,
// styles, position and size, finds itself from the window handle and gets
// the common messages as calls of its virtual operations. Child controls are
// objects attached to dialog items by id, or created by their parent from a
// rectangle in dialog units.
#pragma once

#include "ui/commctrl.h"
#include "ui/windows.h"

// Kit flags of a window object.
#define UIF_ATTACHED 0x1u       // the object has taken the window over
#define UIF_OWNFONT 0x2u        // the object deletes its font
#define UIF_PARENTFONT 0x4u     // the child takes its parent's font
#define UIF_DIALOGUNITS 0x8u    // the rectangle is in dialog units
#define UIF_CREATECHILD 0x10u   // the parent creates the window in its OnCreate
#define UIF_MAINWINDOW 0x20u    // WM_QUIT is posted when the window is destroyed
#define UIF_NOCHILDREN 0x10000u // OnCreate creates no children (dialogs)
#define UIF_MODAL 0x20000u      // a modal dialog loop is running

struct UiPoint {
  int x, y;
};
struct UiSize {
  int cx, cy;
};
// A rectangle, normalised when built or copied (left <= right, top <= bottom).
struct UiRect {
  int left, top, right, bottom;
  UiRect() : left(0), top(0), right(0), bottom(0) {}
  UiRect(int l, int t, int r, int b);
  UiRect(const RECT& r) : UiRect(r.left, r.top, r.right, r.bottom) {}
  UiRect(const UiRect& r) : UiRect(r.left, r.top, r.right, r.bottom) {}
  UiRect& operator=(const UiRect& r);
  // Grows by another: its left and top are subtracted, its right and bottom added.
  void Inflate(const UiRect& by);
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Lets only one edge of a window be dragged.
struct SizingRule {
  DWORD pending;     // a resize is under way
  DWORD message;     // sent to the parent after a resize (wParam window, lParam rule)
  DWORD edge;        // the allowed edge, a WMSZ_ code
  DWORD minimumLeft;
  DWORD minimumWidth;
};

struct MoveAnimation {
  DWORD active;
  DWORD signX, signY;  // 1, 0 or -1 as DWORDs
  DWORD timerId;
  DWORD targetWidth, targetHeight;
  DWORD step;
  DWORD endMessage;  // sent to the window when the animation ends (0: none)
};

class UiWindow {
 public:
  UiWindow(HWND parent, const char* title, HINSTANCE instance);
  // 0: destroys the window, deletes the child objects, the title, the
  // sizing rule, the animation and an owned font.
  virtual ~UiWindow();
  // 1: dialogs ask it before closing with OK.
  virtual int Validate();
  // 2: nonzero makes the window answer WM_CONTEXTMENU with 0.
  virtual int OnContextMenu(HWND window, UINT position, WORD y);
  // 3: creates the window.
  virtual int Create(HWND parent);
  // 4: the window class.
  virtual const char* ClassName();
  // 5: the icon the application base registers the main class with.
  virtual WORD IconId();
  // 6: the message loop offers every message to the main window first.
  virtual int PreTranslate(MSG* msg);
  virtual int OnMeasureItem(MEASUREITEMSTRUCT* item);  // 7
  virtual int OnDrawItem(DRAWITEMSTRUCT* item);        // 8
  virtual int OnDeleteItem(DELETEITEMSTRUCT* item);    // 9
  // 10: nonzero makes the window answer WM_HELP with TRUE.
  virtual int OnHelp(HELPINFO* info);
  // 11: the previous window procedure, else DefWindowProc.
  virtual LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp);
  virtual LRESULT OnSysCommand(UINT command, int x, int y);            // 12
  virtual LRESULT OnCommand(UINT id, HWND control, WORD notification);  // 13 (id: the whole wParam)
  virtual LRESULT SetRedraw(BOOL redraw);                                // 14
  // 15: once the window is attached: sets the title, creates the children.
  virtual void OnCreate();
  // 16: posts WM_QUIT for the main window.
  virtual void OnDestroy();

  UiWindow(const UiWindow&) = delete;
  UiWindow& operator=(const UiWindow&) = delete;

  UiWindow* AddChild(UiWindow* child);
  int SetFont(HFONT font, BOOL owned);
  int UpdateBaseUnits();
  int SetTitle(const char* format, ...);
  int SetTitleId(UINT id, ...);
  int SetText(const char* format, ...);
  int SetTextId(UINT id, ...);
  int SetItemText(int item, const char* format, ...);
  int SetItemTextId(int item, UINT id, ...);
  void AddSysMenuItem(UINT textId, UINT command);
  void AddSysMenuSeparator();
  DWORD GetStyle();
  void SetStyle(DWORD bits);
  void ClearStyle(DWORD bits);
  DWORD GetExStyle();
  void SetExStyle(DWORD bits);
  void ClearExStyle(DWORD bits);
  int ScreenToClient(int* x, int* y);
  int ClientToScreen(int* x, int* y);
  int SetSizingRule(const SizingRule* rule);
  void ClearSizingRule();
  int StartMoveAnimation(int targetWidth, int targetHeight, UINT endMessage, UINT timerId, int step, UINT periodMs);
  void Attach();
  // Takes over an existing window (a dialog item).
  void AttachTo(HWND hwnd) {
    hwnd_ = hwnd;
    Attach();
  }
  int HasWindow() const { return hwnd_ != nullptr; }

  // The object of a kit window (null for any other window).
  static UiWindow* FromHandle(HWND hwnd);
  // The procedure of every kit window class.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // The owner-draw reflection, then the window's object; without one,
  // DefWindowProc (fallback TRUE) or FALSE for a dialog.
  static LRESULT Route(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, BOOL fallback);

  HWND Handle() const { return hwnd_; }
  HWND Parent() const { return parent_; }
  HINSTANCE Instance() const { return instance_; }
  const char* Title() const { return title_; }
  HFONT Font() const { return font_; }
  DWORD KitFlags() const { return kitFlags_; }
  void SetKitFlags(DWORD bits) { kitFlags_ |= bits; }
  void ClearKitFlags(DWORD bits) { kitFlags_ &= ~bits; }
  WORD BaseUnitX() const { return baseX_; }
  WORD BaseUnitY() const { return baseY_; }
  UiRect Bounds() const { return UiRect(x_, y_, x_ + width_, y_ + height_); }
  void SetBounds(int x, int y, int width, int height) {
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
  }
  DWORD ControlId() const { return controlId_; }
  const SizingRule* Sizing() const { return sizing_; }
  const MoveAnimation* Animation() const { return animation_; }

 protected:
  struct ChildNode {
    UiWindow* child;
    ChildNode* next;
  };

  void ReadPlacement();
  LRESULT Dispatch(UINT msg, WPARAM wp, LPARAM lp);

  char* title_ = nullptr;
  WNDPROC previous_ = nullptr;
  SizingRule* sizing_ = nullptr;
  MoveAnimation* animation_ = nullptr;
  WORD baseX_ = 4, baseY_ = 8;
  HWND parent_ = nullptr;
  HINSTANCE instance_ = nullptr;
  DWORD kitFlags_ = 0;
  HFONT font_ = nullptr;
  ChildNode* childHead_ = nullptr;
  ChildNode* childTail_ = nullptr;
  HWND hwnd_ = nullptr;
  DWORD exStyle_ = 0;
  DWORD style_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  DWORD controlId_ = 0;
  DWORD reserved_ = 0;
};

// A control attached to the dialog item of its id, or created by its parent.
class UiControl : public UiWindow {
 public:
  UiControl(HWND parent, UINT id, HINSTANCE instance);
};

class UiStatic : public UiControl {
 public:
  UiStatic(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "static"; }
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // Paints the control's bitmap with magenta (0xFF00FF) transparent.
  void SetImageFlag(BOOL on) { image_ = on ? 1 : 0; }

 protected:
  DWORD image_ = 0;
};

class UiAnimation : public UiControl {
 public:
  UiAnimation(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "SysAnimate32"; }
};

class UiButton : public UiControl {
 public:
  UiButton(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "button"; }
};

class UiToolTip : public UiControl {
 public:
  UiToolTip(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "tooltips_class32"; }
  // text: a text id (below 0x10000) or a string, or LPSTR_TEXTCALLBACK.
  LRESULT AddTool(UiWindow* tool, const char* text, UINT flags);
};

class UiListView : public UiControl {
 public:
  using ItemProc = int (*)(UiListView* list, int item, void* user);
  UiListView(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "SysListView32"; }
  int ForEachItem(ItemProc proc, void* user, WORD flags);
  int FindItem(ItemProc proc, void* user, WORD flags);
  int SetRangeSelected(int from, int to, BOOL select);
  int FocusItem(int item, BOOL partial);
  int SelectItem(int item);
  int IsSelected(int item);
  int GetSelected();
  static int DefaultItemProc(UiListView* list, int item, void* user);
};
