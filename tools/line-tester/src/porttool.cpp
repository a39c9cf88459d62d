// The application shared by the line tester and the line status program.
#include "portprobe/porttool.h"

#include <cstdlib>
#include <cstring>

#include "monitor/resource.h"
#include "uikit/app.h"

bool IsT1E1Adapter(int type) {
  switch (type) {
    case 0x9010: case 0x9011: case 0x9012: case 0x9013:  // K510 primary rate
    case 0x9031: case 0x9033:                            // K511 primary rate
    case 0x9052: case 0x9053: case 0x9057:               // K410
      return true;
    default: return false;
  }
}

ObjectAddress PortVar(BYTE module, BYTE group, BYTE variable, WORD index) {
  return ObjectAddress(module, 3, group, 1, variable, static_cast<BYTE>(index + 1), 0, 0);
}
ObjectAddress FirstProbe(WORD index) { return ObjectAddress(36, 4, 3, static_cast<BYTE>(index + 1), 0, 0, 0, 0); }
ObjectAddress SecondProbe(WORD index) { return ObjectAddress(35, 4, 3, 2, 1, 2, static_cast<BYTE>(index + 1), 0); }

DWORD AnswerValue(const PrimitiveRecord& r) {
  DWORD v = 0;
  for (WORD i = 0; i < r.DataLength && i < 4; ++i) v = v << 8 | r.Data[i];
  return v;
}

ProbeRoute RouteAnswer(const PrimitiveRecord& r, WORD ports) {
  ProbeRoute route;
  bool refused = r.Code == (SVR_GET_VAR | ERR_BIT);
  if (r.Code != SVR_VAR_IS && !refused) return route;
  const BYTE* o = r.Object;
  if (o[1] == 4) {
    if (o[0] == 36 && o[2] == 3 && o[3] >= 1) {
      route.panel = static_cast<WORD>(o[3] - 1);
      if (!refused && AnswerValue(r) != 0) {
        route.action = ProbeRoute::kModule;
        route.module = 36;
      } else {
        route.action = ProbeRoute::kAskNext;
      }
      return route;
    }
    if (o[0] == 35 && o[2] == 3 && o[5] == 2 && o[6] >= 1) {
      route.action = ProbeRoute::kModule;
      route.panel = static_cast<WORD>(o[6] - 1);
      route.module = refused || AnswerValue(r) < 4 ? 16 : 35;
      return route;
    }
    route.action = ProbeRoute::kOtherShape;
    return route;
  }
  if (o[1] == 3 && (o[0] == 16 || o[0] == 35 || o[0] == 36) && o[5] >= 1 && o[5] - 1 < ports) {
    route.action = ProbeRoute::kPortVar;
    route.panel = static_cast<WORD>(o[5] - 1);
  }
  return route;
}

PortToolApp::PortToolApp(const char* product) : MonitorApp(0) {
  settings.Open("Corvane", product, static_cast<WORD>(g_monitorMajor), 0, nullptr);
}

void PortToolApp::ReadSettings() {
  if (!settings.Key().IsOpen()) return;
  DWORD index = settings.ReadDword("AdapterIndex", 8);
  if (!(appFlags & MAF_INDEX_FROM_COMMAND_LINE) && index < 8) {
    adapterIndex = static_cast<WORD>(index);
    appFlags |= MAF_INDEX_FROM_SETTINGS;
  }
}

PortToolApp::~PortToolApp() {
  if (settings.Key().IsOpen() && (appFlags & MAF_USER_OPENED)) settings.Key().WriteDword(Adapter(), "AdapterIndex");
}

WORD PortToolApp::PortCount() const { return adapterIndex < kUserSlots ? CardTable()[adapterIndex].Ports : 0; }

void PortToolApp::ProbeModules() {
  for (WORD p = 0; p < PortCount(); ++p) {
    ObjectAddress probe = FirstProbe(p);
    SendPrim(SVR_GET_VAR, &probe);
  }
}

int PortToolApp::OnPrim(PrimitiveRecord* r) {
  int result = MonitorApp::OnPrim(r);
  ProbeRoute route = RouteAnswer(*r, PortCount());
  switch (route.action) {
    case ProbeRoute::kKit: return result;
    case ProbeRoute::kOtherShape: return 0;
    case ProbeRoute::kAskNext: {
      ObjectAddress next = SecondProbe(route.panel);
      SendPrim(SVR_GET_VAR, &next);
      return 1;
    }
    case ProbeRoute::kModule: NotifyWindow(kNotifyModule, route.module, route.panel); return 1;
    case ProbeRoute::kPortVar:
      if (MainHandle()) NotifyWindow(kNotifyPortVar, reinterpret_cast<LPARAM>(r), route.panel);
      return 1;
  }
  return result;
}

BaseUnits FontBaseUnits(HFONT font) {
  BaseUnits u;
  if (font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (GetTextExtentPoint32A(dc, kLetters, 52, &size)) {
      u.cx = (size.cx / 26 + 1) / 2;
      u.cy = size.cy;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  if (u.cx <= 0 || u.cy <= 0) {
    LONG units = GetDialogBaseUnits();
    u.cx = LOWORD(units);
    u.cy = HIWORD(units);
  }
  return u;
}

RECT ToPixels(const BaseUnits& u, int x, int y, int width, int height) {
  RECT r;
  r.left = x * u.cx / 4;
  r.top = y * u.cy / 8;
  r.right = (x + width) * u.cx / 4;
  r.bottom = (y + height) * u.cy / 8;
  return r;
}

void FitFrame(HWND frame, int width, int height) {
  SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateChild(HWND parent, const char* cls, const char* text, DWORD style, DWORD exStyle, const RECT& r, UINT id,
                 HFONT font) {
  HWND h = CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                           GetModuleInstance(), nullptr);
  if (h && font) SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return h;
}

void ToolHelp(HWND owner, const char* fileFormat, DWORD context) {
  char* file = GetHelpFileName(fileFormat, "win95");
  if (!file) return;
  WinHelpA(owner, file, context ? HELP_CONTEXT : HELP_QUIT, context);
  std::free(file);
}

// ---- panels ------------------------------------------------------------------------------

HWND PortPanelBase::Item(int n) const { return parent ? GetDlgItem(parent, static_cast<int>(ItemId(n))) : nullptr; }

POINT PortPanelBase::CreateGroupBox(HWND frame, HFONT font, const BaseUnits& units, int pitch, int width, int height) {
  parent = frame;
  const POINT at{4, 4 + pitch * index};
  char text[300];
  FormatText(text, 17010, static_cast<unsigned>(index));
  groupBox = ToPixels(units, at.x, at.y, width, height);
  CreateChild(frame, "button", text, BS_GROUPBOX, 0, groupBox, ItemId(0), font);
  return at;
}

void PortPanelBase::DestroyItems(int last) {
  if (parent)
    for (int n = 0; n <= last; ++n)
      if (HWND h = Item(n)) DestroyWindow(h);
}

// ---- frame -------------------------------------------------------------------------------

PortToolFrame::PortToolFrame(const char* title, const char* helpFile)
    : MonitorFrame(title, nullptr), helpFile_(helpFile) {
  style_ &= ~WS_CLIPCHILDREN;
  windowFont_ = CreatePointFont("MS Sans Serif", 8);
}

PortToolFrame::~PortToolFrame() {
  if (windowFont_) DeleteObject(windowFont_);
}

void PortToolFrame::OnCreate() {
  MonitorFrame::OnCreate();
  AddSysMenuItem(IDS_MON_SELECT_ADAPTER, IDM_SELECT_ADAPTER);
  AddSysMenuItem(IDS_MON_ABOUT, IDM_ABOUT);
  AddSysMenuItem(IDS_MON_HELP, IDM_HELP);
  AddSysMenuSeparator();
  MakePanelsAndFit();
}

void PortToolFrame::MakePanelsAndFit() {
  MakePanels();
  if (IsIconic(hwnd_)) {
    pendingFit_ = 1;
  } else {
    Fit();
    pendingFit_ = 0;
  }
}

int PortToolFrame::OnSize(UINT type, int width, int height) {
  if (type == SIZE_RESTORED && pendingFit_) {
    Fit();
    pendingFit_ = 0;
  } else if (type == SIZE_MAXIMIZED) {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    Fit();
  }
  return MonitorFrame::OnSize(type, width, height);
}

int PortToolFrame::OnHelp(HELPINFO* info) {
  if (!info) return 0;
  bool selectItem = info->iContextType == HELPINFO_MENUITEM && info->iCtrlId == static_cast<int>(IDM_SELECT_ADAPTER);
  ToolHelp(hwnd_, helpFile_, selectItem ? 1001 : 101);
  return 1;
}

int PortToolFrame::OnPaint(HDC dc, PAINTSTRUCT* paint) {
  MonitorFrame::OnPaint(dc, paint);
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r{}, common{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    if (IntersectRect(&common, &r, &paint->rcPaint)) InvalidateRect(child, nullptr, FALSE);
  }
  return 1;
}

void PortToolFrame::CloseHelp() { ToolHelp(hwnd_, helpFile_, 0); }

void PortToolFrame::SetAdapterTitle(UINT textId) {
  MonitorApp* app = GetMonitorApp();
  if (!app || app->adapterIndex >= kUserSlots) return;
  char text[300];
  const CardEntry& card = CardTable()[app->adapterIndex];
  FormatText(text, textId, card.Name ? card.Name : "", static_cast<unsigned>(app->adapterIndex));
  SetWindowTextA(hwnd_, text);
}

int PortToolFrame::StopOnReadError(UINT textId) {
  if (!active_) return 0;
  active_ = 0;
  StopTimer();
  char text[900] = "";
  for (UINT id : {17003u, textId, 17021u}) {
    char part[300];
    LoadText(id, part, sizeof part);
    std::strncat(text, part, sizeof text - 1 - std::strlen(text));
  }
  ShowError(hwnd_, "%s", text);
  return 1;
}
