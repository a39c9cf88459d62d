// The loop tester's main window and dialogs.
#include "echobench/window.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../res/resource.h"
#include "engine_internal.h"
#include "ui/commctrl.h"
#include "ui/commdlg.h"
#include "win32/console.h"
#include "win32/filetime.h"
#include "win32/sync.h"
#include "win32/sysinfo.h"
#include "win32/thread.h"

namespace {

constexpr char kClass[] = "ECHOBENCH";
constexpr char kTitle[] = "EchoBench V 6.24";
constexpr UINT WM_RETRY = WM_USER + 1;
constexpr UINT WM_ENGINE_LOG = WM_USER + 2;     // from the receive thread: a text to log
constexpr UINT WM_ENGINE_BUTTON = WM_USER + 3;  // from the receive thread: the Test button
constexpr UINT WM_ENGINE_PAINT = WM_USER + 4;   // from the receive thread: picture areas
constexpr int IDC_PORTS = 2001, IDC_NUMBER = 2002, IDC_TEST = 2003, IDC_EVENTS = 2004;
constexpr int kFrames = 61;
constexpr DWORD kFrameMs = 70;
constexpr size_t kLineLimit = 160;

struct Window {
  HWND main = nullptr, ports = nullptr, number = nullptr, test = nullptr, events = nullptr, tips = nullptr;
  RECT adapterRect{}, upper{}, centre{}, lower{}, area{}, resultBox{}, resultRect{};
  HBITMAP adapter = nullptr, centreBmp = nullptr, upperIdle = nullptr, lowerIdle = nullptr, upperSetup = nullptr;
  HBITMAP frames[kFrames] = {};
  HMENU menu = nullptr, testMenu = nullptr, helpMenu = nullptr;
  HFONT arial = nullptr, bold = nullptr;
  HPEN highlight = nullptr, shadow = nullptr;
  HBRUSH grey = nullptr;
  int32_t listShown = 0, unsaved = 1;
  char logFileName[128] = "";
  char resultText[80] = "";
  int lastFrame = -1;
  DWORD lastFrameTime = 0;
  std::string building;
  int base = 0, labelWidth = 0, right = 0;
  DWORD windowThread = 0;
};

Window g_w;
EchoBenchContext g_c;
std::string g_cmdLine;
HWND g_main = nullptr;

std::string Text(int id) {
  char buf[256] = "";
  LoadStringA(nullptr, static_cast<UINT>(id), buf, sizeof buf);
  return buf;
}

bool OnWindowThread() { return GetCurrentThreadId() == g_w.windowThread; }

int FrameKind(int f) { return f < 27 ? 1 : f < 34 ? 2 : 3; }
RECT FrameRect(int f) {
  int k = FrameKind(f);
  return k == 1 ? g_w.upper : k == 2 ? g_w.centre : g_w.lower;
}

void SetResultText(const char* text) {
  std::string t = text;
  std::string marker = Text(35).substr(0, 3);
  if (t.compare(0, 3, marker) == 0) {
    size_t colon = t.find(':');
    t = colon == std::string::npos || colon + 2 > t.size() ? std::string() : t.substr(colon + 2);
  }
  while (!t.empty() && t.back() == '\n') t.pop_back();
  std::snprintf(g_w.resultText, sizeof g_w.resultText, "%s", t.c_str());
  if (g_w.main) InvalidateRect(g_w.main, &g_w.resultBox, TRUE);
}

void LogOnWindow(int showAsResult, const char* text) {
  if (!g_w.events) {
    MessageBoxA(nullptr, text, nullptr, MB_ICONWARNING | MB_OK);
    return;
  }
  if (showAsResult != 2) {
    SYSTEMTIME st;
    GetSystemTime(&st);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d,%03d ", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    std::vector<std::string> done;
    AppendEventText(g_w.building, stamp, text, kLineLimit, &done);
    for (const std::string& line : done) {
      LRESULT at = SendMessageA(g_w.events, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
      SendMessageA(g_w.events, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
    }
  }
  if (showAsResult) SetResultText(text);
}

void UiLog(EchoBenchContext*, int showAsResult, const char* text) {
  if (OnWindowThread()) return LogOnWindow(showAsResult, text);
  // From the receive thread, which holds the engine's lock: posted, so that
  // it never waits for a window thread that waits for the lock.
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  if (!PostMessageA(g_w.main, WM_ENGINE_LOG, static_cast<WPARAM>(showAsResult), reinterpret_cast<LPARAM>(copy)))
    delete[] copy;
}

void ButtonOnWindow(int textId, BOOL enabled) {
  if (textId) SetWindowTextA(g_w.test, Text(textId).c_str());
  EnableWindow(g_w.test, enabled);
  EnableMenuItem(g_w.testMenu, 1001, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void UiButton(EchoBenchContext*, int textId, BOOL enabled) {
  if (OnWindowThread()) return ButtonOnWindow(textId, enabled);
  PostMessageA(g_w.main, WM_ENGINE_BUTTON, static_cast<WPARAM>(textId), enabled);
}

void RepaintOnWindow(int bits) {
  if (bits & PICT_ADAPTER) InvalidateRect(g_w.main, &g_w.adapterRect, FALSE);
  if (bits & PICT_UPPER) InvalidateRect(g_w.main, &g_w.upper, FALSE);
  if (bits & PICT_CENTRE) InvalidateRect(g_w.main, &g_w.centre, FALSE);
  if (bits & PICT_LOWER) InvalidateRect(g_w.main, &g_w.lower, FALSE);
}

void UiRepaint(EchoBenchContext*, int bits) {
  if (OnWindowThread()) return RepaintOnWindow(bits);
  PostMessageA(g_w.main, WM_ENGINE_PAINT, static_cast<WPARAM>(bits), 0);
}

void RefreshPortList(EchoBenchContext* c) {
  std::string title = kTitle;
  if (c->result != RESULT_NO_API) title += " - " + Text(160 + (c->currentAdapter & 7)) + " " + Text(168);
  SetWindowTextA(g_w.main, title.c_str());
  SendMessageA(g_w.ports, CB_RESETCONTENT, 0, 0);
  int a = c->currentAdapter & 7, lowest = -1, highest = -1, count = 0;
  for (int p = 0; p < kEchoPorts; ++p)
    if (c->portInfo[a][p].present) {
      if (lowest < 0) lowest = p;
      highest = p;
      ++count;
    }
  if (highest >= 0 && !c->portInfo[a][c->currentPort & 3].present) c->currentPort = highest;
  for (int p = 0; p < kEchoPorts; ++p) {
    if (!c->portInfo[a][p].present) continue;
    char item[64];
    std::snprintf(item, sizeof item, Text(7).c_str(), p);
    std::string s = item;
    if (count > 1 && p == lowest) s += Text(149);
    if (count > 1 && p == highest) s += Text(150);
    LRESULT at = SendMessageA(g_w.ports, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    SendMessageA(g_w.ports, CB_SETITEMDATA, static_cast<WPARAM>(at), p);
    if (p == c->currentPort) SendMessageA(g_w.ports, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
  RECT r;
  GetWindowRect(g_w.ports, &r);
  SetWindowPos(g_w.ports, nullptr, 0, 0, r.right - r.left, 24 + 16 * (count + 1), SWP_NOMOVE | SWP_NOZORDER);
  EnableWindow(g_w.ports, count > 1);
  RECT label = {10, 84, g_w.labelWidth, 104};
  InvalidateRect(g_w.main, &label, TRUE);
}

void AddSeparator(EchoBenchContext*) {
  if (SendMessageA(g_w.events, LB_GETCOUNT, 0, 0) <= 0) return;
  LRESULT at = SendMessageA(g_w.events, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::string(64, '-').c_str()));
  SendMessageA(g_w.events, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
}

int SelectedPort(EchoBenchContext*) {
  LRESULT sel = SendMessageA(g_w.ports, CB_GETCURSEL, 0, 0);
  if (sel < 0) return -1;
  return static_cast<int>(SendMessageA(g_w.ports, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
}

void TakeNumber(EchoBenchContext*, char* out, int room) {
  GetWindowTextA(g_w.number, out, room);
  if (SendMessageA(g_w.number, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(out)) < 0)
    SendMessageA(g_w.number, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(out));
}

void PostRetry(EchoBenchContext*) { PostMessageA(g_w.main, WM_RETRY, 0, 0); }

const EchoBenchUi kUi = {UiLog, UiButton, UiRepaint, RefreshPortList, AddSeparator, SelectedPort, TakeNumber, PostRetry};

std::vector<std::string> EventLines() {
  std::vector<std::string> lines;
  LRESULT n = SendMessageA(g_w.events, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char buf[kLineLimit + 8] = "";
    SendMessageA(g_w.events, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    lines.push_back(buf);
  }
  return lines;
}

void WriteLog() {
  if (WriteEventLog(g_w.logFileName, EventLines())) g_w.unsaved = 0;
}

void SaveAs() {
  std::string filter = Text(30);
  filter.push_back('\0');
  for (char& ch : filter)
    if (ch == '#') ch = '\0';
  std::string title = Text(31), ext = Text(32);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = g_w.main;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = g_w.logFileName;
  ofn.nMaxFile = sizeof g_w.logFileName;
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = ext.c_str();
  ofn.Flags = OFN_OVERWRITEPROMPT;
  if (GetSaveFileNameA(&ofn)) WriteLog();
}

void SetListShown(bool shown) {
  g_w.listShown = shown;
  ShowWindow(g_w.events, shown ? SW_SHOW : SW_HIDE);
  RECT r;
  GetWindowRect(g_w.main, &r);
  SetWindowPos(g_w.main, nullptr, 0, 0, r.right - r.left, g_w.base + (shown ? 378 : 247), SWP_NOMOVE | SWP_NOZORDER);
  CheckMenuItem(g_w.testMenu, 2, MF_BYPOSITION | (shown ? MF_CHECKED : MF_UNCHECKED));
}

void TestCommand() { EchoBenchTestCommand(&g_c); }

INT_PTR CALLBACK ParametersProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(d, IDC_ADAPTER);
      int highest = 0;
      for (int a = 0; a < kEchoAdapters; ++a)
        if (AdapterPresent(&g_c, a)) highest = a;
      for (int a = 0; a <= highest; ++a) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Text(160 + a).c_str()));
      SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(g_c.currentAdapter), 0);
      SetDlgItemInt(d, IDC_ITERATIONS, static_cast<UINT>(g_c.framesToSend), FALSE);
      CheckDlgButton(d, IDC_USE_SUBADDRESS, g_c.useSubAddress ? BST_CHECKED : BST_UNCHECKED);
      SetDlgItemTextA(d, IDC_SUBADDRESS, g_c.subAddress);
      ShowWindow(GetDlgItem(d, IDC_SUBADDRESS), g_c.useSubAddress ? SW_SHOW : SW_HIDE);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_USE_SUBADDRESS: {
          bool on = IsDlgButtonChecked(d, IDC_USE_SUBADDRESS) == BST_CHECKED;
          if (on) SetDlgItemTextA(d, IDC_SUBADDRESS, g_c.subAddress);
          ShowWindow(GetDlgItem(d, IDC_SUBADDRESS), on ? SW_SHOW : SW_HIDE);
          return TRUE;
        }
        case IDOK: {
          LRESULT sel = SendDlgItemMessageA(d, IDC_ADAPTER, CB_GETCURSEL, 0, 0);
          if (sel >= 0) g_c.currentAdapter = static_cast<int32_t>(sel);
          char text[20] = "";
          GetDlgItemTextA(d, IDC_ITERATIONS, text, 10);
          g_c.framesToSend = ParseIterations(text, g_c.framesToSend);
          g_c.useSubAddress = IsDlgButtonChecked(d, IDC_USE_SUBADDRESS) == BST_CHECKED;
          if (g_c.useSubAddress) {
            GetDlgItemTextA(d, IDC_SUBADDRESS, text, 18);
            int verdict = CheckSubAddressText(text);
            if (verdict == SUBADDR_REFUSED) {
              MessageBoxA(d, "A sub-address is made of digits from the second character. This one will be refused.",
                          "Typing the sub-address", MB_ICONWARNING | MB_OK);
            } else {
              if (verdict == SUBADDR_UNUSUAL)
                MessageBoxA(d, "A sub-address normally begins with a 'P'. This one will be yet accepted. ",
                            "Typing the sub-address", MB_ICONINFORMATION | MB_OK);
              std::snprintf(g_c.subAddress, sizeof g_c.subAddress, "%s", text);
            }
          }
          EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(d, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

std::string AboutReport() {
  RefreshAdapters(&g_c, 0);
  std::string r = Text(1) + "\t" + Text(170) + "\r\n";
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  char line[256];
  std::snprintf(line, sizeof line, Text(24).c_str(), static_cast<int>(v.dwMajorVersion), static_cast<int>(v.dwMinorVersion));
  std::string w = line;
  size_t at = w.find("Version");
  if (at != std::string::npos && at > 0 && w[at - 1] == ' ') w[at - 1] = '\t';
  r += w + "\r\n\r\n" + Text(132) + "\r\n";
  DWORD library = TesterGetVersion();
  GT4_HANDLE client = library ? GT4OpenClient(0x0200000F, 0, 0) : nullptr;
  GT4_STATUS_REC status{};
  if (client && GT4GetStatus(client, &status, sizeof status)) {
    std::snprintf(line, sizeof line, "Interface driver\tVersion %d.%d", static_cast<int>(status.Version >> 16),
                  static_cast<int>(status.Version & 0xFFFF));
  } else {
    std::snprintf(line, sizeof line, "Interface driver not found");
  }
  if (client) GT4CloseClient(client);
  r += Text(22) + line + "\r\n";
  if (library)
    std::snprintf(line, sizeof line, "Interface DLL\tVersion %d.%d", static_cast<int>(library >> 16), static_cast<int>(library & 0xFFFF));
  else
    std::snprintf(line, sizeof line, "Interface DLL not found");
  r += Text(22) + line + "\r\n\r\n";
  for (int a = 0; a < kEchoAdapters; ++a) {
    if (g_c.portCount[a] == 0) continue;
    char type[64], typeLine[96];
    PortText(1, g_c.portInfo[a][0].kind, type, sizeof type);
    std::snprintf(typeLine, sizeof typeLine, type, g_c.portCount[a]);
    r += std::string("ISDN Adapter: ") + typeLine + "\r\n";
    for (int p = 0; p < kEchoPorts; ++p) {
      const PortInfo& info = g_c.portInfo[a][p];
      if (!info.present) continue;
      char state[32], desc[64], port[32];
      PortText(4, info.status, state, sizeof state);
      PortText(5, info.line, desc, sizeof desc);
      std::snprintf(port, sizeof port, Text(7).c_str(), p);
      r += Text(22) + port + " [" + state + "]: ISDN " + desc + "\r\n";
    }
  }
  return r;
}

INT_PTR CALLBACK AboutProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextA(d, IDC_REPORT, AboutReport().c_str());
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_COPY) {
        SendDlgItemMessageA(d, IDC_REPORT, EM_SETSEL, 0, -1);
        SendDlgItemMessageA(d, IDC_REPORT, WM_COPY, 0, 0);
        return TRUE;
      }
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(d, LOWORD(wp));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void DrawBitmap(HDC dc, HBITMAP b, const RECT& r) {
  if (!b) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, b);
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

void Line(HDC dc, HPEN pen, int x1, int y1, int x2, int y2) {
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
}

void Sunken(HDC dc, const RECT& r) {
  Line(dc, g_w.shadow, r.left - 1, r.bottom, r.left - 1, r.top - 1);
  Line(dc, g_w.shadow, r.left - 1, r.top - 1, r.right + 1, r.top - 1);
  Line(dc, g_w.highlight, r.right, r.top, r.right, r.bottom);
  Line(dc, g_w.highlight, r.right, r.bottom, r.left - 1, r.bottom);
}

void MakePens() {
  if (g_w.highlight) DeleteObject(g_w.highlight);
  if (g_w.shadow) DeleteObject(g_w.shadow);
  g_w.highlight = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  COLORREF shadow = GetSysColor(COLOR_BTNFACE) == 0xC0C0C0 ? 0x808080 : GetSysColor(COLOR_BTNSHADOW);
  g_w.shadow = CreatePen(PS_SOLID, 1, shadow);
}

void Paint(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  SendMessageA(g_w.number, CB_SHOWDROPDOWN, FALSE, 0);
  RECT client;
  GetClientRect(h, &client);
  // Header.
  Line(dc, g_w.shadow, 0, 0, client.right, 0);
  Line(dc, g_w.highlight, 0, 1, client.right, 1);
  Line(dc, g_w.shadow, 0, 71, client.right, 71);
  Line(dc, g_w.highlight, 0, 72, client.right, 72);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, g_w.arial);
  std::string header = Text(114) + Text(115) + Text(116) + Text(117);
  RECT hr = {10, 7, client.right, 73};
  DrawTextA(dc, header.c_str(), -1, &hr, DT_WORDBREAK);
  SelectObject(dc, g_w.bold);
  SetTextColor(dc, g_c.portCount[g_c.currentAdapter & 7] < 2 ? GetSysColor(COLOR_BTNSHADOW) : GetSysColor(COLOR_BTNTEXT));
  TextOutA(dc, 9, 87, Text(151).c_str(), static_cast<int>(Text(151).size()));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  TextOutA(dc, 9, 115, Text(2).c_str(), static_cast<int>(Text(2).size()));
  TextOutA(dc, 10, g_w.resultBox.top - 17, Text(20).c_str(), static_cast<int>(Text(20).size()));
  Sunken(dc, g_w.resultBox);
  Sunken(dc, g_w.area);
  SelectObject(dc, g_w.arial);
  DrawTextA(dc, g_w.resultText, -1, &g_w.resultRect, DT_SINGLELINE | DT_VCENTER);
  // Picture.
  FillRect(dc, &g_w.area, g_w.grey);
  int s = g_c.state[0];
  if ((s == CH_CONNECTED || s == CH_FRAME_SENT) && g_c.animating) {
    int f = static_cast<int>(((GetTickCount() - g_c.animationStart) / kFrameMs) % kFrames);
    int kind = FrameKind(f);
    DrawBitmap(dc, kind == 1 ? g_w.frames[f] : g_w.upperIdle, g_w.upper);
    DrawBitmap(dc, kind == 2 ? g_w.frames[f] : g_w.centreBmp, g_w.centre);
    DrawBitmap(dc, kind == 3 ? g_w.frames[f] : g_w.lowerIdle, g_w.lower);
    g_w.lastFrame = f;
    g_w.lastFrameTime = GetTickCount();
  } else if (s == CH_CONNECTED || s == CH_FRAME_SENT) {
    DrawBitmap(dc, g_w.upperIdle, g_w.upper);
    DrawBitmap(dc, g_w.centreBmp, g_w.centre);
    DrawBitmap(dc, g_w.lowerIdle, g_w.lower);
  } else if (s >= CH_OPENING && s <= CH_TRAFFIC_ON) {
    DrawBitmap(dc, g_w.centreBmp, g_w.centre);
    DrawBitmap(dc, g_w.upperSetup, g_w.upper);
  }
  DrawBitmap(dc, g_w.adapter, g_w.adapterRect);
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

void AnimationTick() {
  if (!g_c.animating || GetTickCount() - g_w.lastFrameTime <= kFrameMs) return;
  int f = static_cast<int>(((GetTickCount() - g_c.animationStart) / kFrameMs) % kFrames);
  if (f == g_w.lastFrame) return;
  RECT now = FrameRect(f), before = g_w.lastFrame >= 0 ? FrameRect(g_w.lastFrame) : now;
  InvalidateRect(g_w.main, &now, FALSE);
  InvalidateRect(g_w.main, &before, FALSE);
}

SIZE BitmapSize(HBITMAP b) {
  BITMAP bm{};
  GetObjectA(b, sizeof bm, &bm);
  return SIZE{bm.bmWidth, bm.bmHeight};
}

void Layout() {
  SIZE a = BitmapSize(g_w.adapter), c = BitmapSize(g_w.centreBmp), up = BitmapSize(g_w.upperSetup),
       lo = BitmapSize(g_w.lowerIdle);
  RECT& area = g_w.area;
  int left = (area.left + area.right) / 2 - 47;
  int top = area.top + (area.bottom - area.top - a.cy) / 2;
  g_w.adapterRect = {left, top, left + a.cx, top + a.cy};
  int cTop = (g_w.adapterRect.top + g_w.adapterRect.bottom - c.cy) / 2;
  int upLeft = (g_w.adapterRect.left + g_w.adapterRect.right) / 2 - 2;
  g_w.upper = {upLeft, cTop - 1 - up.cy, upLeft + up.cx, cTop - 1};
  g_w.centre = {g_w.upper.right - c.cx / 2, cTop, g_w.upper.right - c.cx / 2 + c.cx, cTop + c.cy};
  g_w.lower = {g_w.upper.right - lo.cx, g_w.centre.bottom + 1, g_w.upper.right, g_w.centre.bottom + 1 + lo.cy};
}

void AddTip(HWND owner, int textId, HWND control, RECT r) {
  std::string text = Text(textId);
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = owner;
  ti.lpszText = const_cast<char*>(text.c_str());
  if (control) {
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.uId = reinterpret_cast<UINT_PTR>(control);
  } else {
    ti.uFlags = TTF_SUBCLASS;
    ti.uId = static_cast<UINT_PTR>(textId) << 4 | static_cast<UINT_PTR>(r.top & 0xF);
    ti.rect = r;
  }
  SendMessageA(g_w.tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

HWND Control(const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id, DWORD ex = 0) {
  return CreateWindowExA(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, g_w.main,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

void Create(HWND h) {
  g_w.main = h;
  g_w.windowThread = GetCurrentThreadId();
  g_w.testMenu = CreatePopupMenu();
  AppendMenuA(g_w.testMenu, MF_STRING | MF_GRAYED, 1001, "Test");
  AppendMenuA(g_w.testMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(g_w.testMenu, MF_STRING, 1002, "Display event list");
  AppendMenuA(g_w.testMenu, MF_STRING, 1004, "Parameters...");
  AppendMenuA(g_w.testMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(g_w.testMenu, MF_STRING, 1005, "Save");
  AppendMenuA(g_w.testMenu, MF_STRING, 1006, "Save as...");
  AppendMenuA(g_w.testMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(g_w.testMenu, MF_STRING, 1007, "Exit");
  g_w.helpMenu = CreatePopupMenu();
  AppendMenuA(g_w.helpMenu, MF_STRING, 1008, "Index...");
  AppendMenuA(g_w.helpMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(g_w.helpMenu, MF_STRING, 1010, "About EchoBench...");
  g_w.menu = CreateMenu();
  AppendMenuA(g_w.menu, MF_POPUP, reinterpret_cast<UINT_PTR>(g_w.testMenu), Text(5).c_str());
  AppendMenuA(g_w.menu, MF_POPUP, reinterpret_cast<UINT_PTR>(g_w.helpMenu), Text(12).c_str());
  SetMenu(h, g_w.menu);
  g_w.arial = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
  g_w.bold = CreateFontA(-8, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  MakePens();
  g_w.base = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) - 38;
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, g_w.bold);
  SIZE label{};
  std::string local = Text(2);
  GetTextExtentPoint32A(dc, local.c_str(), static_cast<int>(local.size()), &label);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  g_w.labelWidth = label.cx + 16;
  g_w.right = g_w.labelWidth + g_w.labelWidth * 120 / 97;
  int clientWidth = g_w.right + 135;
  if (clientWidth + 16 != 368) SetWindowPos(h, nullptr, 0, 0, clientWidth + 16, g_w.base + 247, SWP_NOMOVE | SWP_NOZORDER);
  g_w.tips = CreateWindowExA(0, TOOLTIPS_CLASS, nullptr, TTS_ALWAYSTIP, 0, 0, 0, 0, h, nullptr, nullptr, nullptr);
  SendMessageA(g_w.tips, TTM_ACTIVATE, TRUE, 0);
  g_w.resultBox = {10, 174, g_w.right - 1, 196};
  g_w.resultRect = {15, 179, g_w.right - 6, 195};
  g_w.area = {g_w.right + 10, 83, clientWidth - 1, 196};
  g_w.adapter = LoadBitmapA(nullptr, MAKEINTRESOURCEA(TesterGetVersion() ? IDB_ADAPTER : IDB_NO_ADAPTER));
  g_w.centreBmp = LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_CENTRE));
  g_w.upperIdle = LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_UPPER_IDLE));
  g_w.lowerIdle = LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_LOWER_IDLE));
  g_w.upperSetup = LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_UPPER_SETUP));
  for (int f = 0; f < kFrames; ++f) {
    int id = f < 27 ? IDB_UPPER_FIRST + f : f < 34 ? IDB_CENTRE_FIRST + (f - 27) : IDB_LOWER_FIRST + (60 - f);
    g_w.frames[f] = LoadBitmapA(nullptr, MAKEINTRESOURCEA(id));
  }
  Layout();
  SetTimer(h, 1, 40, nullptr);
  g_w.ports = Control("combobox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, g_w.labelWidth, 84,
                      g_w.right - g_w.labelWidth, 120, IDC_PORTS);
  g_w.number = Control("combobox", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, g_w.labelWidth, 112,
                       g_w.right - g_w.labelWidth, 120, IDC_NUMBER);
  g_w.test = Control("button", Text(3).c_str(), BS_DEFPUSHBUTTON | WS_TABSTOP, g_w.right - 80, 142, 80, 22, IDC_TEST);
  g_w.events = Control("listbox", "", WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 9, 209, clientWidth - 8, 120,
                       IDC_EVENTS, WS_EX_CLIENTEDGE);
  AddTip(h, 143, nullptr, g_w.resultBox);
  AddTip(h, 144, nullptr, g_w.area);
  AddTip(h, 148, nullptr, RECT{10, 84, g_w.right, 104});
  AddTip(h, 148, g_w.ports, {});
  AddTip(h, 141, nullptr, RECT{10, 112, g_w.right, 132});
  AddTip(h, 141, g_w.number, {});
  AddTip(h, 142, g_w.test, {});
  AddTip(h, 145, g_w.events, {});
  g_w.listShown = 0;
  g_w.unsaved = 1;
  g_w.logFileName[0] = '\0';
  EchoBenchParseCmdLine(&g_c, g_cmdLine.c_str());
  std::vector<std::string> history;
  std::string lastTyped;
  int32_t showLog = 0;
  LoadTesterSettings(&g_c, &history, &lastTyped, &showLog);
  for (const std::string& n : history) SendMessageA(g_w.number, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  SetWindowTextA(g_w.number, lastTyped.c_str());
  SetListShown(showLog != 0);
  for (HWND c : {g_w.ports, g_w.number, g_w.test}) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(g_w.bold), TRUE);
  SendMessageA(g_w.events, WM_SETFONT, reinterpret_cast<WPARAM>(g_w.arial), TRUE);
  EnableWindow(g_w.test, FALSE);
  if (RefreshAdapters(&g_c, 1) == -1) {
    LogOnWindow(1, "Driver not loaded!\n");
    RefreshPortList(&g_c);
  }
}

void Destroy(HWND h) {
  KillTimer(h, 1);
  if (TesterGetVersion() != 0 && g_c.client && WaitForSingleObject(g_c.lock, 1000) == WAIT_OBJECT_0) {
    for (int ch = 0; ch < 2; ++ch)
      if (g_c.userOpen[ch]) SendCloseUser(&g_c, ch);
    CloseTesterClient(g_c.client);
    g_c.client = nullptr;
    ReleaseMutex(g_c.lock);
  }
  std::vector<std::string> history;
  LRESULT n = SendMessageA(g_w.number, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n && i < 10; ++i) {
    char buf[64] = "";
    SendMessageA(g_w.number, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    history.push_back(buf);
  }
  char typed[30] = "";
  GetWindowTextA(g_w.number, typed, sizeof typed);
  SaveTesterSettings(&g_c, history, SelectedPort(&g_c), typed, g_w.listShown);
  EchoBenchFree(&g_c);
  for (HBITMAP b : {g_w.adapter, g_w.centreBmp, g_w.upperIdle, g_w.lowerIdle, g_w.upperSetup})
    if (b) DeleteObject(b);
  for (HBITMAP b : g_w.frames)
    if (b) DeleteObject(b);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(g_w.highlight), static_cast<HGDIOBJ>(g_w.shadow),
                    static_cast<HGDIOBJ>(g_w.arial), static_cast<HGDIOBJ>(g_w.bold)})
    if (o) DeleteObject(o);
  g_main = nullptr;
  PostQuitMessage(0);
}

// The help file's context of a control or menu item; 0 for the index.
DWORD HelpContext(const HELPINFO* info) {
  HWND item = static_cast<HWND>(info->hItemHandle);
  if (item == g_w.number || (item && IsChild(g_w.number, item))) return 2;
  if (item == g_w.ports || (item && IsChild(g_w.ports, item))) return 6;
  if (item == g_w.events) return 1;
  if (item == g_w.test) return 5;
  switch (info->iCtrlId) {
    case 1002: return 3;
    case 1004: case 1006: return 4;
    case 1008: return 6;
    case 1011: return 7;
    default: return 0;
  }
}

void EnableTest() {
  bool typed = GetWindowTextLengthA(g_w.number) > 0;
  EnableWindow(g_w.test, typed);
  EnableMenuItem(g_w.testMenu, 1001, MF_BYCOMMAND | (typed ? MF_ENABLED : MF_GRAYED));
}

LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      Create(h);
      break;
    case WM_DESTROY:
      Destroy(h);
      return 0;
    case WM_SETFOCUS:
      SetFocus(g_w.number);
      break;
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_SYSCOLORCHANGE:
      MakePens();
      break;
    case WM_HELP: {
      DWORD context = HelpContext(reinterpret_cast<const HELPINFO*>(lp));
      if (context)
        WinHelpA(h, "ECHOBENCH.HLP", HELP_CONTEXTPOPUP, context);
      else
        WinHelpA(h, "ECHOBENCH.HLP", HELP_INDEX, 0);
      break;
    }
    case WM_NCHITTEST:
      if (g_w.number) EnableTest();
      break;
    case WM_COMMAND:
      EnableTest();
      switch (LOWORD(wp)) {
        case IDC_TEST:
          if (HIWORD(wp) == BN_CLICKED) PostMessageA(h, WM_COMMAND, 1001, 0);
          break;
        case 1001: TestCommand(); break;
        case 1002: SetListShown(!g_w.listShown); break;
        case 1004:
          DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_PARAMETERS), h, ParametersProc, 0);
          RefreshPortList(&g_c);
          break;
        case 1005:
          if (g_w.unsaved == 1) {
            if (g_w.logFileName[0]) WriteLog();
            else SaveAs();
          }
          break;
        case 1006: SaveAs(); break;
        case 1007: PostMessageA(h, WM_CLOSE, 0, 0); break;
        case 1008: WinHelpA(h, "ECHOBENCH.HLP", HELP_INDEX, 0); break;
        case 1010: DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ABOUT), h, AboutProc, 0); break;
        default: break;
      }
      break;
    case WM_TIMER:
      EchoBenchEngine(&g_c, nullptr, ENGINE_TICK);
      AnimationTick();
      break;
    case WM_RETRY:
      g_c.retryMode = 2;
      EchoBenchEngine(&g_c, nullptr, ENGINE_START);
      break;
    case WM_ENGINE_LOG: {
      char* text = reinterpret_cast<char*>(lp);
      LogOnWindow(static_cast<int>(wp), text);
      delete[] text;
      return 0;
    }
    case WM_ENGINE_BUTTON:
      ButtonOnWindow(static_cast<int>(wp), static_cast<BOOL>(lp));
      return 0;
    case WM_ENGINE_PAINT:
      RepaintOnWindow(static_cast<int>(wp));
      return 0;
    default:
      break;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

}  // namespace

HWND EchoBenchWindow() { return g_main; }
EchoBenchContext* EchoBenchContextOf() { return &g_c; }

int EchoBenchMain(const char* cmdLine, int show) {
  g_cmdLine = cmdLine ? cmdLine : "";
  const char* p = g_cmdLine.c_str();
  if (*p == '"') {
    const char* close = std::strchr(p + 1, '"');
    p = close ? close + 1 : p + std::strlen(p);
  } else {
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  if (p[0] == '/' && (p[1] == 'U' || p[1] == 'u')) {
    RemoveTesterSettings();
    return 0;
  }
  EchoBenchInit(&g_c, &kUi);
  g_w = Window{};
  g_w.grey = CreateSolidBrush(0xC0C0C0);
  InitCommonControls();
  WNDCLASSA wc{};
  wc.lpfnWndProc = WndProc;
  wc.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(139));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, kClass, kTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 30, 15, 368, 300, nullptr,
                           nullptr, nullptr, nullptr);
  if (!h) {
    DeleteObject(g_w.grey);
    return 0;
  }
  g_main = h;
  ShowWindow(h, show);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_CHAR) {
      if (m.wParam == '\t') {
        if (g_w.listShown && GetFocus() != g_w.events) {
          SetFocus(g_w.events);
          continue;
        }
        if (!g_w.listShown || GetFocus() == g_w.events) {
          HWND f = GetFocus();
          if (f != g_w.number && !IsChild(g_w.number, f)) {
            SetFocus(g_w.number);
            continue;
          }
        }
      } else if (m.wParam == '\r') {
        TestCommand();
        continue;
      } else if (m.wParam >= 32 && (m.wParam < '0' || m.wParam > '9')) {
        Beep(440, 62);
        continue;
      }
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  DeleteObject(g_w.grey);
  return static_cast<int>(m.wParam);
}
