// Internal state of the window system, shared by its source files.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bytes/text_case.h"
#include "ui/windows.h"
#include "ui/input.h"

namespace orb::ui {

// One lock guards windows, classes, menus and GDI objects. It is never held
// while a window procedure runs or while a thread waits for messages.
std::recursive_mutex& Mx();
using Lock = std::unique_lock<std::recursive_mutex>;

DWORD CurrentThreadId();

// Sent to a top-level window: its thread brings all its windows up to date.
constexpr UINT kUpdateNowMessage = 0x7FFE;
// WM_NULL with this wParam: a mouse press asks to activate the window's top
// level (lParam: hit-test code, button message), after WM_MOUSEACTIVATE.
constexpr WPARAM kMouseActivateRequest = 0x4F4D;
// WM_NULL with this wParam: the display asks the window to take the
// rectangle given to it from outside (MoveFromOutside).
constexpr WPARAM kOutsideMoveRequest = 0x4F4F;
// WM_NULL with this wParam: the display saw the X keyboard go to another
// client (lParam 0: the active window loses the activation) or come to the
// window (lParam 1: it becomes active); see FollowOutsideFocus.
constexpr WPARAM kOutsideFocusRequest = 0x4F46;
using orb::bytes::Lower;
std::string ResName(LPCSTR name);  // "#12" for integer ids, else lower-case text

// ---------------------------------------------------------------- GDI objects
enum class GdiKind { Pen = 1, Brush = 2, Font = 6, Bitmap = 7, Region = 8 };

struct GdiObject {
  explicit GdiObject(GdiKind k) : kind(k) {}
  virtual ~GdiObject() = default;
  GdiKind kind;
  bool stock = false;
  int selectedIn = 0;  // number of DCs it is selected into
};

struct PenObj : GdiObject {
  PenObj() : GdiObject(GdiKind::Pen) {}
  UINT style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct BitmapObj;
struct BrushObj : GdiObject {
  BrushObj() : GdiObject(GdiKind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  std::shared_ptr<BitmapObj> pattern;
  int sysColor = -1;  // brushes of GetSysColorBrush follow the colour table
};

struct FontObj : GdiObject {
  FontObj() : GdiObject(GdiKind::Font) {}
  LOGFONTA lf{};
  bool fixed = false;
  int scale = 1;
  bool bold = false;
};

struct BitmapObj : GdiObject {
  BitmapObj() : GdiObject(GdiKind::Bitmap) {}
  int width = 0, height = 0;
  bool mono = false;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB per pixel; mono: 0 or 0xFFFFFF
  std::uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
};

struct RegionObj : GdiObject {
  RegionObj() : GdiObject(GdiKind::Region) {}
  RECT r{};
};

HGDIOBJ InsertGdi(std::shared_ptr<GdiObject> obj);
std::shared_ptr<GdiObject> FindGdi(HGDIOBJ h);
template <class T>
std::shared_ptr<T> FindGdiAs(HGDIOBJ h, GdiKind k) {
  auto o = FindGdi(h);
  if (!o || o->kind != k) return nullptr;
  return std::static_pointer_cast<T>(o);
}
std::shared_ptr<BitmapObj> NewBitmap(int w, int h, bool mono);

// Device contexts
struct DcState {
  HGDIOBJ pen, brush, font, bitmap;
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT align = 0;
  int rop2 = R2_COPYPEN;
  int mapMode = MM_TEXT;
  POINT vpOrg{0, 0};
  POINT winOrg{0, 0};
  POINT cur{0, 0};
  POINT brushOrg{0, 0};
  RECT userClip{};
  bool hasUserClip = false;
};

struct DcObj {
  HWND hwnd = nullptr;             // window DCs
  bool memory = false;
  bool ownDc = false;              // CS_OWNDC: ReleaseDC keeps it
  bool whole = false;              // window DC: the frame included
  std::shared_ptr<BitmapObj> surface;  // window: the top-level surface; memory: the selected bitmap
  POINT origin{0, 0};              // device offset of logical 0,0 inside the surface
  RECT bounds{};                   // area of the surface this DC may touch
  DcState s;
  std::vector<DcState> saved;
};
std::shared_ptr<DcObj> FindDc(HDC h);
HDC NewWindowDc(HWND hwnd, bool whole, bool own);
void FreeDc(HDC h);

// Device coordinates and clipped pixel access.
POINT ToDev(const DcObj& dc, int x, int y);
RECT DevClip(const DcObj& dc);
void PutPixel(DcObj& dc, int x, int y, COLORREF c);  // device coordinates, clipped, R2 ignored
COLORREF ToSurfaceColor(const DcObj& dc, COLORREF c);
// Colours: surface pixels are 0x00RRGGBB, COLORREF is 0x00BBGGRR.
inline COLORREF PixelToColor(std::uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }
inline std::uint32_t ColorToPixel(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
HBRUSH ResolveBrushHandle(HBRUSH b);  // (HBRUSH)(COLOR_x + 1) to the system colour brush

// Fonts
std::shared_ptr<FontObj> ResolveFont(HGDIOBJ h);
void ResolveFontMetrics(FontObj& f);
int CharAdvance(const FontObj& f, unsigned char c);
int FontHeight(const FontObj& f);
int FontAscent(const FontObj& f);
void DrawGlyphs(DcObj& dc, const FontObj& f, int x, int y, const char* text, int len, COLORREF color,
                const RECT* clip);
int TextWidth(const FontObj& f, const char* text, int len);
HFONT DefaultGuiFont();
HFONT SystemFont();

// Pixel helpers used by controls and the frame drawing.
void FillSolid(HDC hdc, const RECT& r, COLORREF c);
COLORREF SysColor(int index);

// ---------------------------------------------------------------- windows
struct WndClass {
  std::string key;  // lower-case name
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0, wndExtra = 0;
  HINSTANCE inst = nullptr;
  HICON icon = nullptr, iconSm = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menuName;
  LPCSTR menuId = nullptr;
  bool system = false;
  // Its windows are borderless pop-ups whatever style they are made with
  // (tooltips).
  bool popupOnly = false;
  std::vector<unsigned char> extra;
};

struct ControlData {
  virtual ~ControlData() = default;
};
// Every control keeps its font in the same place.
struct FontHolder : ControlData {
  HFONT font = nullptr;
};
HBRUSH ControlColors(HWND h, HDC dc, UINT ctlColorMsg);
void SendDrawItem(HWND h, UINT type, UINT item, UINT action, UINT state, HDC dc, RECT r, ULONG_PTR data);

struct ScrollState {
  int min = 0, max = 100, page = 0, pos = 0, trackPos = 0;
  bool disabled = false;
};

struct DialogData;

struct Window {
  HWND h = nullptr;
  WndClass* cls = nullptr;
  WNDPROC proc = nullptr;
  std::string text;
  DWORD style = 0, exStyle = 0;
  RECT rect{};    // window rectangle in the parent's client coordinates (screen for top level)
  RECT client{};  // client rectangle relative to the window's top-left corner
  HWND parent = nullptr;  // null for top-level windows
  HWND owner = nullptr;
  HWND popupOf = nullptr;  // a control's own popup (a combo box's list): that control destroys it
  std::vector<HWND> children;  // z-order, topmost first
  UINT_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE inst = nullptr;
  DWORD thread = 0;
  std::vector<unsigned char> extra;
  HMENU menu = nullptr;
  HMENU sysMenu = nullptr;
  bool destroying = false;
  bool destroyed = false;
  bool redraw = true;
  bool hasUpdate = false;
  bool erase = false;
  RECT update{};  // in client coordinates
  bool minimized = false, maximized = false;
  RECT restore{};
  std::map<std::string, HANDLE> props;
  std::unique_ptr<ControlData> ctl;
  std::unique_ptr<DialogData> dlg;
  std::shared_ptr<BitmapObj> surface;  // top-level windows only
  HDC ownDc = nullptr;
  ScrollState scroll[2];
  HICON icon = nullptr, iconSm = nullptr;
  DWORD helpId = 0;
  bool created = false;  // WM_CREATE done
  bool ncDirtyFlag = false;  // the frame needs drawing
  RECT outside{};               // the rectangle last given from outside,
  bool outsidePending = false;  // not yet taken by the window's thread
};

using WindowPtr = std::shared_ptr<Window>;
WindowPtr W(HWND h);               // live window or null (takes the lock)
WindowPtr WAny(HWND h);            // also one being destroyed
std::vector<WindowPtr> AllWindows();
std::vector<HWND> TopLevelWindows();  // front first
WindowPtr Root(const WindowPtr& w);
std::vector<HWND>& TopList();  // the top-level windows, front first (under the lock)
void KeepOwnedAbove();         // restores owned windows above their owners after a change of order
inline HWND DesktopHandle() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10004)); }
WndClass* FindClass(LPCSTR name);  // by name or atom, under the lock
RECT Intersect(const RECT& a, const RECT& b);
POINT ClientOriginInRoot(const WindowPtr& w);  // where the client area starts in the root surface
POINT ClientOriginOnScreen(const WindowPtr& w);
RECT ClientBoundsInRoot(const WindowPtr& w);   // visible client area clipped by ancestors
RECT WindowBoundsInRoot(const WindowPtr& w);
bool IsVisibleChain(const WindowPtr& w);
void RecalcClient(const WindowPtr& w);
// The place of the next top-level window made at the default place, of
// this size: the machine's cascade (cascade.cpp).
POINT NextCascadePlace(SIZE size);
// A top-level window moved or sized from outside (by a window manager, or
// another program through the display): its thread takes the rectangle as
// for a drag of its frame, with WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE and a
// repaint. Called on any thread; the last rectangle given wins.
void MoveFromOutside(HWND hwnd, const RECT& r);
void TakeOutsideMove(HWND hwnd);  // on the window's thread
// The tracking sizes of a window, as WM_GETMINMAXINFO leaves them.
MINMAXINFO TrackLimits(HWND hwnd);
// Parts of the frame of a window, in window coordinates.
struct NcLayout {
  int frame = 0;     // outer frame ring
  RECT caption{};    // empty without caption
  RECT icon{};       // the caption's small icon, empty without one
  RECT menu{};       // empty without menu bar
  RECT edge{};       // rectangle inside which the client edge ring lies
  int edgeWidth = 0;
  RECT vscroll{}, hscroll{};
  RECT client{};
};
NcLayout ComputeNc(const WindowPtr& w, int width, int height);
// The small icon a window's caption shows (the one opening its system
// menu), null for none.
HICON CaptionIcon(const WindowPtr& w);
// Two presses of a button this close in time (ms) are a double click.
constexpr std::uint64_t kDoubleClickMs = 500;
void PaintScrollBar(HDC hdc, const RECT& r, bool vertical, const ScrollState& s, bool enabled);
int ScrollHitTest(const RECT& r, bool vertical, const ScrollState& s, POINT p);  // SB_* code, SB_THUMBTRACK for the thumb, -1 outside
void TrackScroll(HWND notify, HWND bar, bool vertical, int code, const RECT& r, ScrollState* s, POINT start, bool control);
void DrawNonClient(HWND hwnd);
LRESULT Call(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);  // runs the procedure on this thread
void InvalidateTree(const WindowPtr& w, const RECT* clientRect, bool erase, bool children);
int FrameThickness(DWORD style, DWORD exStyle);
int CaptionHeight(DWORD style, DWORD exStyle);
void NotifyParent(HWND hwnd, WORD code);  // WM_COMMAND to the parent with the control id
HFONT ControlFont(HWND hwnd);
void SetControlFont(HWND hwnd, HFONT font);

// Focus, activation and capture (one desktop)
struct InputState {
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND foreground = nullptr;
  HWND capture = nullptr;
  BYTE keys[256] = {};
  POINT cursor{0, 0};
  HCURSOR shownCursor = nullptr;  // SetCursor's: the shape the pointer takes
  int beeps = 0;
  int helpCalls = 0;
  HelpRequest lastHelp;
};
InputState& Input();
// On the window's thread, for kOutsideFocusRequest: the window loses the
// activation (WM_NCACTIVATE, WM_ACTIVATE with WA_INACTIVE, WM_KILLFOCUS to
// its focus), or becomes active as SetActiveWindow makes it (a window
// behind its modal dialog hands it to the dialog); only while X still says
// so.
void FollowOutsideFocus(HWND hwnd, bool in);
// The activation given by a click: as SetActiveWindow, with WA_CLICKACTIVE.
void ActivateByClick(HWND hwnd);

// ---------------------------------------------------------------- queues
struct ThreadQueue;
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  LRESULT result = 0;
  bool done = false;
  bool notify = false;  // no reply wanted
  std::shared_ptr<ThreadQueue> sender;
};
struct TimerEntry {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  std::uint64_t due;
  bool inRound = false;  // taken with another timer that came due (see PeekInternal)
};
// The keys' states (GetKeyState's bytes).
using KeyStates = std::array<BYTE, 256>;
// A posted message; an input message carries the keys' states as they were
// when it was made.
struct QueuedMsg : MSG {
  QueuedMsg(const MSG& m) : MSG(m) {}  // NOLINT: every posted message is one
  std::shared_ptr<const KeyStates> keys;
};
struct ThreadQueue {
  DWORD tid = 0;
  bool alive = true;
  std::deque<QueuedMsg> posted;
  // The keys' states as the input message the thread took last found them:
  // what GetKeyState says on the thread (none before it takes any input).
  std::shared_ptr<const KeyStates> inputKeys;
  std::uint64_t postCount = 0;  // messages ever posted; a waiter compares it to what it looked at
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<TimerEntry> timers;
  bool quit = false;
  int quitCode = 0;
  int inSendDepth = 0;
  MSG last{};
  std::condition_variable cv;
  std::vector<std::pair<HHOOK, HOOKPROC>> hooks;
  bool paintHint = false;
  bool waiting = false;  // blocked in GetMessage or WaitMessage
  // A message other than a timer's handled since the thread last found its
  // queue empty (read and written by the thread itself): once the queue is
  // empty the display is told that what windows show may have changed.
  bool handled = false;
  // Alt or F10 (the key) taken from the queue pressed with no other key or
  // button since: its release selects the menu bar (the thread's own).
  WPARAM menuKeyAlone = 0;
  // The program is asked to end between two messages (ui/session.h): set
  // for every queue when it is asked, until the thread has looked; and the
  // thread rests, taking no other message, until the program ends.
  bool endAsked = false;
  bool resting = false;
};
std::mutex& QMx();
std::shared_ptr<ThreadQueue> MyQueue();
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid);
void WakeQueue(DWORD tid);
void PostInput(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);  // input from the display or the driver
void DropWindowMessages(HWND hwnd);  // on destruction: pending sends answered 0, posts and timers dropped
bool ServeSentMessages();            // serves this thread's incoming sends; true when one was served
// Windows were destroyed: a program asked to end looks again at which
// threads own windows (ui/session.h).
void WindowsGone();

// Modal loops (dialogs, message boxes, menus) count here so that tools and
// tests can see that a loop runs.
void EnterModal(HWND hwnd);
// Registered messages across the processes of the machine.
void StartBroadcastListener();
void BroadcastToOtherProcesses(UINT msg, WPARAM wp, LPARAM lp);
std::string RegisteredMessageName(UINT msg);
void LeaveModal(HWND hwnd);

// A press, a key or a close for a disabled top-level window (an owner
// behind its modal dialog): its popup in front is brought forward, with a
// beep if asked.
void RefuseDisabledWindow(HWND top, bool beep);

// The X11 display (nothing happens while none runs). ScreenChanged: what a
// window shows, where it is or which is active changed; the display brings
// X up to date (it sleeps until told). DisplayRestack: the display stacks
// the X windows and gives the keyboard to the active one again, even where
// nothing changed on this side (a window manager may have changed them).
void ScreenChanged();
void DisplayRestack();
// True while this thread paints a window for a WM_PAINT taken from its
// queue: what it draws reaches the display once the queue is handled, with
// the rest of the round (see QueueEmptied), not paint by paint.
bool InQueuedPaint();
// The top-level window that X last said holds the keyboard (null: another
// client); false while no display runs. X11FocusFollowed: the window's
// thread has done what FollowOutsideFocus asked.
bool X11KeyboardHolder(HWND* holder);
void X11FocusFollowed();
// The name of the display that runs ("" when none does). The property of a
// top-level X window that names the window it shows (a CARDINAL, its
// handle), beside _NET_WM_PID naming its process.
std::string X11DisplayName();
inline constexpr const char* kShownWindowProperty = "_ORB_WINDOW";
struct ScreenChangedOnExit {
  ~ScreenChangedOnExit() { ScreenChanged(); }
};

// The CLIPBOARD selection of the X11 display (nothing happens while no
// display runs): text offered to the other X clients, and the text that
// another X client holds there.
void X11OfferClipboardText(const std::string& text);
bool X11ForeignClipboardText(std::string* out);

// ---------------------------------------------------------------- menus
void DestroyMenuTree(HMENU m);
int MenuBarHeight(const WindowPtr& w);
void PaintMenuBar(HDC hdc, HMENU menu, const RECT& r);
bool MenuBarClick(HWND hwnd, POINT screenPt);
// The menu bar from the keyboard (WM_SYSCOMMAND SC_KEYMENU; ch: the
// mnemonic typed with Alt, 0 for Alt or F10 alone).
void TrackMenuBarByKeyboard(HWND hwnd, int ch);
// The screen rectangle of the item at a position of a window's menu bar.
bool MenuBarItemRect(HWND hwnd, int position, RECT* screenRect);
// A window's own copy of the system menu, as its style has it: a tool
// window's Move, Size and Close; the whole menu with a sizing border or a
// minimize or maximize box; else Move and Close (a dialog's).
HMENU MakeSystemMenu(DWORD style, DWORD exStyle);
// How the system menu is opened.
enum class SystemMenuFrom {
  Keyboard,  // Alt+Space: its first item selected
  Icon,      // a press on the caption's icon: a second press there soon after closes the window
  Pointer,   // a right click on the caption
};
// Opens a window's system menu at a screen point (its items enabled as the
// window's state allows, then WM_INITMENU and WM_INITMENUPOPUP); the item
// chosen is posted to the window as WM_SYSCOMMAND (with the pointer's place
// when chosen with the mouse).
void TrackSystemMenu(HWND hwnd, POINT at, SystemMenuFrom from);
// The menu an open popup window (class "#32768") shows, or null; the
// rectangle of its item at a position in the popup's client area.
HMENU MenuOfPopup(HWND popup);
bool PopupItemRect(HWND popup, int position, RECT* rect);

// ---------------------------------------------------------------- dialogs
struct DialogData {
  DLGPROC proc = nullptr;
  LONG_PTR msgResult = 0;
  LONG_PTR user = 0;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  HFONT font = nullptr;
  bool ownFont = false;
  int baseX = 6, baseY = 13;
  int defId = IDOK;
  HWND lastFocus = nullptr;
  // Keys the dialog reads before its controls are navigated (a property
  // sheet's Ctrl+Tab): true when it took the message.
  bool (*keys)(HWND dialog, const MSG& msg) = nullptr;
};
bool IsDialog(const WindowPtr& w);
void RegisterControlClasses();
LRESULT DialogWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR RunModalLoop(HWND dialog);

// Resources
const DLGTEMPLATE_ORB* FindDialogTemplate(HINSTANCE inst, LPCSTR name);
void DrawIconImage(HDC hdc, int x, int y, HICON icon, int cx, int cy);
// The IDC_ number of a system cursor of LoadCursor (IDC_WAIT and the like);
// 0 for any other handle.
WORD SystemCursorOf(HCURSOR cursor);

}  // namespace orb::ui
