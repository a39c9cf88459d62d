#include "app/analyzer_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/card_config.h"
#include "engine/engine_codes.h"
#include "engine/engine_error.h"
#include "engine/object_texts.h"
#include "engine/ui_requests.h"
#include "decode/display.h"
#include "gt4client/cards.h"
#include "logfile/host_info.h"
#include "ui/commctrl.h"
#include "ui/shellapi.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "win32/file.h"
#include "win32/process.h"

namespace orb::analyzer {

namespace {

constexpr UINT kStatusBarId = 103;
constexpr UINT kDisplayId = 101;
constexpr const char* kMaker = "Corvane";
constexpr const char* kProduct = "OrbScope";

int g_major = -1, g_minor = -1;  // the program's file version

WORD MajorVersion() { return static_cast<WORD>(g_major < 0 ? 0 : g_major); }
WORD CardVersion() { return CardFileVersion(static_cast<BYTE>(g_major), static_cast<BYTE>(g_minor)); }

std::string Loaded(UINT id) {
  char text[1024];
  return LoadText(id, text, sizeof text) > 0 ? std::string(text) : std::string();
}

// The engine announces its events to the window.
BOOL Announce(void* window, WORD code, MultiQueue* events) {
  return PostMessageA(static_cast<HWND>(window), WM_ENGINE_EVENT, code, reinterpret_cast<LPARAM>(events));
}

// The window's capture command for one channel of a per-card file.
class CardFileTarget : public CardConfigRequests {
 public:
  explicit CardFileTarget(bool fileMode) : fileMode_(fileMode) {}
  void ProtocolCommand(int command, BYTE lineIndex, BYTE channelIndex) override {
    BoardConfig* model = GetUiModel();
    if (!model || command < 0) return;
    ApplyProtocolCommand(MakeObjectId(model->boardNumber, lineIndex, channelIndex), static_cast<UINT>(command),
                         fileMode_);
  }

 private:
  bool fileMode_;
};

}  // namespace

AnalyzerWindow::AnalyzerWindow(HINSTANCE instance, const char* commandLine)
    : UiWindow(nullptr, kAnalyzerTitle, instance) {
  RegisterFileType(".olf", "OrbScope Log File", 0);
  StartActions actions;
  actions.setPoolSize = [](DWORD bytes) { return SetPoolSize(bytes); };
  actions.enableStatistics = [] { return EnableEngineStatistics(); };
  actions.uninstall = [] { Uninstall(); };
  if (!ParseCommandLine(commandLine, &options_, actions)) {
    failed_ = true;
    return;
  }
  adapter_ = options_.adapter;
  flagsB_ |= static_cast<WORD>(options_.flags);
  {
    SettingsKey base;
    if (base.Open(kMaker, kProduct, MajorVersion(), 0, nullptr) && !(options_.flags & kStartAdapterGiven)) {
      DWORD previous = base.ReadDword("PreviousAdapterUsed", 0xFFFFFFFFu);
      if (previous != 0xFFFFFFFFu) {
        adapter_ = static_cast<WORD>(previous);
        flagsB_ |= kStartAdapterFromRegistry;
      }
    }
  }
  char card[16];
  std::snprintf(card, sizeof card, "Card%u", adapter_);
  cardKeyOpen_ = cardKey_.Open(kMaker, kProduct, MajorVersion(), 0, card) != 0;
  if (cardKeyOpen_) cardKey_.ReadTable(AnalyzerSettingsTable());
  style_ = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  exStyle_ |= WS_EX_CONTROLPARENT;
  Placement p = PlacementFor(Settings(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  x_ = p.x;
  y_ = p.y;
  width_ = p.width;
  height_ = p.height;
}

AnalyzerWindow::~AnalyzerWindow() {
  if (failed_) return;
  config_ = BoardConfigRef();
  if (cardKeyOpen_) cardKey_.WriteTable(AnalyzerSettingsTable());
  std::free(Settings().monitorFont);
  Settings().monitorFont = nullptr;
  SettingsKey base;
  if (base.Open(kMaker, kProduct, MajorVersion(), 0, nullptr)) {
    char path[128];
    std::snprintf(path, sizeof path, "Software\\%s\\%s\\%u.00", kMaker, kProduct, MajorVersion());
    RegKey k(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
    k.WriteDword(adapter_, "PreviousAdapterUsed");
  }
}

void AnalyzerWindow::Uninstall() {
  for (DWORD adapter = 0; adapter < 8; ++adapter) {
    char path[MAX_PATH];
    if (CardConfigPath(path, sizeof path, adapter)) DeleteFileA(path);
  }
  SettingsKey base;
  if (base.Open(kMaker, kProduct, MajorVersion(), 0, nullptr)) base.Remove();
  UnregisterFileType(".olf");
}

void AnalyzerWindow::OnCreate() {
  UiWindow::OnCreate();
  HMENU menu = LoadMenuRes(3000, GetResourceInstance());
  if (menu) {
    if (flagsB_ & kStartStatistics) {
      HMENU tools = GetSubMenu(menu, 4);
      AppendMenuA(tools, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(tools, MF_STRING, 8046, Loaded(7079).c_str());
    }
    SetMenu(hwnd_, menu);
    captureMenu_ = GetSubMenu(menu, 3);
  }
  contextMenus_ = LoadMenuRes(3001, GetResourceInstance());
  AnalyzerSettings& s = Settings();
  LOGFONTA font{};
  bool haveFont = s.monitorFont && AnalyzerSettingsTable()[11].size == sizeof font;
  if (haveFont) std::memcpy(&font, s.monitorFont, sizeof font);
  display_ = new FrameDisplay(hwnd_, kDisplayId, haveFont ? &font : nullptr);
  AddChild(display_);
  if (!display_->Create(hwnd_)) display_ = nullptr;
  statusBar_ = new UiStatusBar(hwnd_, kStatusBarId, instance_);
  AddChild(statusBar_);
  if (!statusBar_->Create(hwnd_)) {
    statusBar_ = nullptr;
  } else if (!(Settings().viewMask & kViewStatusBar)) {
    ShowWindow(statusBar_->Handle(), SW_HIDE);
  }
  Layout();
  UpdateStatusBar();
  DragAcceptFiles(hwnd_, TRUE);
}

void AnalyzerWindow::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  int bar = 0;
  if (statusBar_ && statusBar_->Handle() && IsWindowVisible(statusBar_->Handle())) {
    RECT r{};
    GetWindowRect(statusBar_->Handle(), &r);
    bar = r.bottom - r.top;
  }
  int height = client.bottom - client.top - bar;
  if (display_ && display_->Handle())
    MoveWindow(display_->Handle(), 0, 0, client.right - client.left, height > 0 ? height : 100, TRUE);
}

void AnalyzerWindow::FreezeViews(bool active) {
  if (active) flagsB_ &= ~kBFrozen; else flagsB_ |= kBFrozen;
  if (display_) display_->SetActive(active);
  UpdateStatusBar();
}

void AnalyzerWindow::ShowRecord(DWORD origin, DisplayRecord* record) {
  if ((flagsB_ & (kBClosing | kBFrozen)) || !display_) {
    FreeDisplayRecord(record);
    return;
  }
  if (!(flagsA_ & (kAFileMode | kALogOpening)) && (flagsA_ & kAClearing)) {
    FreeDisplayRecord(record);
    return;
  }
  // Records shown again (after a hold, in a redisplay) and replayed ones do
  // not move the display.
  bool follow = !(flagsA_ & (kAFileMode | kALogOpening)) && !(origin & 0x0C);
  if (display_->Append(record, follow) && follow) UpdateStatusBar();
}

void AnalyzerWindow::OnDestroy() {
  DragAcceptFiles(hwnd_, FALSE);
  LOGFONTA font{};
  if (display_ && display_->GetFont(&font)) {
    std::free(Settings().monitorFont);
    Settings().monitorFont = std::malloc(sizeof font);
    if (Settings().monitorFont) std::memcpy(Settings().monitorFont, &font, sizeof font);
    AnalyzerSettingsTable()[11].size = sizeof font;
  }
  if (contextMenus_) DestroyMenu(contextMenus_);
  contextMenus_ = nullptr;
  SetUiModel(nullptr);
  SetCardFileConfig(nullptr);
  config_ = BoardConfigRef();
  UiWindow::OnDestroy();
}

DWORD AnalyzerWindow::SelectedObject() const { return MakeObjectId(adapter_, line_, channel_); }

void AnalyzerWindow::UpdateTitle() {
  std::string title = kAnalyzerTitle;
  if ((flagsA_ & kAFileMode) && !file_.empty()) {
    title += " - " + file_;
  } else if (config_) {
    char model[256] = "";
    title += " - ";
    title += Loaded(AdapterTypeTextId(static_cast<int>(config_->boardType)));
    FormatText(model, 7031, static_cast<unsigned>(adapter_));
    title += model;
  }
  SetWindowTextA(hwnd_, title.c_str());
}

void AnalyzerWindow::UpdateStatusBar() {
  if (!statusBar_ || !statusBar_->Handle()) return;
  char text[256] = "";
  DWORD records = display_ ? display_->RecordCount() : 0, rows = display_ ? display_->RowCount() : 0;
  if (!(flagsA_ & kAEngineRunning) && !(flagsA_ & kAFileMode))
    FormatText(text, 7167);
  else if (display_ && records == display_->Limit() && display_->Mode() != kLimitNone)
    FormatText(text, 7063, static_cast<unsigned>(rows));
  else if (records == 0)
    FormatText(text, 7013, static_cast<unsigned>(rows));
  else
    FormatText(text, records == 1 ? 7014 : 7015, static_cast<unsigned>(records), static_cast<unsigned>(rows));
  SendMessageA(statusBar_->Handle(), SB_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void AnalyzerWindow::ShowEngineError(DWORD error, DWORD detail, UINT captionId) {
  if (Settings().beepOnError) MessageBeep(MB_ICONEXCLAMATION);
  // A send failure while the close sequence has not yet asked the engine to
  // stop gives the user the window back; once the stop is asked for, the
  // sequence goes on to its end.
  if (EngineErrorNumber(error) == kErrSendFailed && !stopRequested_) flagsB_ &= ~kBClosing;
  if (!(flagsB_ & kBNoConfigYet) && display_) {
    display_->AppendMessage(captionId, error, detail, !(flagsA_ & kARedisplay));
    return;
  }
  char text[1024];
  if (!FormatEngineError(error, text, sizeof text, detail)) text[0] = 0;
  // The engine's text is shown as it stands, never as a format.
  ShowTextBox(hwnd_, text, Loaded(captionId).c_str(),
              captionId == IDS_UI_ERROR ? MB_ICONERROR : MB_ICONEXCLAMATION);
}

void AnalyzerWindow::Close() {
  if (flagsB_ & kBClosing) return;
  flagsB_ |= kBClosing;
  FreezeViews(false);
  if (engineAlive_) {
    RequestEcho();  // the engine first works off what is queued
  } else {
    DestroyWindow(hwnd_);
  }
}

void AnalyzerWindow::CountDown() {
  if (!(flagsB_ & kBRedisplayWhenAnswered) || pending_ == 0) return;
  if (--pending_ == 0) flagsB_ &= ~kBRedisplayWhenAnswered;  // redisplay: with the frame display
}

void AnalyzerWindow::TakeConfiguration(BoardConfigRef config, bool live) {
  config_ = std::move(config);
  SetUiModel(config_.get());
  if (config_) flagsB_ &= ~kBNoConfigYet;
  if (config_ || (flagsA_ & (kAFileMode | kALogOpening))) FreezeViews(true);
  if (live) {
    SetCardFileConfig(config_.get());
    UpdateTitle();
    if (config_ && !(flagsB_ & kBCardFileApplied)) {
      CardFileTarget target((flagsA_ & kAFileMode) != 0);
      if (ApplyCardConfig(config_.get(), adapter_, CardVersion(), target)) flagsB_ |= kBCardFileApplied;
    }
  }
}

void AnalyzerWindow::OpenFile(const char* path, DWORD kind) {
  if (kind != kStartFileLog) return;  // text files come with the frame display
  file_ = path;
  TakeConfiguration(BoardConfigRef(), false);
  flagsA_ |= kALogOpening;
  flagsB_ &= ~kBTextFile;
  if (display_) display_->Clear();
  FreezeViews(true);  // the replayed records are shown
  RequestOpenLog(path);
}

void AnalyzerWindow::HandleEngineEvent(const EngineItem& e) {
  const bool closing = (flagsB_ & kBClosing) != 0;
  const bool ignoreViews = (flagsB_ & (kBClosing | kBFrozen)) != 0;
  switch (e.code) {
    case EVT_ENGINE_STOPPED:
      flagsA_ &= ~kAEngineRunning;
      engineAlive_ = false;
      if (closing) DestroyWindow(hwnd_);
      break;
    case EVT_ENGINE_ENDED:
      flagsA_ &= ~kAEngineRunning;
      engineAlive_ = false;
      if (closing) DestroyWindow(hwnd_);  // nothing is left to stop
      break;
    case EVT_PROTOCOL_SET:
    case EVT_DATA_WATCH_DROPPED: {
      if (ignoreViews) break;
      if (e.a == 0) {
        BYTE code = static_cast<BYTE>(e.c);
        WalkChannelRecords(static_cast<DWORD>(e.b), &SetProtocolField, &code);
      }
      CountDown();
      break;
    }
    case EVT_ALARMS_SET:
    case EVT_ALARMS_DROPPED: {
      if (ignoreViews) break;
      if (e.a == 0) {
        DWORD on = e.c;
        WalkLineRecords(static_cast<DWORD>(e.b), &SetAlarmFlag, &on);
      } else {
        ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      }
      CountDown();
      break;
    }
    case EVT_RS232_SET:
    case EVT_RS232_DROPPED:
    case EVT_DCI_SET:
    case EVT_DCI_DROPPED: {
      if (ignoreViews) break;
      if (e.a == 0) {
        DWORD on = e.c;
        bool dci = e.code == EVT_DCI_SET || e.code == EVT_DCI_DROPPED;
        WalkChannelRecords(static_cast<DWORD>(e.b), dci ? &SetDciFlag : &SetRs232Flag, &on);
      } else {
        ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      }
      CountDown();
      break;
    }
    case EVT_ECHO:
      if (closing) RequestBackToLive();
      break;
    case EVT_BACK_TO_LIVE:
      flagsA_ &= ~(kAFileMode | kALogOpening);
      flagsB_ &= ~kBTextFile;
      if (closing) {
        SaveCardConfig(GetCardFileConfig(), adapter_, CardVersion());
        stopRequested_ = true;
        StopEngine();
      } else {
        UpdateStatusBar();
      }
      break;
    case EVT_ENGINE_READY: {
      flagsA_ |= kAEngineRunning;
      AnalyzerSettings& s = Settings();
      if (s.bufferMode != 2 && s.bufferMode != 3) s.bufferMode = 3;
      RequestBufferMode(static_cast<BYTE>(s.bufferMode), s.bufferSize);
      UpdateStatusBar();
      if (!options_.startFile.empty()) {
        std::string start = options_.startFile;
        options_.startFile.clear();
        OpenFile(start.c_str(), options_.startFileKind);
      }
      break;
    }
    case EVT_BUFFER_MODE_SET:
      if (e.a == 0) {
        Settings().bufferMode = static_cast<DWORD>(e.b);
        Settings().bufferSize = e.c;
        if (display_) display_->SetLimit(Settings().bufferMode, Settings().bufferSize);
        UpdateStatusBar();
      } else {
        char text[256];
        if (!FormatEngineError(e.a, text, sizeof text, static_cast<DWORD>(e.b))) text[0] = 0;
        ShowTextBox(hwnd_, ("Cannot change buffer settings: " + std::string(text)).c_str(),
                    Loaded(IDS_UI_ERROR).c_str(), MB_ICONERROR);
      }
      break;
    case EVT_LOG_OPENED: {
      flagsA_ &= ~kALogOpening;
      char text[256];
      if (!FormatEngineError(e.a, text, sizeof text, static_cast<DWORD>(e.b))) text[0] = 0;
      if (e.a == 0 || EngineErrorNumber(e.a) == kErrTraceListFull) {
        if (e.a) ShowWarning(hwnd_, 7932, file_.c_str(), text);
        flagsA_ |= kAFileMode;
      } else {
        ShowError(hwnd_, 7022, file_.c_str(), text, e.a);
        file_.clear();
      }
      if (display_ && (flagsA_ & kAFileMode)) display_->GoToRecord(0);
      UpdateTitle();
      UpdateStatusBar();
      if (display_) {
        display_->Refresh();
        SetFocus(display_->Handle());
      }
      break;
    }
    case EVT_DISPLAY_RECORD:
      if (e.b) ShowRecord(e.a >> 16, reinterpret_cast<DisplayRecord*>(e.b));
      break;
    case EVT_ERROR:
      ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      UpdateStatusBar();
      break;
    case EVT_QUEUE_OVERFLOW:
      ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_WARNING);
      break;
    case EVT_CONFIG_SELECTED:
      // The reference keeps the configuration alive while it is shown, even
      // when the engine replaces or frees the one it selected.
      if (!closing) TakeConfiguration(AcquireSelectedBoardConfig(), (e.a & 1) != 0);
      break;
    case EVT_RECORD_COPIED:
    case EVT_RECORD_REPLACED:
      std::free(reinterpret_cast<void*>(e.b));
      break;
    default:
      break;
  }
}

LRESULT AnalyzerWindow::OnCommand(UINT id, HWND control, WORD notification) {
  const bool fileMode = (flagsA_ & kAFileMode) != 0;
  switch (id) {
    case 8002:
      file_.clear();
      RequestBackToLive();
      return 0;
    case 8005:
      PostMessageA(hwnd_, WM_CLOSE, 0, 0);
      return 0;
    case kCmdDciWatch:
    case kCmdAlarmWatch:
    case kCmdRs232Watch: {
      CaptureOrder o = ApplyWatchCommand(SelectedObject(), id, fileMode);
      pending_ = o.pending;
      if (o.redisplay) flagsB_ |= kBRedisplayWhenAnswered; else flagsB_ &= ~kBRedisplayWhenAnswered;
      return 0;
    }
    default:
      break;
  }
  if (IsProtocolCommand(id)) {
    CaptureOrder o = ApplyProtocolCommand(SelectedObject(), id, fileMode);
    pending_ = o.pending;
    if (o.redisplay) flagsB_ |= kBRedisplayWhenAnswered; else flagsB_ &= ~kBRedisplayWhenAnswered;
    return 0;
  }
  return UiWindow::OnCommand(id, control, notification);
}

LRESULT AnalyzerWindow::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      Close();
      return 0;
    case WM_ENGINE_EVENT: {
      EngineItem e{};
      while (TakeEngineEvent(&e)) HandleEngineEvent(e);
      return 0;
    }
    case WM_SIZE:
      if (statusBar_ && statusBar_->Handle()) SendMessageA(statusBar_->Handle(), WM_SIZE, wp, lp);
      Layout();
      if (wp == SIZE_RESTORED) {
        Settings().viewMask &= ~(kViewMinimised | kViewMaximised);
        Settings().width = static_cast<DWORD>(width_);
        Settings().height = static_cast<DWORD>(height_);
      } else if (wp == SIZE_MINIMIZED) {
        Settings().viewMask = (Settings().viewMask | kViewMinimised) & ~kViewMaximised;
      } else if (wp == SIZE_MAXIMIZED) {
        Settings().viewMask = (Settings().viewMask | kViewMaximised) & ~kViewMinimised;
      }
      break;
    case WM_MOVE:
      Settings().x = static_cast<DWORD>(x_);
      Settings().y = static_cast<DWORD>(y_);
      break;
    case WM_SETFOCUS:
      if (display_ && display_->Handle()) SetFocus(display_->Handle());
      return 0;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wp);
      char path[MAX_PATH];
      if (!(flagsA_ & kALogOpening) && DragQueryFileA(drop, 0, path, sizeof path)) OpenFile(path, FileKindOf(path));
      DragFinish(drop);
      return 0;
    }
    default:
      break;
  }
  return UiWindow::DefaultProc(msg, wp, lp);
}

AnalyzerWindow* CreateAnalyzerWindow(HINSTANCE instance, const char* commandLine, int show) {
  auto* w = new AnalyzerWindow(instance, commandLine);
  if (w->ConstructionFailed()) {
    delete w;
    return nullptr;
  }
  if (!w->Create(nullptr)) return w;
  DWORD& mask = Settings().viewMask;
  ShowWindow(w->Handle(), ShowCommandFor(&mask, show));
  UpdateWindow(w->Handle());
  return w;
}

int AnalyzerMain(HINSTANCE instance, const char* commandLine, int show) {
  InitCommonControls();
  if (!ReadFileVersion(instance ? instance : GetModuleInstance(), &g_major, &g_minor)) g_major = g_minor = -1;
  if (!LoadResourceLibrary("ORBS")) return -1;
  char* help = GetHelpFileName("ORBS%s.hlp", "win95");
  SetTextSources({&LoadText, &FormatSystemError, [](int type) { return AdapterTypeTextId(type); }});
  WNDCLASSA known{};
  if (!GetClassInfoA(GetModuleInstance(), kAnalyzerClass, &known) && !RegisterMainClass(kAnalyzerClass, 1000, nullptr)) {
    ShowApiError(nullptr, IDS_UI_CANNOT_REGISTER_CLASS, kAnalyzerClass);
    std::free(help);
    FreeResourceLibrary();
    return -2;
  }
  AnalyzerWindow* w = CreateAnalyzerWindow(instance, commandLine, show);
  if (!w) {
    std::free(help);
    FreeResourceLibrary();
    return -3;
  }
  if (!w->HasWindow()) {
    delete w;
    std::free(help);
    FreeResourceLibrary();
    return -4;
  }
  SetMainWindow(w);
  if (!LoadAccelTable(5000)) ShowApiError(w->Handle(), 7002, 5000u);
  if (!StartEngine(&Announce, w->Handle(), w->Adapter())) {
    char text[256];
    if (!FormatEngineError(GetEngineError(), text, sizeof text, 0)) text[0] = 0;
    ShowTextBox(nullptr, text, Loaded(IDS_UI_ERROR).c_str(), MB_ICONERROR);
    DestroyWindow(w->Handle());
    SetMainWindow(nullptr);
    delete w;
    std::free(help);
    FreeResourceLibrary();
    return -5;
  }
  w->SetEngineStarted(true);
  int code = RunMessageLoop();  // deletes the window object, which writes the settings
  WaitEngineEnd();
  std::free(help);
  return code;
}

}  // namespace orb::analyzer
