// The modem monitor's main window, its polling and the program's start.
#include "modemview/frame.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gt4client/cards.h"
#include "monitor/frame.h"
#include "monitor/resource.h"
#include "ui/commctrl.h"

namespace {

constexpr int kPeriodText = IDC_PERIOD_TEXT, kPeriodEdit = IDC_PERIOD_EDIT, kPeriodUpDown = IDC_PERIOD_UPDOWN;
constexpr UINT kAboutCommand = 18002, kHelpCommand = 18004;

}  // namespace

ModemViewFrame::ModemViewFrame(SettingsKey* settings, int show)
    : UiWindow(nullptr, nullptr, nullptr), settings_(settings) {
  showCmd_ = show == SW_SHOWMAXIMIZED || show == SW_SHOWMINIMIZED ? show : SW_SHOWNORMAL;
  style_ = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  list_ = new ConnectionList(nullptr, kListId);
  ReadSettings();
}

ModemViewFrame::~ModemViewFrame() {
  WriteSettings();
  pipe_.reset();
  delete list_;
}

void ModemViewFrame::ReadSettings() {
  x_ = y_ = width_ = height_ = CW_USEDEFAULT;
  if (!settings_ || !settings_->Key().IsOpen()) return;
  DWORD period = settings_->ReadDword("PollingPeriod", 5);
  pollingPeriod_ = period < kMinPeriod || period > kMaxPeriod ? 5 : period;
  char name[32];
  for (int i = 0; i < kColumnCount; ++i) {
    std::snprintf(name, sizeof name, "Col%02uWidth", static_cast<unsigned>(i));
    DWORD width = settings_->ReadDword(name, 0);
    if (width) list_->columns[i].width = width;
    if (i == 0) continue;
    std::snprintf(name, sizeof name, "Col%02uUsed", static_cast<unsigned>(i));
    list_->columns[i].shown = settings_->ReadDword(name, list_->columns[i].shown) ? 1 : 0;
  }
  int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  auto x = static_cast<int>(settings_->ReadDword("X", static_cast<DWORD>(-1)));
  auto y = static_cast<int>(settings_->ReadDword("Y", static_cast<DWORD>(-1)));
  // The shown columns side by side, inside the frame.
  DWORD columns = 0;
  for (int i = 0; i < kColumnCount; ++i) columns += list_->columns[i].shown ? list_->columns[i].width : 0;
  const DWORD fullWidth = columns + 2 * (GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXFRAME));
  auto w = static_cast<int>(settings_->ReadDword("Width", fullWidth));
  auto h = static_cast<int>(settings_->ReadDword("Height", 0));
  if (x >= 0 && x < screenW) {
    x_ = x;
    y_ = y >= 0 && y < screenH ? y : 0;
  }
  if (w >= 1 && w <= screenW) {
    width_ = w;
    height_ = h >= 1 && h <= screenH ? h : screenH / 2;
  }
  savedX_ = x_;
  savedY_ = y_;
  savedWidth_ = width_;
  savedHeight_ = height_;
}

void ModemViewFrame::WriteSettings() {
  if (!settings_ || !settings_->Key().IsOpen()) return;
  RegKey& k = settings_->Key();
  k.WriteDword(static_cast<DWORD>(savedX_), "X");
  k.WriteDword(static_cast<DWORD>(savedY_), "Y");
  k.WriteDword(static_cast<DWORD>(savedWidth_), "Width");
  k.WriteDword(static_cast<DWORD>(savedHeight_), "Height");
  k.WriteDword(pollingPeriod_, "PollingPeriod");
  k.WriteDword(static_cast<DWORD>(showCmd_), "ShowCmd");
  char name[32];
  for (int i = 0; i < kColumnCount; ++i) {
    std::snprintf(name, sizeof name, "Col%02uWidth", static_cast<unsigned>(i));
    k.WriteDword(list_->columns[i].width, name);
    std::snprintf(name, sizeof name, "Col%02uUsed", static_cast<unsigned>(i));
    k.WriteDword(list_->columns[i].shown, name);
  }
}

void ModemViewFrame::OnCreate() {
  char text[300];
  LoadText(IDS_MODEMVIEW_TITLE, text, sizeof text);
  SetWindowTextA(hwnd_, text);
  UiWindow::OnCreate();
  AddSysMenuItem(IDS_MON_ABOUT, kAboutCommand);
  AddSysMenuItem(IDS_MON_HELP, kHelpCommand);
  AddSysMenuSeparator();
  LoadAccelTable(IDR_ACCELERATORS);
  list_->Create(hwnd_);
  HFONT font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // The list in the same font as the buttons, the one its columns' widths
  // are made for (the system font cuts most of them).
  SendMessageA(list_->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  LONG units = GetDialogBaseUnits();
  const int bw = 50 * LOWORD(units) / 4, bh = 14 * HIWORD(units) / 8;
  struct Button {
    UINT id, text;
    DWORD style;
  } buttons[] = {{kRefreshId, IDS_REFRESH_BUTTON, BS_PUSHBUTTON},
                 {kPropertiesId, IDS_PROPERTIES_BUTTON, BS_DEFPUSHBUTTON},
                 {kOptionsId, IDS_OPTIONS_BUTTON, BS_PUSHBUTTON}};
  for (const Button& b : buttons) {
    LoadText(b.text, text, sizeof text);
    HWND h = CreateWindowExA(0, "button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, 0, 0, bw, bh, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.id)), GetModuleInstance(), nullptr);
    SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  status_ = CreateWindowExA(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kStatusBarId)), GetModuleInstance(), nullptr);
  list_->BuildColumns();
  RECT client{};
  GetClientRect(hwnd_, &client);
  int parts[2] = {100, -1};
  SendMessageA(status_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  ShowCount(0);
  RECT sr{};
  GetWindowRect(status_, &sr);
  minWidth_ = 3 * bw + 2 * GetSystemMetrics(SM_CXFRAME) + 16;
  minHeight_ = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME) + bh + (sr.bottom - sr.top) + 8;
  Layout(client.right, client.bottom);
  if (showCmd_ != SW_SHOWMAXIMIZED && showCmd_ != SW_SHOWMINIMIZED) PlaceOnScreen();
}

void ModemViewFrame::PlaceOnScreen() {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  int x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
  // Moved back when it fits, else at the screen's edge and shrunk to it.
  auto fit = [](int& at, int& size, int screen) {
    if (at < 0) at = 0;
    if (at + size <= screen) return;
    if (size <= screen) {
      at = screen - size;
    } else {
      at = 0;
      size = screen;
    }
  };
  fit(x, w, GetSystemMetrics(SM_CXSCREEN));
  fit(y, h, GetSystemMetrics(SM_CYSCREEN));
  w = w < minWidth_ ? minWidth_ : w;
  h = h < minHeight_ ? minHeight_ : h;
  if (x != r.left || y != r.top || w != r.right - r.left || h != r.bottom - r.top)
    SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ModemViewFrame::Layout(int width, int height) {
  if (!status_) return;
  SendMessageA(status_, WM_SIZE, 0, MAKELPARAM(width, height));
  RECT sr{};
  GetWindowRect(status_, &sr);
  int statusH = sr.bottom - sr.top;
  RECT br{};
  GetWindowRect(GetDlgItem(hwnd_, kOptionsId), &br);
  int bw = br.right - br.left, bh = br.bottom - br.top;
  int by = height - statusH - 4 - bh;
  int ox = width - 4 - bw, px = ox - 4 - bw, rx = px - 4 - bw;
  SetWindowPos(GetDlgItem(hwnd_, kOptionsId), nullptr, ox, by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(GetDlgItem(hwnd_, kPropertiesId), nullptr, px, by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(GetDlgItem(hwnd_, kRefreshId), nullptr, rx, by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  if (list_->HasWindow())
    SetWindowPos(list_->Handle(), nullptr, 4, 4, width - 8, by - 8 - 4 > 0 ? by - 8 - 4 : 0, SWP_NOZORDER);
}

int ModemViewFrame::PreTranslate(MSG* msg) { return hwnd_ && IsDialogMessageA(hwnd_, msg) ? 1 : 0; }

void ModemViewFrame::ShowStatus(UINT textId) {
  char text[300];
  LoadText(textId, text, sizeof text);
  SendMessageA(status_, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>(text));
}

void ModemViewFrame::ShowCount(int n) {
  char text[300];
  if (n == 0)
    LoadText(IDS_NO_CONNECTION, text, sizeof text);
  else if (n == 1)
    LoadText(IDS_ONE_CONNECTION, text, sizeof text);
  else
    FormatText(text, IDS_CONNECTIONS, static_cast<unsigned>(n));
  SendMessageA(status_, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text));
}

void ModemViewFrame::ShowCountdown(int seconds) {
  if (seconds > 0) {
    char text[300];
    FormatText(text, IDS_NEXT_UPDATE, static_cast<unsigned>(seconds));
    SendMessageA(status_, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>(text));
  } else {
    ShowStatus(polling_ || refreshing_ ? IDS_WAITING_FOR_RESPONSE : IDS_POLLING_DISABLED);
  }
}

BOOL ModemViewFrame::Poll() {
  if (!client_ || !client_->RequestAll()) return FALSE;
  ShowStatus(IDS_REQUEST_SENT);
  ++outstanding_;
  list_->ClearPending();
  return TRUE;
}

BOOL ModemViewFrame::StartPolling(DWORD seconds) {
  if (!SetTimer(hwnd_, kPollTimer, seconds * 1000, nullptr)) {
    polling_ = 0;
    ShowError(hwnd_, IDS_TIMER_FAILED, static_cast<unsigned>(seconds * 1000));
    return FALSE;
  }
  polling_ = 1;
  pollingPeriod_ = seconds;
  outstanding_ = 0;
  nextPoll_ = GetTickCount() + seconds * 1000;
  return Poll();
}

void ModemViewFrame::SetClient(PipeClient* client) {
  client_ = client;
  if (client) {
    StartPolling(pollingPeriod_);
  } else {
    KillTimer(hwnd_, kPollTimer);
    polling_ = 0;
  }
}

void ModemViewFrame::Refresh() {
  if (refreshing_ || !Poll()) return;
  EnableWindow(GetDlgItem(hwnd_, kRefreshId), FALSE);
  ++refreshing_;
  SendMessageA(list_->Handle(), LVM_DELETEALLITEMS, 0, 0);
}

int ModemViewFrame::StartPipeClient() {
  pipe_ = std::make_unique<PipeClient>(hwnd_, kPipeMessage);
  if (!pipe_->Started()) {
    SetLastError(pipe_->LastError());
    pipe_.reset();
    ShowApiError(hwnd_, IDS_NO_ADAPTER_DIALOG);
    return 0;
  }
  return 1;
}

void ModemViewFrame::OnPipeMessage(BYTE* buffer) {
  BYTE type = buffer[0] ? buffer[1] : 0;
  if ((type == 0x12 || type == 0x92) && buffer[0] == kRecordSize - 1) {
    ShowStatus(IDS_GETTING_RESPONSE);
    list_->QueueRecord(buffer);
    if (type == 0x92) return;
  } else {
    delete[] buffer;
  }
  if (outstanding_ > 0) --outstanding_;
  ShowStatus(IDS_RESPONSE_COMPLETE);
  ShowCount(list_->MergePending());
  if (properties_) properties_->Update(list_->FindByCall(properties_->CallIndex()));
  if (refreshing_ > 0) {
    if (--refreshing_ == 0) EnableWindow(GetDlgItem(hwnd_, kRefreshId), TRUE);
  } else if (pollingPeriod_ >= 4) {
    SetTimer(hwnd_, kCountdownTimer, 500, nullptr);
  } else {
    KillTimer(hwnd_, kCountdownTimer);
  }
}

void ModemViewFrame::OpenProperties() {
  int row = list_->GetSelected();
  const BYTE* record = row >= 0 ? list_->RowRecord(row) : nullptr;
  if (!record || properties_) return;
  ConnectionPropertiesDialog dialog(hwnd_, record);
  properties_ = &dialog;
  dialog.DoModal();
  properties_ = nullptr;
}

void ModemViewFrame::OpenOptions() {
  OptionsSheet sheet(this);
  sheet.DoModal();
}

BOOL ModemViewFrame::ApplyPollingPeriod(DWORD seconds) {
  if (!client_) {
    pollingPeriod_ = seconds;
    return TRUE;
  }
  return StartPolling(seconds);
}

void ModemViewFrame::OnPipe(WORD code, WORD detail, LPARAM lp) {
  switch (code) {
    case kPipeOpen:
      // Only the current client is taken (a notice of an earlier one that
      // was still queued names an object that is gone).
      if (reinterpret_cast<PipeClient*>(lp) != pipe_.get()) return;
      everOpen_ = true;
      if (reconnecting_) ++reconnects_;
      reconnecting_ = false;
      SetClient(reinterpret_cast<PipeClient*>(lp));
      return;
    case kPipeClosed:
      SetClient(nullptr);
      if (reconnecting_) {
        // The old reader has ended: its client goes, a new one is tried
        // after a pause.
        pipe_.reset();
        SetTimer(hwnd_, kReconnectTimer, kReconnectMs, nullptr);
      }
      return;
    case kPipeFailure: {
      SetClient(nullptr);
      // The call manager went away (its service stopped or restarted): the
      // pipe is opened again once it is back, without a box.
      bool lost = everOpen_ && (detail == kCannotOpen || (detail >= kCannotRead && detail <= kBadLengthRead));
      if (lost) {
        reconnecting_ = true;
        SendMessageA(list_->Handle(), LVM_DELETEALLITEMS, 0, 0);
        ShowCount(0);
        ShowStatus(IDS_WAITING_FOR_RESPONSE);
        return;
      }
      char text[600];
      if (detail == 0) return;
      if (detail == kCannotOpen) {
        LoadText(IDS_NO_K511, text, sizeof text);
        char caption[100];
        LoadText(IDS_MODEMVIEW_TITLE, caption, sizeof caption);
        ShowTextBox(hwnd_, text, caption, MB_ICONERROR | MB_OK);
      } else if (detail >= 2 && detail <= 6) {
        SetLastError(static_cast<DWORD>(lp));
        ShowApiError(hwnd_, IDS_DIALOG_FAILED, static_cast<unsigned>(detail));
      } else if (detail == kBadLengthRead) {
        ShowError(hwnd_, IDS_BAD_RESPONSE_SIZE, static_cast<unsigned>(lp));
      } else if (detail == kShortBody) {
        ShowError(hwnd_, IDS_BAD_RESPONSE, static_cast<unsigned>(lp));
      } else if (detail == kNoMemory) {
        ShowError(hwnd_, static_cast<UINT>(IDS_UI_OUT_OF_MEMORY), static_cast<unsigned>(lp));
      } else {
        ShowError(hwnd_, IDS_CLIENT_ERROR, static_cast<unsigned>(detail), static_cast<unsigned>(lp));
      }
      PostMessageA(hwnd_, WM_CLOSE, 0, 0);
      return;
    }
    case kPipeMessageIn: OnPipeMessage(reinterpret_cast<BYTE*>(lp)); return;
    default: return;
  }
}

LRESULT ModemViewFrame::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kPipeMessage: OnPipe(LOWORD(wp), HIWORD(wp), lp); return 0;
    case WM_TIMER:
      if (wp == kPollTimer) {
        if (!client_) {
          KillTimer(hwnd_, kPollTimer);
          polling_ = 0;
        } else if (outstanding_ > 0) {
          if (refreshing_ > 0) return 0;
          KillTimer(hwnd_, kPollTimer);
          polling_ = 0;
          if (ShowRetryCancel(hwnd_, IDS_NO_RESPONSE, static_cast<unsigned long>(pollingPeriod_)) == IDRETRY)
            StartPolling(pollingPeriod_);
        } else {
          Poll();
          nextPoll_ = GetTickCount() + pollingPeriod_ * 1000;
        }
        return 0;
      }
      if (wp == kCountdownTimer) {
        ShowCountdown(static_cast<int>(nextPoll_ - GetTickCount()) / 1000 + 1);
        return 0;
      }
      if (wp == kReconnectTimer) {
        KillTimer(hwnd_, kReconnectTimer);
        if (reconnecting_ && !pipe_) StartPipeClient();
        return 0;
      }
      break;
    case WM_SIZE:
      if (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED) {
        Layout(LOWORD(lp), HIWORD(lp));
        if (wp == SIZE_RESTORED) {
          RECT r{};
          GetWindowRect(hwnd_, &r);
          savedX_ = r.left;
          savedY_ = r.top;
          savedWidth_ = r.right - r.left;
          savedHeight_ = r.bottom - r.top;
        }
      }
      showCmd_ = wp == SIZE_MINIMIZED ? 6 : wp == SIZE_MAXIMIZED ? 3 : 1;
      return 0;
    case WM_MOVE:
      if (!IsIconic(hwnd_) && !IsZoomed(hwnd_)) {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        savedX_ = r.left;
        savedY_ = r.top;
      }
      return 0;
    case WM_SIZING: {
      // The side being dragged stops at the minimum size.
      auto* r = reinterpret_cast<RECT*>(lp);
      if (r->right - r->left < minWidth_) {
        if (wp == WMSZ_LEFT || wp == WMSZ_TOPLEFT || wp == WMSZ_BOTTOMLEFT)
          r->left = r->right - minWidth_;
        else
          r->right = r->left + minWidth_;
      }
      if (r->bottom - r->top < minHeight_) {
        if (wp == WMSZ_TOP || wp == WMSZ_TOPLEFT || wp == WMSZ_TOPRIGHT)
          r->top = r->bottom - minHeight_;
        else
          r->bottom = r->top + minHeight_;
      }
      return TRUE;
    }
    case WM_GETMINMAXINFO: {
      auto* m = reinterpret_cast<MINMAXINFO*>(lp);
      m->ptMinTrackSize.x = minWidth_;
      m->ptMinTrackSize.y = minHeight_;
      return 0;
    }
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      if (h && h->idFrom == kListId) {
        if (h->code == NM_DBLCLK) {
          PostMessageA(hwnd_, WM_COMMAND, kPropertiesId, 0);
          return 0;
        }
        return list_->OnNotify(h);
      }
      break;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      FillRect(dc, &ps.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_SETFOCUS:
      if (list_->HasWindow()) SetFocus(list_->Handle());
      return 0;
    case WM_USER: return 0x534B1772;
    default: break;
  }
  return UiWindow::DefaultProc(msg, wp, lp);
}

LRESULT ModemViewFrame::OnCommand(UINT id, HWND control, WORD notification) {
  switch (LOWORD(id)) {
    case IDCANCEL: PostMessageA(hwnd_, WM_CLOSE, 0, 0); return 0;
    case kRefreshId: Refresh(); return 0;
    case kPropertiesId: OpenProperties(); return 0;
    case kOptionsId: OpenOptions(); return 0;
    default: return UiWindow::OnCommand(id, control, notification);
  }
}

LRESULT ModemViewFrame::OnSysCommand(UINT command, int x, int y) {
  if (command == kRefreshId) {
    Refresh();
    return 0;
  }
  if (command == kAboutCommand) {
    AboutDialog about(hwnd_, -1);
    about.DoModal();
    return 0;
  }
  if (command == kHelpCommand) {
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    HWND focus = GetFocus();
    info.hItemHandle = focus ? focus : GetActiveWindow();
    OnHelp(&info);
    return 0;
  }
  return UiWindow::OnSysCommand(command, x, y);
}

int ModemViewFrame::OnHelp(HELPINFO* info) {
  if (!info || info->iContextType != HELPINFO_WINDOW) return 0;
  MonitorHelp(hwnd_, HELP_CONTEXT, 1);
  return 1;
}

void ModemViewFrame::OnDestroy() {
  KillTimer(hwnd_, kPollTimer);
  KillTimer(hwnd_, kCountdownTimer);
  KillTimer(hwnd_, kReconnectTimer);
  MonitorHelp(hwnd_, HELP_QUIT, 0);
  client_ = nullptr;
  pipe_.reset();
  // The reader has ended: the messages it posted that were not handled yet
  // give their buffers back.
  MSG m;
  while (PeekMessageA(&m, hwnd_, kPipeMessage, kPipeMessage, PM_REMOVE))
    if (LOWORD(m.wParam) == kPipeMessageIn) delete[] reinterpret_cast<BYTE*>(m.lParam);
  UiWindow::OnDestroy();
}

// ---- options sheet ------------------------------------------------------------------------

TimerPage::TimerPage(UiPropertySheet* sheet, ModemViewFrame* frame)
    : OptionsPage(sheet, IDD_TIMER_PAGE, 2), frame_(frame) {}

void TimerPage::ShowPolling(bool polling, DWORD period) {
  // Both texts are longer than the kit's formats may be.
  char format[600] = "", text[1100] = "";
  if (polling) {
    LoadText(IDS_PERIOD_TEXT, format, sizeof format);
    wsprintfA(text, format, static_cast<unsigned>(period));
  } else {
    LoadText(IDS_POLLING_OFF_TEXT, text, sizeof text);
  }
  SetDlgItemTextA(hwnd_, kPeriodText, text);
}

void TimerPage::OnInitDialog() {
  UiPropertyPage::OnInitDialog();
  ShowPolling(frame_->Polling(), frame_->PollingPeriod());
  HWND edit = GetDlgItem(hwnd_, kPeriodEdit);
  SendMessageA(edit, EM_LIMITTEXT, 4, 0);
  HWND updown = GetDlgItem(hwnd_, kPeriodUpDown);
  SendMessageA(updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  SendMessageA(updown, UDM_SETRANGE, 0, MAKELPARAM(kMaxPeriod, kMinPeriod));
  SendMessageA(updown, UDM_SETPOS, 0, MAKELPARAM(frame_->PollingPeriod(), 0));
  SetDlgItemInt(hwnd_, kPeriodEdit, frame_->PollingPeriod(), FALSE);
}

DWORD TimerPage::Typed() const {
  BOOL ok = FALSE;
  UINT value = GetDlgItemInt(hwnd_, kPeriodEdit, &ok, FALSE);
  return ok ? value : 0;
}

int TimerPage::OnKillActive(NMHDR*) {
  DWORD period = Typed();
  if (period >= kMinPeriod && period <= kMaxPeriod) return FALSE;
  ShowError(hwnd_, IDS_PERIOD_RANGE, static_cast<unsigned>(kMinPeriod), static_cast<unsigned>(kMaxPeriod));
  SetFocus(GetDlgItem(hwnd_, kPeriodEdit));
  return TRUE;
}

int TimerPage::OnApply(NMHDR*) {
  DWORD period = Typed();
  if (!frame_->ApplyPollingPeriod(period)) return PSNRET_INVALID_NOCHANGEPAGE;
  ShowPolling(true, period);
  return PSNRET_NOERROR;
}

OptionsSheet::OptionsSheet(ModemViewFrame* frame)
    : UiPropertySheet(frame->Handle(), LoadedText(IDS_OPTIONS_TITLE).c_str(), GetResourceInstance()) {
  // The sheet's title is the caption itself, and it has Apply and Help.
  SetHeaderFlags(PSH_HASHELP, PSH_PROPTITLE | PSH_NOAPPLYNOW);
  new TimerPage(this, frame);  // each page joins the sheet, which owns it
  new DisplayPage(this, frame->List());
}

// ---- application ----------------------------------------------------------------------------

ModemViewApp::ModemViewApp() : UiApp(nullptr) {
  settings_.Open("Corvane", "ModemVw", static_cast<WORD>(major_), 0, nullptr);
}

int ModemViewApp::Start(int show) {
  if (settings_.Key().IsOpen()) {
    DWORD saved = settings_.ReadDword("ShowCmd", 0);
    if (saved == SW_SHOWMAXIMIZED || saved == SW_SHOWMINIMIZED) show = static_cast<int>(saved);
  }
  return UiApp::Start(show);
}

UiWindow* ModemViewApp::CreateMainWindow(int show) {
  auto* frame = new ModemViewFrame(&settings_, show);
  frame->SetKitFlags(UIF_MAINWINDOW);
  return frame;
}

int ModemViewApp::Run() {
  auto* frame = static_cast<ModemViewFrame*>(main_);
  if (!frame || !frame->StartPipeClient()) return -3;
  return UiApp::Run();
}

int ModemViewMain(char* commandLine, int show) {
  if (ActivatePrevInstance("K511_Monitor_Class")) return 0;
  ModemViewApp app;
  if (!app.ParseCommandLine(commandLine)) return 0;
  if (!LoadResourceLibrary("%s", "MVW")) return -1;
  EnumAdapters(nullptr);
  return app.Start(show);
}

// The modem monitor shows the monitor shell's About box, but it is no
// program of the shell: it has no shell application object, and the
// shell's factory makes none.
MonitorApp* CreateMonitorApp() { return nullptr; }
