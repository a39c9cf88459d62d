#include "app/analyzer_window.h"

#include "analyzerres/resource.h"
#include "window_parts.h"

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

using namespace window;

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

namespace window {

WORD CardVersion() { return CardFileVersion(static_cast<BYTE>(g_major), static_cast<BYTE>(g_minor)); }
int ProgramMajor() { return g_major < 0 ? 0 : g_major; }
int ProgramMinor() { return g_minor < 0 ? 0 : g_minor; }

}  // namespace window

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
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  Placement p = PlacementFor(Settings(), cx, cy);
  x_ = p.x;
  y_ = p.y;
  width_ = p.width;
  height_ = p.height;
  if (width_ == CW_USEDEFAULT) {
    // No size stored: three quarters of the screen each way, the size an
    // overlapped window of Windows gets for CW_USEDEFAULT (the window
    // system's own default is too small for the tree beside the display).
    width_ = cx * 3 / 4;
    height_ = cy * 3 / 4;
  }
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
  HMENU menu = LoadMenuRes(IDR_MAIN_MENU, GetResourceInstance());
  if (menu) {
    if (flagsB_ & kStartStatistics) {
      HMENU tools = GetSubMenu(menu, 4);
      AppendMenuA(tools, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(tools, MF_STRING, IDM_TOOLS_STATISTICS, LoadedText(IDS_MENU_STATISTICS).c_str());
    }
    SetMenu(hwnd_, menu);
    captureMenu_ = GetSubMenu(menu, 3);
  }
  contextMenus_ = LoadMenuRes(IDR_OBJECT_MENUS, GetResourceInstance());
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
    int menu = SelectTreeObject(rec);
    if (c->protocol) OnCommand(kCmdCaptureOff, nullptr, 0);
    else if (c->flags & kChannelRs232Watch) OnCommand(kCmdRs232Watch, nullptr, 0);
    else if (c->flags & kChannelDciWatch) OnCommand(kCmdDciWatch, nullptr, 0);
    else ShowObjectMenu(n->x, n->y, menu);
    return;
  }
  if (n->code == 1 && rec->line) {
    int menu = SelectTreeObject(rec);
    if (rec->state == kNotWatched) ShowObjectMenu(n->x, n->y, menu);
    else OnCommand(kCmdCaptureOff, nullptr, 0);
    return;
  }
  if (n->code == 2) ShowObjectMenu(n->x, n->y, SelectTreeObject(rec));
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
    title += LoadedText(AdapterTypeTextId(static_cast<int>(config_->boardType)));
    FormatText(model, IDS_ADAPTER_NUMBER, static_cast<unsigned>(adapter_));
    title += model;
  }
  SetWindowTextA(hwnd_, title.c_str());
}

namespace {

// What a part of the status bar needs beside its text: its frame and the
// room on either side of the text.
constexpr int kPartTextRoom = 8;

// The width the text a part holds needs, in the bar's font.
int PartTextWidth(HWND bar, int part) {
  const LRESULT length = SendMessageA(bar, SB_GETTEXTLENGTHA, static_cast<WPARAM>(part), 0);
  if (LOWORD(length) == 0 || (HIWORD(length) & SBT_OWNERDRAW)) return 0;
  std::string text(LOWORD(length) + 1u, '\0');
  SendMessageA(bar, SB_GETTEXTA, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::strlen(text.c_str()));
  HDC dc = GetDC(bar);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(bar, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(bar, dc);
  return size.cx + kPartTextRoom;
}

}  // namespace

// The parts' right edges are 130, 185 (285 and 365 on a board of type 6),
// then 150 pixels from the bar's right end and the bar's height from it. A
// part whose text is wider than that pushes its edge, and the fixed edges
// after it, to the right (the part before the last one gives way to the
// last one), so that the counts of a large capture show whole.
void AnalyzerWindow::LayoutStatusBar() {
  if (!statusBar_ || !statusBar_->Handle()) return;
  const HWND bar = statusBar_->Handle();
  RECT r{};
  GetClientRect(bar, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const std::vector<int> fixed =
      config_ && config_->boardType == 6 ? std::vector<int>{130, 185, 285, 365} : std::vector<int>{130, 185};
  std::vector<int> edges;
  int pushed = 0, left = 0;
  for (size_t i = 0; i < fixed.size(); ++i) {
    const int edge = std::max(fixed[i] + pushed, left + PartTextWidth(bar, static_cast<int>(i)));
    pushed = edge - fixed[i];
    edges.push_back(edge);
    left = edge;
  }
  const int last = static_cast<int>(edges.size()) + 1;
  const int beforeLast = std::min(w - 150, w - h - PartTextWidth(bar, last));
  edges.push_back(std::max(beforeLast, left));
  edges.push_back(w - h);
  std::vector<int> now(edges.size());
  const int count = static_cast<int>(SendMessageA(bar, SB_GETPARTS, now.size(), reinterpret_cast<LPARAM>(now.data())));
  if (count == static_cast<int>(edges.size()) && now == edges) return;
  SendMessageA(bar, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
}

void AnalyzerWindow::UpdateStatusBar() {
  if (!statusBar_ || !statusBar_->Handle()) return;
  char text[256] = "";
  DWORD records = display_ ? display_->RecordCount() : 0, rows = display_ ? display_->RowCount() : 0;
  if (flagsB_ & kBTextFile)
    FormatText(text, IDS_STATUS_TEXT_FILE, static_cast<unsigned>(rows));
  else if (!(flagsA_ & kAEngineRunning) && !(flagsA_ & kAFileMode))
    FormatText(text, IDS_STATUS_NO_ENGINE);
  else if (display_ && display_->Limit() != 0 && records == display_->Limit() && display_->Mode() != kLimitNone)
    FormatText(text, IDS_STATUS_BUFFER_FULL, static_cast<unsigned>(rows));
  else if (records == 0)
    FormatText(text, IDS_STATUS_NO_RECORD, static_cast<unsigned>(rows));
  else
    FormatText(text, records == 1 ? IDS_STATUS_ONE_RECORD : IDS_STATUS_RECORDS, static_cast<unsigned>(records),
               static_cast<unsigned>(rows));
  SendMessageA(statusBar_->Handle(), SB_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  DWORD bytes = display_ ? display_->BytesHeld() : 0;
  if (bytes > 1024)
    FormatText(text, IDS_KB_HELD, static_cast<unsigned long>(bytes >> 10));
  else
    FormatText(text, IDS_BYTES_HELD, static_cast<unsigned long>(bytes));
  SendMessageA(statusBar_->Handle(), SB_SETTEXT, 1, reinterpret_cast<LPARAM>(text));
  UpdateRowPart();
  UpdateToolbarButtons();
}

void AnalyzerWindow::UpdateToolbarButtons() {
  if (!toolbar_ || !toolbar_->Handle()) return;
  const bool rows = display_ && display_->RowCount() > 0;
  auto enable = [&](UINT id, bool on) { SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, id, on ? TRUE : FALSE); };
  enable(IDM_EDIT_CLEAR, rows && !(flagsA_ & (kAClearing | kAFileMode | kALogOpening)));
  enable(IDM_EDIT_FIND, rows && !findDialog_);
  enable(IDM_EDIT_COPY, display_ && display_->SelectedRowCount() > 0);
}

void AnalyzerWindow::EnableButton(UINT command, bool on) {
  if (toolbar_ && toolbar_->Handle()) SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, command, on ? TRUE : FALSE);
}

void AnalyzerWindow::UpdateRowPart() {
  if (!statusBar_ || !statusBar_->Handle()) return;
  char text[256] = "";
  DisplayRecord* r = display_ ? display_->CurrentRecord() : nullptr;
  FormatText(text, IDS_STATUS_POSITION, static_cast<unsigned long>(r ? r->sequence : 0),
             static_cast<unsigned long>(display_ ? display_->CurrentRow() + 1 : 0));
  SendMessageA(statusBar_->Handle(), SB_SETTEXT, 3, reinterpret_cast<LPARAM>(text));
  LayoutStatusBar();  // a text grown past its part widens it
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
  ShowTextBox(hwnd_, text, LoadedText(captionId).c_str(),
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


void AnalyzerWindow::BeginBusy(UINT textId) {
  if (busy_++ != 0) return;
  savedCursor_ = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  if (statusBar_ && statusBar_->Handle()) {
    SendMessageA(statusBar_->Handle(), SB_SIMPLE, TRUE, 0);
    std::string text = LoadedText(textId);
    SendMessageA(statusBar_->Handle(), SB_SETTEXT, 255 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text.c_str()));
  }
}

void AnalyzerWindow::EndBusy() {
  if (busy_ == 0 || --busy_ != 0) return;
  if (!(flagsA_ & (kAClearing | kARedisplay | kALogOpening)) && statusBar_ && statusBar_->Handle())
    SendMessageA(statusBar_->Handle(), SB_SIMPLE, FALSE, 0);
  SetCursor(savedCursor_);
}

void AnalyzerWindow::ShowTree(bool show) {
  if (!tree_ || !tree_->Handle()) return;
  bool shown = (GetWindowLongPtrA(tree_->Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
  if (shown == show) return;
  if (!show) Settings().configPanelWidth = static_cast<DWORD>(TreeWidth());
  ShowWindow(tree_->Handle(), show ? SW_SHOW : SW_HIDE);
  Layout();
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
        ShowWarning(findDialog_ ? findDialog_ : hwnd_, IDS_NOT_FOUND, fr->lpstrFindWhat);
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
        SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, IDM_EDIT_COPY, n->code == kNotifySelection);
      if (n && n->code == kNotifyRightClick && contextMenus_ && display_ && display_->RowCount()) {
        POINT pt{n->first, n->second};
        ::ClientToScreen(display_->Handle(), &pt);
        TrackPopupMenu(GetSubMenu(contextMenus_, kMenuDisplay), TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_, nullptr);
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
          LoadIconRes(IDI_GT4SCOPE, wp == kIconSmall ? 16 : 32, GetModuleInstance()));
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
      if (busy_) {
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        return TRUE;
      }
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
  if (!GetClassInfoA(GetModuleInstance(), kAnalyzerClass, &known) && !RegisterMainClass(kAnalyzerClass, IDI_GT4SCOPE, nullptr)) {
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
  if (!LoadAccelTable(IDR_ACCELERATORS)) ShowApiError(w->Handle(), IDS_NO_ACCELERATORS, 5000u);
  if (!StartEngine(&Announce, w->Handle(), w->Adapter())) {
    char text[256];
    if (!FormatEngineError(GetEngineError(), text, sizeof text, 0)) text[0] = 0;
    ShowTextBox(nullptr, text, LoadedText(IDS_UI_ERROR).c_str(), MB_ICONERROR);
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
