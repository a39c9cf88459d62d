#include "app/analyzer_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/frame_edit.h"
#include "views/help.h"
#include "app/menu_checks.h"
#include "views/options_sheet.h"
#include "views/property_sheet.h"
#include "engine/card_config.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "engine/object_texts.h"
#include "capture/receive.h"
#include "engine/ui_requests.h"
#include "decode/display.h"
#include "gt4client/cards.h"
#include "logfile/host_info.h"
#include "monitor/dialogs.h"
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
constexpr WPARAM kIconSmall = 0;  // WM_GETICON's ICON_SMALL (ICON_BIG is 1)
constexpr UINT kTreeId = 102;
constexpr UINT kToolbarId = 100;
// The splitter between the tree and the display: a 4-pixel band of the main
// window; the tree keeps at least 40 pixels and leaves the display at least 80.
constexpr int kSplitter = 4, kTreeMin = 40, kDisplayMin = 80;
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
    if (base.Open(kMaker, kProduct, MajorVersion(), 0, nullptr)) {
      if (!(options_.flags & kStartAdapterGiven)) {
        DWORD previous = base.ReadDword("PreviousAdapterUsed", 0xFFFFFFFFu);
        if (previous != 0xFFFFFFFFu) {
          adapter_ = static_cast<WORD>(previous);
          flagsB_ |= kStartAdapterFromRegistry;
        }
      }
      // The adapters and their preset types; a preset type goes to the
      // engine, which builds the lines of that type.
      EnumAdapters(&base);
      if (adapter_ < 8 && (CardTable()[adapter_].Flags & 0x80000000u))
        SetReceiveBoardType(static_cast<DWORD>(CardTable()[adapter_].Type));
    }
  }
  char card[16];
  std::snprintf(card, sizeof card, "Card%u", adapter_);
  cardKeyOpen_ = cardKey_.Open(kMaker, kProduct, MajorVersion(), 0, card) != 0;
  if (cardKeyOpen_) cardKey_.ReadTable(AnalyzerSettingsTable());
  style_ = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  exStyle_ |= WS_EX_CONTROLPARENT;
  findMessage_ = RegisterWindowMessageA(FINDMSGSTRINGA);
  find_.lStructSize = sizeof find_;  // the record's own size (40 bytes on 32 bits)
  find_.Flags = FR_DOWN | FR_NOWHOLEWORD;
  Placement p = PlacementFor(Settings(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  x_ = p.x;
  y_ = p.y;
  width_ = p.width;
  height_ = p.height;
}

AnalyzerWindow::~AnalyzerWindow() {
  delete goTo_;  // its window went with this one's
  goTo_ = nullptr;
  delete statistics_;
  delete closedStatistics_;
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
  captureItems_ = new CaptureMenu(captureMenu_, contextMenus_);
  AnalyzerSettings& s = Settings();
  LOGFONTA font{};
  bool haveFont = s.monitorFont && AnalyzerSettingsTable()[11].size == sizeof font;
  if (haveFont) std::memcpy(&font, s.monitorFont, sizeof font);
  display_ = new FrameDisplay(hwnd_, kDisplayId, haveFont ? &font : nullptr);
  AddChild(display_);
  if (!display_->Create(hwnd_)) display_ = nullptr;
  toolbar_ = new MainToolbar(hwnd_, kToolbarId);
  AddChild(toolbar_);
  if (!toolbar_->Create(hwnd_)) {
    toolbar_ = nullptr;
  } else if (!(Settings().viewMask & kViewToolbar)) {
    ShowWindow(toolbar_->Handle(), SW_HIDE);
  }
  tree_ = new ObjectTree(hwnd_, kTreeId);
  AddChild(tree_);
  if (!tree_->Create(hwnd_)) {
    tree_ = nullptr;
  } else if (!(Settings().viewMask & kViewTree)) {
    ShowWindow(tree_->Handle(), SW_HIDE);
  }
  statusBar_ = new UiStatusBar(hwnd_, kStatusBarId, instance_);
  AddChild(statusBar_);
  if (!statusBar_->Create(hwnd_)) {
    statusBar_ = nullptr;
  } else if (!(Settings().viewMask & kViewStatusBar)) {
    ShowWindow(statusBar_->Handle(), SW_HIDE);
  }
  Layout();
  LayoutStatusBar();
  UpdateStatusBar();
  DragAcceptFiles(hwnd_, TRUE);
}

int AnalyzerWindow::TreeWidth() const {
  // The tree's own visibility: while the main window is not shown yet its
  // children count as hidden, and the first layout comes before the show.
  if (!tree_ || !tree_->Handle() || !(GetWindowLongPtrA(tree_->Handle(), GWL_STYLE) & WS_VISIBLE)) return 0;
  RECT client{};
  GetClientRect(hwnd_, &client);
  int width = static_cast<int>(Settings().configPanelWidth);
  if (width <= 0) width = (client.right - client.left) / 4 - GetSystemMetrics(SM_CXBORDER);
  return SplitterWidthFor(width);
}

int AnalyzerWindow::SplitterWidthFor(int x) const {
  RECT client{};
  GetClientRect(hwnd_, &client);
  int most = client.right - client.left - kSplitter - kDisplayMin;
  return std::max(kTreeMin, std::min(x, std::max(kTreeMin, most)));
}

void AnalyzerWindow::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  int bar = 0;
  if (statusBar_ && statusBar_->Handle() && (GetWindowLongPtrA(statusBar_->Handle(), GWL_STYLE) & WS_VISIBLE)) {
    RECT r{};
    GetWindowRect(statusBar_->Handle(), &r);
    bar = r.bottom - r.top;
  }
  int top = 0;
  if (toolbar_ && toolbar_->Handle() && (GetWindowLongPtrA(toolbar_->Handle(), GWL_STYLE) & WS_VISIBLE)) {
    SendMessageA(toolbar_->Handle(), TB_AUTOSIZE, 0, 0);
    RECT r{};
    GetWindowRect(toolbar_->Handle(), &r);
    top = r.bottom - r.top;
  }
  int height = client.bottom - client.top - bar - top;
  if (height <= 0) height = 100;
  int tree = TreeWidth();
  if (tree) MoveWindow(tree_->Handle(), 0, top, tree, height, TRUE);
  int left = tree ? tree + kSplitter : 0;
  if (display_ && display_->Handle())
    MoveWindow(display_->Handle(), left, top, std::max(1, static_cast<int>(client.right - client.left) - left), height,
               TRUE);
}

void AnalyzerWindow::UpdateTree(DWORD id) {
  struct Walk {
    ObjectTree* tree;
    MainToolbar* toolbar;
  } walk{tree_, toolbar_};
  WalkChannelRecords(id, [](ChannelRecord* c, void* context) -> BOOL {
    auto* w = static_cast<Walk*>(context);
    if (w->tree) w->tree->UpdateChannel(c);
    if (w->toolbar) w->toolbar->ShowChannel(c);
    return 1;
  }, &walk);
}

void AnalyzerWindow::ShowObjectMenu(int x, int y, int submenu) {
  if (!contextMenus_) return;
  HMENU menu = GetSubMenu(contextMenus_, submenu);
  MarkObjectMenu(menu, SelectedObject());
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, hwnd_, nullptr);
}

void AnalyzerWindow::OnTreeNotify(const TreeNotify* n) {
  if (!n) return;
  if (n->code == 3) {
    if (display_) SetFocus(display_->Handle());
    return;
  }
  TreeItem* rec = n->record;
  if (!rec) return;
  if (n->code == 0 && rec->channel) {
    // A channel's mark: capture off, else its watches off, else its menu.
    const ChannelRecord* c = rec->channel;
    line_ = c->lineIndex;
    channel_ = rec->lineItem ? c->index : -1;
    if (c->protocol) OnCommand(kCmdCaptureOff, nullptr, 0);
    else if (c->flags & kChannelRs232Watch) OnCommand(kCmdRs232Watch, nullptr, 0);
    else if (c->flags & kChannelDciWatch) OnCommand(kCmdDciWatch, nullptr, 0);
    else ShowObjectMenu(n->x, n->y, c->kind == kChannelD ? 0 : 1);
    return;
  }
  if (n->code == 1 && rec->line) {
    line_ = rec->line->index;
    channel_ = -1;
    if (rec->state == kNotWatched) ShowObjectMenu(n->x, n->y, rec->line->Class() == kClassModem ? 2 : 1);
    else OnCommand(kCmdCaptureOff, nullptr, 0);
    return;
  }
  if (n->code == 2) {
    line_ = channel_ = -1;
    bool atm = false;
    if (config_)
      for (BYTE i = 0; i < config_->lineCount; ++i) atm |= Lines(config_.get())[i].Class() == kClassAtm;
    ShowObjectMenu(n->x, n->y, atm ? 3 : 1);
  }
}

void AnalyzerWindow::FreezeViews(bool active) {
  if (active) flagsB_ &= ~kBFrozen; else flagsB_ |= kBFrozen;
  if (display_) display_->SetActive(active);
  if (tree_) tree_->SetHasConfiguration(active && config_);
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
  if (!(flagsA_ & (kAFileMode | kALogOpening)) && (origin & 1) && tree_ && record->channel)
    tree_->Flash(reinterpret_cast<const ChannelRecord*>(record->channel), true);
  if (display_->Append(record, follow) && follow) UpdateStatusBar();
}

void AnalyzerWindow::OnDestroy() {
  DragAcceptFiles(hwnd_, FALSE);
  delete captureItems_;  // before the object menus its items point to
  captureItems_ = nullptr;
  host_ = logfile::HostInfoRef();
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
  // The display (a child) is gone with its records: the configurations go.
  retained_.clear();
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

void AnalyzerWindow::LayoutStatusBar() {
  if (!statusBar_ || !statusBar_->Handle()) return;
  RECT r{};
  GetClientRect(statusBar_->Handle(), &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (config_ && config_->boardType == 6) {
    int edges[6] = {130, 185, 285, 365, std::max(w - 150, 365), w - h};
    SendMessageA(statusBar_->Handle(), SB_SETPARTS, 6, reinterpret_cast<LPARAM>(edges));
  } else {
    int edges[4] = {130, 185, std::max(w - 150, 185), w - h};
    SendMessageA(statusBar_->Handle(), SB_SETPARTS, 4, reinterpret_cast<LPARAM>(edges));
  }
}

void AnalyzerWindow::UpdateStatusBar() {
  if (!statusBar_ || !statusBar_->Handle()) return;
  char text[256] = "";
  DWORD records = display_ ? display_->RecordCount() : 0, rows = display_ ? display_->RowCount() : 0;
  if (flagsB_ & kBTextFile)
    FormatText(text, 7078, static_cast<unsigned>(rows));
  else if (!(flagsA_ & kAEngineRunning) && !(flagsA_ & kAFileMode))
    FormatText(text, 7167);
  else if (display_ && display_->Limit() != 0 && records == display_->Limit() && display_->Mode() != kLimitNone)
    FormatText(text, 7063, static_cast<unsigned>(rows));
  else if (records == 0)
    FormatText(text, 7013, static_cast<unsigned>(rows));
  else
    FormatText(text, records == 1 ? 7014 : 7015, static_cast<unsigned>(records), static_cast<unsigned>(rows));
  SendMessageA(statusBar_->Handle(), SB_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  DWORD bytes = display_ ? display_->BytesHeld() : 0;
  if (bytes > 1024)
    FormatText(text, 7016, static_cast<unsigned long>(bytes >> 10));
  else
    FormatText(text, 7017, static_cast<unsigned long>(bytes));
  SendMessageA(statusBar_->Handle(), SB_SETTEXT, 1, reinterpret_cast<LPARAM>(text));
  UpdateRowPart();
  UpdateToolbarButtons();
}

void AnalyzerWindow::UpdateToolbarButtons() {
  if (!toolbar_ || !toolbar_->Handle()) return;
  const bool rows = display_ && display_->RowCount() > 0;
  auto enable = [&](UINT id, bool on) { SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, id, on ? TRUE : FALSE); };
  enable(8009, rows && !(flagsA_ & (kAClearing | kAFileMode | kALogOpening)));
  enable(8010, rows && !findDialog_);
  enable(8007, display_ && display_->SelectedRowCount() > 0);
}

void AnalyzerWindow::UpdateRowPart() {
  if (!statusBar_ || !statusBar_->Handle()) return;
  char text[256] = "";
  DisplayRecord* r = display_ ? display_->CurrentRecord() : nullptr;
  FormatText(text, 7080, static_cast<unsigned long>(r ? r->sequence : 0),
             static_cast<unsigned long>(display_ ? display_->CurrentRow() + 1 : 0));
  SendMessageA(statusBar_->Handle(), SB_SETTEXT, 3, reinterpret_cast<LPARAM>(text));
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
    // The engine first works off what is queued. Before it takes requests
    // (its thread has not made its queue yet) the echo is owed until it is
    // ready, so that a close that early still stops it.
    if (!RequestEcho()) echoOwed_ = true;
  } else {
    DestroyWindow(hwnd_);
  }
}

void AnalyzerWindow::CountDown() {
  if (!(flagsB_ & kBRedisplayWhenAnswered) || pending_ == 0) return;
  if (--pending_ == 0) flagsB_ &= ~kBRedisplayWhenAnswered;  // redisplay: with the frame display
}

void AnalyzerWindow::TakeConfiguration(BoardConfigRef config, bool live) {
  // Records in the display point at the channels and lines of the
  // configuration they came from: it stays alive while any of them is shown.
  if (config_ && config != config_) retained_.push_back(config_);
  if (!display_ || display_->RecordCount() == 0) retained_.clear();
  config_ = std::move(config);
  SetUiModel(config_.get());
  if (captureItems_) captureItems_->Rebuild(config_.get());
  if (tree_) tree_->Rebuild(config_.get());
  if (toolbar_) {
    toolbar_->Rebuild(config_.get());
    Layout();
  }
  LayoutStatusBar();
  if (config_) flagsB_ &= ~kBNoConfigYet;
  if (config_ || (flagsA_ & (kAFileMode | kALogOpening))) FreezeViews(true);
  if (live) {
    SetCardFileConfig(config_.get());
    UpdateTitle();
    if (toolbar_) SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, kCmdHold, config_ ? TRUE : FALSE);
    if (config_ && !(flagsB_ & kBCardFileApplied)) {
      CardFileTarget target((flagsA_ & kAFileMode) != 0);
      if (ApplyCardConfig(config_.get(), adapter_, CardVersion(), target)) flagsB_ |= kBCardFileApplied;
    }
  }
}

void AnalyzerWindow::OpenFile(const char* path, DWORD kind) {
  if (flagsA_ & (kAFileMode | kALogOpening)) {
    if (ShowConfirm(hwnd_, 7007) != IDYES) return;
    flagsA_ &= ~(kAFileMode | kALogOpening);
  }
  DragAcceptFiles(hwnd_, FALSE);
  file_ = path;
  if (kind == kStartFileText) {
    flagsB_ |= kBTextFile;
    BeginBusy(7033);
    if (display_ && display_->LoadTextFile(hwnd_, path)) {
      flagsA_ |= kAFileMode;
      PauseStoring(1);
      TakeConfiguration(BoardConfigRef(), false);
      SetCardFileConfig(nullptr);
      UpdateTitle();
      UpdateStatusBar();
    } else {
      flagsB_ &= ~kBTextFile;
    }
    DragAcceptFiles(hwnd_, TRUE);
    EndBusy();
    return;
  }
  TakeConfiguration(BoardConfigRef(), false);
  flagsA_ |= kALogOpening;
  flagsB_ &= ~kBTextFile;
  BeginBusy(7033);
  if (display_) display_->Clear();
  FreezeViews(true);  // the replayed records are shown
  RequestOpenLog(path);
}

void AnalyzerWindow::BeginBusy(UINT textId) {
  if (busy_++ == 0 && statusBar_ && statusBar_->Handle()) {
    SendMessageA(statusBar_->Handle(), SB_SIMPLE, TRUE, 0);
    std::string text = Loaded(textId);
    SendMessageA(statusBar_->Handle(), SB_SETTEXT, 255 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text.c_str()));
  }
}

void AnalyzerWindow::EndBusy() {
  if (busy_ == 0) return;
  if (--busy_ == 0 && !(flagsA_ & (kAClearing | kARedisplay | kALogOpening)) && statusBar_ && statusBar_->Handle())
    SendMessageA(statusBar_->Handle(), SB_SIMPLE, FALSE, 0);
}

void AnalyzerWindow::RedisplayAll() {
  if (!config_ || (flagsA_ & kARedisplay) || hold_ == 0x80) return;
  BeginBusy(7037);
  flagsA_ |= kARedisplay;
  DisplayRecord* current = display_ ? display_->CurrentRecord() : nullptr;
  redisplayAt_ = current ? current->sequence : 0;
  if (display_) display_->Clear();
  RequestRedisplay();
}

bool AnalyzerWindow::SaveFile(const char* path, bool asLog) {
  char chosen[MAX_PATH] = "";
  if (!path) {
    std::string filter = Loaded(7018);
    for (char& c : filter)
      if (c == '|') c = '\0';
    std::string title = Loaded(7019);
    std::snprintf(chosen, sizeof chosen, "%s", file_.c_str());
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = chosen;
    ofn.nMaxFile = sizeof chosen;
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrDefExt = "olf";
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    if (!GetSaveFileNameA(&ofn)) {
      if (DWORD error = CommDlgExtendedError()) ShowWarning(hwnd_, 7020, static_cast<unsigned long>(error));
      return false;
    }
    asLog = !(flagsB_ & kBTextFile) && ofn.nFilterIndex != 2;
    path = chosen;
  }
  file_ = path;
  if (!asLog) {
    lastSaveText_ = true;
    bool saved = display_ && display_->SaveTextFile(hwnd_, path);
    if (saved) UpdateTitle();
    return saved;
  }
  lastSaveText_ = false;
  BeginBusy(7032);
  return RequestSaveLog(path) != 0;
}

void AnalyzerWindow::InitMenu(HMENU menu, int position) {
  auto gray = [menu](UINT id, bool grayed) { EnableMenuItem(menu, id, MF_BYCOMMAND | (grayed ? MF_GRAYED : MF_ENABLED)); };
  auto check = [menu](UINT id, bool on) { CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); };
  const bool empty = !display_ || display_->RowCount() == 0;
  const bool opening = (flagsA_ & kALogOpening) != 0, fileMode = (flagsA_ & kAFileMode) != 0;
  switch (position) {
    case 0:
      for (UINT id : {8001u, 8003u, 8004u}) gray(id, opening);
      gray(8002, !fileMode && !opening);
      break;
    case 1:
      gray(8008, empty);
      gray(8009, empty || (flagsA_ & (kAClearing | kAFileMode | kALogOpening)));
      gray(8007, !display_ || display_->SelectedRowCount() == 0);
      gray(8010, empty || findDialog_);
      break;
    case 2:
      check(8015, statusBar_ && statusBar_->Handle() && IsWindowVisible(statusBar_->Handle()));
      gray(8015, !statusBar_);
      check(8013, tree_ && tree_->Handle() && IsWindowVisible(tree_->Handle()));
      gray(8013, !tree_ || (flagsB_ & kBTextFile));
      check(8014, toolbar_ && toolbar_->Handle() && IsWindowVisible(toolbar_->Handle()));
      gray(8014, !toolbar_);
      break;
    case 3: {
      const bool none = !config_;
      for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        UINT id = GetMenuItemID(menu, i);
        if (none && id != 8019 && id != 8053) EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED);
        else if (!none) EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_ENABLED);
      }
      if (!none && config_->lineCount > 1) {
        LineItemMarks marks{menu, false};
        WalkChannelRecords(MakeObjectId(adapter_, -1, -1), &CheckLineItems, &marks);
      } else if (!none && config_->lineCount == 1 && Lines(config_.get())[0].channelCount > 1) {
        ChannelItemMarks marks{menu, 0, false, false};
        WalkChannelRecords(MakeObjectId(adapter_, 0, -1), &CheckChannelItems, &marks);
      }
      if (!none) {
        check(8017, hold_ & 1);
        gray(8017, opening || fileMode || (hold_ & 0x80));
        gray(8053, fileMode);
      }
      break;
    }
    case 4:
      check(8046, statistics_ != nullptr);
      break;
    case 5:
      gray(8049, !fileMode);
      break;
    default:
      // An object menu: a line's popup of the capture menu, or one of the
      // object menus opened for the highlighted object.
      if (config_ && contextMenus_) {
        for (int i = 0; i < 4; ++i)
          if (GetSubMenu(contextMenus_, i) == menu) MarkObjectMenu(menu, SelectedObject());
      }
      break;
  }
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
      } else if (display_) {
        // A row: text 7168, the object and the engine's text of the error.
        char object[256] = "", error[1024] = "";
        DescribeObject(object, sizeof object, static_cast<DWORD>(e.b));
        FormatEngineError(e.a, error, sizeof error, 0);
        std::string row = Loaded(7168) + object + ": " + error;
        if (DisplayRecord* r = FrameDisplay::MakeTextRecord(row.c_str(), -1)) {
          r->marks = 1;
          display_->Append(r, !(flagsA_ & kARedisplay));
        }
      }
      UpdateTree(static_cast<DWORD>(e.b));
      UpdateStatusBar();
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
      UpdateTree(static_cast<DWORD>(e.b));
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
        if (config_ || GetSelectedBoardConfig()) TakeConfiguration(AcquireSelectedBoardConfig(), true);
        UpdateTitle();
        UpdateStatusBar();
        EndBusy();
      }
      break;
    case EVT_ENGINE_READY: {
      flagsA_ |= kAEngineRunning;
      if (closing) {
        if (echoOwed_) echoOwed_ = !RequestEcho();
        break;
      }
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
      DragAcceptFiles(hwnd_, TRUE);
      EndBusy();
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
    case EVT_HOST_INFO_SELECTED:
      if (!closing) {
        host_ = logfile::AcquireHostInfo();
        if (tree_) tree_->SetRootText(host_ ? std::string(host_->computerName, strnlen(host_->computerName, 16)).c_str() : nullptr);
      }
      break;
    case EVT_CONFIG_SELECTED:
      // The reference keeps the configuration alive while it is shown, even
      // when the engine replaces or frees the one it selected.
      if (!closing) TakeConfiguration(AcquireSelectedBoardConfig(), (e.a & 1) != 0);
      break;
    case EVT_RECORD_COPIED: {
      auto* record = reinterpret_cast<TraceRecord*>(e.b);
      if (e.a == 0 && record && record->kind == kTraceFrame) {
        HFONT font = display_ ? reinterpret_cast<HFONT>(SendMessageA(display_->Handle(), WM_GETFONT, 0, 0)) : nullptr;
        FrameEditDialog dialog(hwnd_, record, font);
        dialog.DoModal();
      }
      std::free(record);
      break;
    }
    case EVT_RECORD_REPLACED:
      std::free(reinterpret_cast<void*>(e.b));
      RedisplayAll();
      break;
    case EVT_TRACE_CLEARED:
      BeginBusy(7065);
      flagsA_ |= kAClearing;
      if (display_) display_->Clear();
      [[fallthrough]];
    case EVT_CLEAR_DONE:
      flagsA_ &= ~kAClearing;
      if (!(flagsA_ & kALogOpening)) UpdateStatusBar();
      EndBusy();
      break;
    case EVT_HOLD_RELEASED:
      if (hold_ == 0x80) EndBusy();  // a requested release is done
      hold_ = e.b ? 1 : 0;
      if (!hold_ && display_) {
        display_->Refresh();
        SetFocus(display_->Handle());
      }
      if (toolbar_) {
        SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, kCmdHold, TRUE);
        SendMessageA(toolbar_->Handle(), TB_CHECKBUTTON, kCmdHold, hold_ ? TRUE : FALSE);
      }
      UpdateStatusBar();
      break;
    case EVT_HOLD_STATE:
      if (e.a == 0) hold_ = e.b ? 1 : 0;
      if (toolbar_) SendMessageA(toolbar_->Handle(), TB_CHECKBUTTON, kCmdHold, hold_ ? TRUE : FALSE);
      UpdateStatusBar();
      break;
    case EVT_REDISPLAY_DONE:
      flagsA_ &= ~kARedisplay;
      if (display_) {
        display_->GoToRecord(redisplayAt_);
        display_->Refresh();
        SetFocus(display_->Handle());
      }
      UpdateStatusBar();
      EndBusy();
      break;
    case EVT_LOG_SAVED:
      UpdateTitle();
      EndBusy();
      if (e.a) {
        char text[256];
        if (!FormatEngineError(e.a, text, sizeof text, static_cast<DWORD>(e.b))) text[0] = 0;
        ShowError(hwnd_, 7021, file_.c_str(), text);
      }
      break;
    case EVT_FRAME_NOT_SHOWN:
      if (tree_)
        if (const ChannelRecord* c = ChannelOfObject(static_cast<DWORD>(e.b))) tree_->Flash(c, true);
      break;
    case EVT_REOPENED:
      EndBusy();
      if (e.a) {
        std::string text = Loaded(17003) + Loaded(7176);
        int answer = ShowTextBox(hwnd_, text.c_str(), kAnalyzerTitle, MB_YESNO | MB_ICONQUESTION);
        BeginBusy(7075);
        RequestRediscover(answer == IDYES ? 1 : 0);
      }
      break;
    case EVT_USER_CLOSED_BY_BOARD: {
      SaveCardConfig(GetCardFileConfig(), adapter_, CardVersion());
      if (config_ && config_.get() == GetCardFileConfig() &&
          ShowTextBox(hwnd_, Loaded(7174).c_str(), kAnalyzerTitle, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES)
        SaveFile(nullptr, true);
      FreezeViews(false);
      int answer = ShowTextBox(hwnd_, Loaded(7175).c_str(), kAnalyzerTitle, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
      RequestRediscover(answer == IDYES ? 1 : 0);
      BeginBusy(7075);
      break;
    }
    case EVT_ADAPTER_SWITCHED:
      EndBusy();
      if (e.a == 0)
        adapter_ = static_cast<WORD>(e.b);
      else
        ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      break;
    default:
      break;
  }
}

LRESULT AnalyzerWindow::OnCommand(UINT id, HWND control, WORD notification) {
  id = LOWORD(id);  // the kit passes the whole wParam (accelerators set its high word)
  const bool fileMode = (flagsA_ & kAFileMode) != 0;
  switch (id) {
    case 8001: {
      std::string filter = Loaded(7004);
      for (char& c : filter)
        if (c == '|') c = '\0';
      std::string title = Loaded(7005);
      char chosen[MAX_PATH] = "";
      std::snprintf(chosen, sizeof chosen, "%s", file_.c_str());
      OPENFILENAMEA ofn{};
      ofn.lStructSize = sizeof ofn;
      ofn.hwndOwner = hwnd_;
      ofn.lpstrFilter = filter.c_str();
      ofn.nFilterIndex = (flagsB_ & kBTextFile) ? 2 : 1;
      ofn.lpstrFile = chosen;
      ofn.nMaxFile = sizeof chosen;
      ofn.lpstrTitle = title.c_str();
      ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
      if (GetOpenFileNameA(&ofn))
        OpenFile(chosen, ofn.nFilterIndex == 2 ? kStartFileText : kStartFileLog);
      else if (DWORD error = CommDlgExtendedError())
        ShowWarning(hwnd_, 7006, static_cast<unsigned long>(error));
      return 0;
    }
    case 8002:
      if (!(flagsB_ & kBClosing)) {
        BeginBusy(7036);
        file_.clear();
        UpdateTitle();
        FreezeViews(false);
      }
      RequestBackToLive();
      return 0;
    case 8003:
      SaveFile((flagsA_ & kAFileMode) && !file_.empty() ? file_.c_str() : nullptr, !lastSaveText_);
      return 0;
    case 8004:
      SaveFile(nullptr, true);
      return 0;
    case 8007:
      if (display_) display_->CopySelection();
      return 0;
    case 8008:
      if (display_) display_->SelectAll();
      return 0;
    case 8009:
      BeginBusy(7065);
      flagsA_ |= kAClearing;
      if (display_) display_->Clear();
      RequestClear();
      return 0;
    case 8010:
      if (!findDialog_) {
        find_.hwndOwner = hwnd_;
        find_.lpstrFindWhat = findText_;
        find_.wFindWhatLen = sizeof findText_;
        find_.Flags = FR_DOWN | FR_NOWHOLEWORD;
        findDialog_ = FindTextA(&find_);
        if (!findDialog_) ShowWarning(hwnd_, 7003, static_cast<unsigned long>(CommDlgExtendedError()));
        else findPosition_ = -1;
        UpdateToolbarButtons();
      }
      return 0;
    case 8013:
      if (tree_ && tree_->Handle() && !(flagsB_ & kBTextFile)) {
        bool shown = (GetWindowLongPtrA(tree_->Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
        if (shown) Settings().configPanelWidth = static_cast<DWORD>(TreeWidth());
        ShowWindow(tree_->Handle(), shown ? SW_HIDE : SW_SHOW);
        if (shown) Settings().viewMask &= ~kViewTree; else Settings().viewMask |= kViewTree;
        Layout();
      }
      return 0;
    case 8014:
      if (toolbar_ && toolbar_->Handle()) {
        bool shown = (GetWindowLongPtrA(toolbar_->Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
        ShowWindow(toolbar_->Handle(), shown ? SW_HIDE : SW_SHOW);
        if (shown) Settings().viewMask &= ~kViewToolbar; else Settings().viewMask |= kViewToolbar;
        if (!shown) toolbar_->Rebuild(config_.get());
        Layout();
      }
      return 0;
    case 8015:
      if (statusBar_ && statusBar_->Handle()) {
        bool shown = IsWindowVisible(statusBar_->Handle()) != 0;
        ShowWindow(statusBar_->Handle(), shown ? SW_HIDE : SW_SHOW);
        if (shown) Settings().viewMask &= ~kViewStatusBar; else Settings().viewMask |= kViewStatusBar;
        Layout();
      }
      return 0;
    case 8017:
      if (hold_ & 0x80) return 0;
      if (!RequestHold(hold_ ? 0 : 1, 1)) {
        ShowError(hwnd_, 7028, GetEngineError());
        return 0;
      }
      if (hold_) BeginBusy(7077);
      hold_ = static_cast<BYTE>((hold_ ^ 1) | 0x80);
      if (toolbar_) SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, kCmdHold, FALSE);
      return 0;
    case 8018:
      RedisplayAll();
      return 0;
    case 8019:
      if (display_) display_->PickFont();
      return 0;
    case 8037: {
      // The properties of each distinct object among the selected records:
      // a record's channel, or its line (a line-status record or one
      // without a channel); records of neither are skipped.
      if (!display_ || !config_) return 0;
      struct Objects {
        std::vector<DWORD> ids;
        WORD adapter;
      } objects{{}, adapter_};
      display_->WalkRecords([](DisplayRecord* r, void* context) -> bool {
        auto* o = static_cast<Objects*>(context);
        DWORD id = 0;
        const auto* ch = reinterpret_cast<const ChannelRecord*>(r->channel);
        const auto* line = reinterpret_cast<const LineRecord*>(r->line);
        if (ch && !(r->flags & DR_FLAG_DS1)) id = MakeObjectId(o->adapter, ch->lineIndex, ch->index);
        else if (line) id = MakeObjectId(o->adapter, line->index, -1);
        else if (ch) id = MakeObjectId(o->adapter, ch->lineIndex, -1);
        if (id && std::find(o->ids.begin(), o->ids.end(), id) == o->ids.end()) o->ids.push_back(id);
        return true;
      }, &objects, 1);
      for (DWORD id : objects.ids) {
        LOGFONTA font{};
        bool hadFont = display_->GetFont(&font);
        ObjectPropertySheet sheet(hwnd_, &font, id);
        if (sheet.DoModal() == 1 && hadFont) display_->SetFont(&font);
      }
      return 0;
    }
    case kCmdProperties: {
      LOGFONTA font{};
      bool hadFont = display_ && display_->GetFont(&font);
      ObjectPropertySheet sheet(hwnd_, &font, SelectedObject());
      if (sheet.DoModal() == 1 && hadFont && display_) display_->SetFont(&font);
      return 0;
    }
    case 8045: {
      OptionsSheet sheet(hwnd_, 0xFFFFFFFFu, Settings().bufferMode, Settings().bufferSize);
      sheet.DoModal();
      return 0;
    }
    case 8046:
      delete closedStatistics_;
      closedStatistics_ = nullptr;
      if (statistics_) {
        StatisticsWindow* s = statistics_;
        statistics_ = nullptr;
        delete s;
      } else if (flagsB_ & kStartStatistics) {
        statistics_ = new StatisticsWindow(hwnd_, WM_STATISTICS_NOTIFY);
        RECT r{};
        GetWindowRect(hwnd_, &r);
        int x = r.left - 200 >= 0 ? r.left - 200 : std::min<int>(r.right, GetSystemMetrics(SM_CXSCREEN) - 200);
        statistics_->SetBounds(x, r.top < 0 ? 0 : r.top, 200, 270);
        if (!statistics_->Create(nullptr)) {
          delete statistics_;
          statistics_ = nullptr;
        } else {
          ShowWindow(statistics_->Handle(), SW_SHOWNOACTIVATE);
          statistics_->StartStop(options_.statisticsMs);
        }
      }
      return 0;
    case 8049: {
      HostInfoDialog dialog(hwnd_, host_.get(), config_ ? config_->boardType : 0);
      dialog.DoModal();
      return 0;
    }
    case 8052:
      if (goTo_) {
        SetFocus(goTo_->Handle());
      } else {
        goTo_ = new GoToDialog(hwnd_);
        if (!goTo_->Create(hwnd_)) {
          delete goTo_;
          goTo_ = nullptr;
        } else {
          ShowWindow(goTo_->Handle(), SW_SHOW);
        }
      }
      return 0;
    case 8051: {
      DisplayRecord* r = display_ ? display_->CurrentRecord() : nullptr;
      if (display_) display_->SelectRecord(r ? r->sequence : 0);
      return 0;
    }
    case 8005:
      WinHelpA(hwnd_, helpFile_, HELP_QUIT, 0);
      PostMessageA(hwnd_, WM_CLOSE, 0, 0);
      return 0;
    case 8047:
      WinHelpA(hwnd_, helpFile_, HELP_FINDER, 0);
      return 0;
    case 8048: {
      AboutDialog about(hwnd_, adapter_, g_major < 0 ? 0 : g_major, g_minor < 0 ? 0 : g_minor);
      about.DoModal();
      return 0;
    }
    case 8053: {
      WORD chosen = adapter_;
      AdapterDialog dialog(hwnd_, &chosen, -1);
      if (dialog.DoModal() != IDOK || chosen == adapter_ || chosen >= kUserSlots) return 0;
      BeginBusy(7075);
      SaveCardConfig(GetCardFileConfig(), adapter_, CardVersion());
      flagsB_ &= ~kBCardFileApplied;
      FreezeViews(false);
      const CardEntry& entry = CardTable()[chosen];
      RequestAdapter(chosen, (entry.Flags & CARD_PRESET) ? static_cast<DWORD>(entry.Type) : 0xFFFFFFFFu);
      return 0;
    }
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
  if (id >= kFirstObjectCommand && toolbar_ && control == toolbar_->Handle()) {
    DWORD data = toolbar_->DataOf(id);
    if (data == 0xFFFFFFFFu) return 0;
    BYTE line = static_cast<BYTE>(data >> 8), channel = static_cast<BYTE>(data);
    if (channel == 0xFF) {
      // A line button opens the object menu of its line under the button.
      line_ = line == 0xFF ? -1 : line;
      channel_ = -1;
      RECT r{};
      int index = static_cast<int>(SendMessageA(toolbar_->Handle(), TB_COMMANDTOINDEX, id, 0));
      SendMessageA(toolbar_->Handle(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
      POINT pt{r.left, r.bottom};
      ::ClientToScreen(toolbar_->Handle(), &pt);
      SendMessageA(toolbar_->Handle(), TB_CHECKBUTTON, id, FALSE);
      bool modems = config_ && line != 0xFF && line < config_->lineCount && Lines(config_.get())[line].type == 0x20;
      ShowObjectMenu(pt.x, pt.y, modems ? 2 : 1);
      return 0;
    }
    line_ = line;
    channel_ = channel;
    bool checked = SendMessageA(toolbar_->Handle(), TB_ISBUTTONCHECKED, id, 0) != 0;
    UINT command = checked ? LOWORD(toolbar_->GetChoice(id)) : kCmdCaptureOff;
    if (command) {
      CaptureOrder o = ApplyProtocolCommand(SelectedObject(), command, fileMode);
      pending_ = o.pending;
      if (o.redisplay) flagsB_ |= kBRedisplayWhenAnswered; else flagsB_ &= ~kBRedisplayWhenAnswered;
    }
    return 0;
  }
  if (IsProtocolCommand(id)) {
    CaptureOrder o = ApplyProtocolCommand(SelectedObject(), id, fileMode);
    pending_ = o.pending;
    if (o.redisplay) flagsB_ |= kBRedisplayWhenAnswered; else flagsB_ &= ~kBRedisplayWhenAnswered;
    return 0;
  }
  return UiWindow::OnCommand(id, control, notification);
}

void AnalyzerWindow::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
  if (flags == 0xFFFF && !menu) {  // the menu closed
    if (statusBar_ && statusBar_->Handle() && busy_ == 0) SendMessageA(statusBar_->Handle(), SB_SIMPLE, FALSE, 0);
    return;
  }
  if (statusBar_ && statusBar_->Handle() && !(flags & (MF_POPUP | MF_SEPARATOR))) {
    std::string help = Loaded(item);
    SendMessageA(statusBar_->Handle(), SB_SIMPLE, TRUE, 0);
    SendMessageA(statusBar_->Handle(), SB_SETTEXT, 255 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(help.c_str()));
  }
  if (!config_ || !captureMenu_) return;
  // The highlighted position: a popup's index, else the position of the id.
  auto positionIn = [&](HMENU m) -> int {
    if (flags & MF_POPUP) return static_cast<int>(item);
    for (int i = 0, n = GetMenuItemCount(m); i < n; ++i)
      if (GetMenuItemID(m, i) == item) return i;
    return -1;
  };
  const BoardConfig* c = config_.get();
  if (menu == captureMenu_) {
    int position = positionIn(menu);
    if (c->lineCount == 1) {
      int count = Lines(c)[0].channelCount;
      line_ = 0;
      channel_ = position >= 0 && position < count ? position : -1;
    } else {
      line_ = position >= 0 && position < c->lineCount ? position : -1;
      channel_ = -1;
    }
    return;
  }
  if (c->lineCount > 1) {
    for (int l = 0; l < c->lineCount; ++l) {
      if (GetSubMenu(captureMenu_, l) != menu) continue;
      int count = Lines(c)[l].channelCount, position = positionIn(menu);
      line_ = l;
      channel_ = count >= 2 ? (position >= 0 && position < count ? position : -1) : 0;
      return;
    }
  }
}

std::string AnalyzerWindow::ToolTipText(UINT command) const {
  switch (command) {
    case 8001: return Loaded(7008);
    case 8003: return Loaded(7009);
    case 8007: return Loaded(7011);
    case 8009: return Loaded(7010);
    case 8010: return Loaded(7012);
    case 8017: return Loaded(7073);
    default: break;
  }
  int image = toolbar_ ? toolbar_->LineImageOf(command) : -1;
  char text[128] = "";
  if (image == 0) return Loaded(7029);
  if (image == 1 || image == 2) {
    FormatText(text, 7030, static_cast<unsigned>(image));
    return text;
  }
  if (image >= 3 && image <= 6 && config_ && image - 3 < config_->lineCount) {
    const LineRecord* line = &Lines(config_.get())[image - 3];
    UINT id = 0;
    switch (line->type) {
      case 0x13: id = 7186; break;
      case 0x33: id = 7191; break;
      case 0x44: id = 7163; break;
      case 0x45: id = 7162; break;
      case 0x81: case 0x82: id = 7177; break;
      case 0x83: id = 7178; break;
      default: return "";
    }
    std::snprintf(text, sizeof text, "%s #%u", Loaded(id).c_str(), static_cast<unsigned>(line->index));
    return text;
  }
  if (image == 7) return Loaded(7076);
  if (image == 8) return Loaded(7083);
  return "";
}

DWORD AnalyzerWindow::HelpContextOf(UINT item) {
  struct Row {
    UINT first, last;
    DWORD context;
  };
  static const Row kRows[] = {
      {8001, 8001, 119}, {8003, 8004, 120}, {8007, 8007, 114}, {8008, 8008, 116}, {8009, 8009, 113},
      {8010, 8010, 115}, {8013, 8013, 105}, {8014, 8014, 107}, {8017, 8017, 108}, {8018, 8018, 104},
      {8020, 8020, 109}, {8037, 8037, 109}, {8022, 8022, 132}, {8023, 8024, 131}, {8025, 8025, 122},
      {8031, 8031, 122}, {8050, 8050, 122}, {8026, 8026, 130}, {8028, 8030, 124}, {8032, 8034, 124},
      {8035, 8035, 133}, {8036, 8036, 123}, {8045, 8045, 117}, {8051, 8051, 137}, {8052, 8052, 136},
      {8053, 8053, 141}, {8055, 8056, 211},
  };
  for (const Row& r : kRows)
    if (item >= r.first && item <= r.last) return r.context;
  return 0;
}

int AnalyzerWindow::OnHelp(HELPINFO* info) {
  if (!info) return 0;
  DWORD context = 0;
  if (info->iContextType == HELPINFO_MENUITEM) {
    context = HelpContextOf(static_cast<UINT>(info->iCtrlId));
  } else {
    HWND h = static_cast<HWND>(info->hItemHandle);
    if (tree_ && h == tree_->Handle()) context = 105;
    else if (display_ && h == display_->Handle()) context = 106;
  }
  if (context) WinHelpA(hwnd_, helpFile_, HELP_CONTEXT, context);
  return 1;
}

int AnalyzerWindow::ContextMenuAt(HWND window, int x, int y) {
  if (!config_) return -1;
  const BoardConfig* c = config_.get();
  auto anyClass = [&](BYTE cls) {
    for (BYTE i = 0; i < c->lineCount; ++i)
      if (Lines(c)[i].Class() == cls) return true;
    return false;
  };
  if (tree_ && window == tree_->Handle()) {
    POINT pt{x, y};
    ::ScreenToClient(window, &pt);
    UINT flags = 0;
    HTREEITEM item = tree_->HitTest(pt.x, pt.y, &flags);
    if (!item || !(flags & TVHT_ONITEM)) return -1;
    TVITEMA* it = tree_->GetItem(item, TVIF_PARAM, 0);
    auto* rec = it ? reinterpret_cast<TreeItem*>(it->lParam) : nullptr;
    if (!rec) return -1;
    TreeView_SelectItem(window, item);
    switch (rec->kind) {
      case TreeItem::kAdapter:
        line_ = channel_ = -1;
        return anyClass(kClassAtm) ? 3 : 1;
      case TreeItem::kLine:
        line_ = rec->line->index;
        channel_ = -1;
        if (rec->line->Class() == kClassModem) return 2;
        return rec->line->Class() == kClassAtm ? 3 : 1;
      case TreeItem::kChannel: {
        const ChannelRecord* ch = rec->channel;
        line_ = ch->lineIndex;
        channel_ = ch->index;
        if (ch->kind == kChannelModem) return 2;
        return ch->kind == kChannelD ? 0 : 1;
      }
    }
    return -1;
  }
  if (toolbar_ && window == toolbar_->Handle()) {
    bool modems = line_ >= 0 && line_ < c->lineCount && Lines(c)[line_].type == 0x20;
    return modems ? 2 : 1;
  }
  return -1;
}

int AnalyzerWindow::OnContextMenu(HWND window, UINT position, WORD) {
  int x = static_cast<short>(LOWORD(position)), y = static_cast<short>(HIWORD(position));
  int submenu = ContextMenuAt(window, x, y);
  if (submenu < 0) return 0;
  ShowObjectMenu(x, y, submenu);
  return 1;
}

int AnalyzerWindow::PreTranslate(MSG* msg) {
  if (findDialog_ && IsWindow(findDialog_) && IsDialogMessageA(findDialog_, msg)) return 1;
  return goTo_ && goTo_->Handle() && IsDialogMessageA(goTo_->Handle(), msg) ? 1 : 0;
}

LRESULT AnalyzerWindow::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == findMessage_ && findMessage_) {
    auto* fr = reinterpret_cast<FINDREPLACEA*>(lp);
    if (fr->Flags & FR_DIALOGTERM) {
      findDialog_ = nullptr;
      UpdateToolbarButtons();
      if (display_) SetFocus(display_->Handle());
    } else if ((fr->Flags & FR_FINDNEXT) && display_) {
      int found = display_->Find(fr->lpstrFindWhat, fr->Flags, findPosition_);
      if (found < 0)
        ShowWarning(findDialog_ ? findDialog_ : hwnd_, 7038, fr->lpstrFindWhat);
      else
        findPosition_ = (fr->Flags & FR_DOWN) ? found + 1 : found - 1;
    }
    return 0;
  }
  switch (msg) {
    case WM_DISPLAY_NOTIFY: {
      auto* n = reinterpret_cast<const FrameDisplayNotify*>(lp);
      if (n && n->code == kNotifyDoubleClick && (flagsB_ & kStartEditFrames) && (n->marks & 3) == 0 &&
          n->sequence != 0) {
        // The frame's copy, asked of the engine; the dialog opens on its answer.
        DWORD size = GetStoredSize(n->sequence);
        if (size) {
          auto* r = static_cast<TraceRecord*>(std::calloc(1, std::max<std::size_t>(size, sizeof(TraceRecord))));
          if (r) {
            r->size = size;
            r->sequence = n->sequence;
            if (!RequestRecord(r)) std::free(r);
          }
        }
      }
      if (n && n->code == kNotifyCurrentRow) UpdateRowPart();
      if (n && (n->code == kNotifySelection || n->code == kNotifySelectionClearing) && toolbar_)
        SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, 8007, n->code == kNotifySelection);
      if (n && n->code == kNotifyRightClick && contextMenus_ && display_ && display_->RowCount()) {
        POINT pt{n->first, n->second};
        ::ClientToScreen(display_->Handle(), &pt);
        TrackPopupMenu(GetSubMenu(contextMenus_, 4), TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_, nullptr);
      }
      return 0;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr && hdr->code == static_cast<UINT>(TTN_NEEDTEXTA)) {
        auto* tip = reinterpret_cast<NMTTDISPINFOA*>(lp);
        std::string text = ToolTipText(static_cast<UINT>(hdr->idFrom));
        std::snprintf(tip->szText, sizeof tip->szText, "%s", text.c_str());
        tip->lpszText = tip->szText;
        return 0;
      }
      break;
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(
          LoadIconRes(1000, wp == kIconSmall ? 16 : 32, GetModuleInstance()));
    case WM_TREE_NOTIFY:
      OnTreeNotify(reinterpret_cast<const TreeNotify*>(lp));
      return 0;
    case WM_LBUTTONDOWN: {
      int x = static_cast<short>(LOWORD(lp)), tree = TreeWidth();
      if (tree && x >= tree && x < tree + kSplitter) {
        splitterDrag_ = true;
        SetCapture(hwnd_);
        return 0;
      }
      break;
    }
    case WM_MOUSEMOVE:
      if (splitterDrag_) {
        Settings().configPanelWidth = static_cast<DWORD>(SplitterWidthFor(static_cast<short>(LOWORD(lp))));
        Layout();
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (splitterDrag_) {
        splitterDrag_ = false;
        ReleaseCapture();
        return 0;
      }
      break;
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wp) == hwnd_ && LOWORD(lp) == HTCLIENT) {
        POINT pt{};
        GetCursorPos(&pt);
        ::ScreenToClient(hwnd_, &pt);
        int tree = TreeWidth();
        if (tree && pt.x >= tree && pt.x < tree + kSplitter) {
          SetCursor(LoadCursorA(nullptr, IDC_SIZEWE));
          return TRUE;
        }
      }
      break;
    case WM_STATISTICS_NOTIFY:
      if (wp == 2 && statistics_ && statistics_->Handle() == reinterpret_cast<HWND>(lp)) {
        closedStatistics_ = statistics_;  // its window is going: the object goes later
        statistics_ = nullptr;
      }
      return 0;
    case WM_GOTO_REQUEST:
      if (LOWORD(wp) == kGoToRow && display_) display_->GoToRow(static_cast<int>(lp) - 1);
      if (LOWORD(wp) == kGoToFrame && display_) display_->GoToRecord(static_cast<DWORD>(lp));
      if (LOWORD(wp) == kGoToClosed) {
        delete goTo_;
        goTo_ = nullptr;
      }
      return 0;
    case WM_MENUSELECT:
      OnMenuSelect(LOWORD(wp), HIWORD(wp), reinterpret_cast<HMENU>(lp));
      return 0;
    case WM_INITMENUPOPUP: {
      HMENU menu = reinterpret_cast<HMENU>(wp);
      HMENU bar = GetMenu(hwnd_);
      int position = -1;
      for (int i = 0, n = bar ? GetMenuItemCount(bar) : 0; i < n; ++i)
        if (GetSubMenu(bar, i) == menu) position = i;
      InitMenu(menu, position);
      return 0;
    }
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
      LayoutStatusBar();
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
  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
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
  w->SetHelpFile(help);
  SetProgramHelpFile(help);
  if (!LoadAccelTable(5000)) ShowApiError(w->Handle(), 7002, 5000u);
  if (!StartEngine(&Announce, w->Handle(), w->Adapter())) {
    char text[256];
    if (!FormatEngineError(GetEngineError(), text, sizeof text, 0)) text[0] = 0;
    ShowTextBox(nullptr, text, Loaded(IDS_UI_ERROR).c_str(), MB_ICONERROR);
    DestroyWindow(w->Handle());
    SetMainWindow(nullptr);
    SetProgramHelpFile(nullptr);
    delete w;
    std::free(help);
    FreeResourceLibrary();
    return -5;
  }
  w->SetEngineStarted(true);
  int code = RunMessageLoop();  // deletes the window object, which writes the settings
  WaitEngineEnd();
  SetProgramHelpFile(nullptr);
  std::free(help);
  return code;
}

}  // namespace orb::analyzer
