// The main window's commands, menu by menu, and its files: opening, saving and
// showing everything again.
#include "app/analyzer_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analyzerres/resource.h"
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
#include "uikit/app.h"
#include "win32/file.h"
#include "win32/process.h"

#include "window_parts.h"

namespace orb::analyzer {

using namespace window;

LRESULT AnalyzerWindow::OnCommand(UINT id, HWND control, WORD notification) {
  id = LOWORD(id);  // the kit passes the whole wParam (accelerators set its high word)
  if (FileCommand(id) || EditCommand(id) || ViewCommand(id) || ToolsCommand(id) || CaptureCommand(id, control))
    return 0;
  return UiWindow::OnCommand(id, control, notification);
}

// The file menu: open, close, save, save as and exit.
bool AnalyzerWindow::FileCommand(UINT id) {
  switch (id) {
    case IDM_FILE_OPEN: {
      std::string filter = LoadedText(IDS_OPEN_FILTER);
      for (char& c : filter)
        if (c == '|') c = '\0';
      std::string title = LoadedText(IDS_OPEN_TITLE);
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
        ShowWarning(hwnd_, IDS_OPEN_DIALOG_FAILED, static_cast<unsigned long>(error));
      return true;
    }
    case IDM_FILE_CLOSE:
      if (!(flagsB_ & kBClosing)) {
        if (flagsB_ & kBTreeHidden) {
          flagsB_ &= ~kBTreeHidden;
          ShowTree(true);
        }
        BeginBusy(IDS_BUSY_LIVE);
        file_.clear();
        UpdateTitle();
        FreezeViews(false);
      }
      RequestBackToLive();
      return true;
    case IDM_FILE_SAVE:
      SaveFile((flagsA_ & kAFileMode) && !file_.empty() ? file_.c_str() : nullptr, !lastSaveText_);
      return true;
    case IDM_FILE_SAVE_AS:
      SaveFile(nullptr, true);
      return true;
    case IDM_FILE_EXIT:
      WinHelpA(hwnd_, helpFile_, HELP_QUIT, 0);
      PostMessageA(hwnd_, WM_CLOSE, 0, 0);
      return true;
    default:
      return false;
  }
}

// The edit menu and the display's menu: copy, select, clear, find, go to and
// the properties of the selected records' objects.
bool AnalyzerWindow::EditCommand(UINT id) {
  switch (id) {
    case IDM_EDIT_COPY:
      if (display_) display_->CopySelection();
      return true;
    case IDM_EDIT_SELECT_ALL:
      if (display_) display_->SelectAll();
      return true;
    case IDM_EDIT_CLEAR:
      BeginBusy(IDS_BUSY_CLEARING);
      flagsA_ |= kAClearing;
      if (display_) display_->Clear();
      RequestClear();
      return true;
    case IDM_EDIT_FIND:
      if (!findDialog_) {
        find_.hwndOwner = hwnd_;
        find_.lpstrFindWhat = findText_;
        find_.wFindWhatLen = sizeof findText_;
        find_.Flags = FR_DOWN | FR_NOWHOLEWORD;
        findDialog_ = FindTextA(&find_);
        if (!findDialog_)
          ShowWarning(hwnd_, IDS_FIND_DIALOG_FAILED, static_cast<unsigned long>(CommDlgExtendedError()));
        else findPosition_ = -1;
        UpdateToolbarButtons();
      }
      return true;
    case IDM_DISPLAY_PROPERTIES: {
      // The properties of each distinct object among the selected records:
      // a record's channel, or its line (a line-status record or one
      // without a channel); records of neither are skipped.
      if (!display_ || !config_) return true;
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
      return true;
    }
    case IDM_EDIT_GO_TO:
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
      return true;
    case IDM_EDIT_SELECT_RECORD: {
      DisplayRecord* r = display_ ? display_->CurrentRecord() : nullptr;
      if (display_) display_->SelectRecord(r ? r->sequence : 0);
      return true;
    }
    default:
      return false;
  }
}

// The view menu: the tree, the toolbar and the status bar shown or hidden,
// and everything shown again.
bool AnalyzerWindow::ViewCommand(UINT id) {
  switch (id) {
    case IDM_VIEW_TREE:
      if (tree_ && tree_->Handle() && !(flagsB_ & kBTextFile)) {
        bool shown = (GetWindowLongPtrA(tree_->Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
        ShowTree(!shown);
        if (shown) Settings().viewMask &= ~kViewTree; else Settings().viewMask |= kViewTree;
      }
      return true;
    case IDM_VIEW_TOOLBAR:
      if (toolbar_ && toolbar_->Handle()) {
        bool shown = (GetWindowLongPtrA(toolbar_->Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
        ShowWindow(toolbar_->Handle(), shown ? SW_HIDE : SW_SHOW);
        if (shown) Settings().viewMask &= ~kViewToolbar; else Settings().viewMask |= kViewToolbar;
        if (!shown) toolbar_->Rebuild(config_.get());
        Layout();
      }
      return true;
    case IDM_VIEW_STATUS_BAR:
      if (statusBar_ && statusBar_->Handle()) {
        bool shown = IsWindowVisible(statusBar_->Handle()) != 0;
        ShowWindow(statusBar_->Handle(), shown ? SW_HIDE : SW_SHOW);
        if (shown) Settings().viewMask &= ~kViewStatusBar; else Settings().viewMask |= kViewStatusBar;
        Layout();
      }
      return true;
    case IDM_VIEW_REDISPLAY:
      RedisplayAll();
      return true;
    default:
      return false;
  }
}

// The tools and help menus: options, statistics, help, about and the host.
bool AnalyzerWindow::ToolsCommand(UINT id) {
  switch (id) {
    case IDM_TOOLS_OPTIONS: {
      OptionsSheet sheet(hwnd_, 0xFFFFFFFFu, Settings().bufferMode, Settings().bufferSize);
      sheet.DoModal();
      return true;
    }
    case IDM_TOOLS_STATISTICS:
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
      return true;
    case IDM_HELP_HOST: {
      HostInfoDialog dialog(hwnd_, host_.get(), config_ ? config_->boardType : 0);
      dialog.DoModal();
      return true;
    }
    case IDM_HELP_CONTENTS:
      WinHelpA(hwnd_, helpFile_, HELP_FINDER, 0);
      return true;
    case IDM_HELP_ABOUT: {
      AboutDialog about(hwnd_, adapter_, ProgramMajor(), ProgramMinor());
      about.DoModal();
      return true;
    }
    default:
      return false;
  }
}

// The capture menu, the object menus and the toolbar's line and channel
// buttons: hold, font, adapter, properties, watches and protocols.
bool AnalyzerWindow::CaptureCommand(UINT id, HWND control) {
  const bool fileMode = (flagsA_ & kAFileMode) != 0;
  switch (id) {
    case IDM_CAPTURE_HOLD:
      if (hold_ & 0x80) return true;
      if (!RequestHold(hold_ ? 0 : 1, 1)) {
        ShowError(hwnd_, IDS_HOLD_FAILED, GetEngineError());
        return true;
      }
      if (hold_) BeginBusy(IDS_BUSY_RELEASING);
      hold_ = static_cast<BYTE>((hold_ ^ 1) | 0x80);
      if (toolbar_) SendMessageA(toolbar_->Handle(), TB_ENABLEBUTTON, kCmdHold, FALSE);
      return true;
    case IDM_CAPTURE_FONT:
      if (display_) display_->PickFont();
      return true;
    case kCmdProperties: {
      LOGFONTA font{};
      bool hadFont = display_ && display_->GetFont(&font);
      ObjectPropertySheet sheet(hwnd_, &font, SelectedObject());
      if (sheet.DoModal() == 1 && hadFont && display_) display_->SetFont(&font);
      return true;
    }
    case IDM_CAPTURE_ADAPTER: {
      WORD chosen = adapter_;
      AdapterDialog dialog(hwnd_, &chosen, -1);
      if (dialog.DoModal() != IDOK || chosen == adapter_ || chosen >= kUserSlots) return true;
      BeginBusy(IDS_BUSY_OPENING_ADAPTER);
      SaveCardConfig(GetCardFileConfig(), adapter_, CardVersion());
      flagsB_ &= ~kBCardFileApplied;
      FreezeViews(false);
      const CardEntry& entry = CardTable()[chosen];
      RequestAdapter(chosen, (entry.Flags & CARD_PRESET) ? static_cast<DWORD>(entry.Type) : 0xFFFFFFFFu);
      return true;
    }
    case kCmdDciWatch:
    case kCmdAlarmWatch:
    case kCmdRs232Watch: {
      CaptureOrder o = ApplyWatchCommand(SelectedObject(), id, fileMode);
      pending_ = o.pending;
      if (o.redisplay) flagsB_ |= kBRedisplayWhenAnswered; else flagsB_ &= ~kBRedisplayWhenAnswered;
      return true;
    }
    default:
      break;
  }
  if (id >= kFirstObjectCommand && toolbar_ && control == toolbar_->Handle()) {
    DWORD data = toolbar_->DataOf(id);
    if (data == 0xFFFFFFFFu) return true;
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
      ShowObjectMenu(pt.x, pt.y, ContextMenuAt(toolbar_->Handle(), pt.x, pt.y));
      return true;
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
    return true;
  }
  if (IsProtocolCommand(id)) {
    CaptureOrder o = ApplyProtocolCommand(SelectedObject(), id, fileMode);
    pending_ = o.pending;
    if (o.redisplay) flagsB_ |= kBRedisplayWhenAnswered; else flagsB_ &= ~kBRedisplayWhenAnswered;
    return true;
  }
  return false;
}

void AnalyzerWindow::OpenFile(const char* path, DWORD kind) {
  if (flagsA_ & (kAFileMode | kALogOpening)) {
    if (ShowConfirm(hwnd_, IDS_REPLACE_FILE) != IDYES) return;
    flagsA_ &= ~(kAFileMode | kALogOpening);
  }
  DragAcceptFiles(hwnd_, FALSE);
  EnableButton(IDM_FILE_OPEN, false);
  file_ = path;
  if (kind == kStartFileText) {
    flagsB_ |= kBTextFile;
    BeginBusy(IDS_BUSY_OPENING_FILE);
    if (display_ && display_->LoadTextFile(hwnd_, path)) {
      flagsA_ |= kAFileMode;
      PauseStoring(1);
      TakeConfiguration(BoardConfigRef(), false);
      SetCardFileConfig(nullptr);
      // The tree has nothing to show for a text: it goes until the file is
      // closed. The view mask keeps the user's choice.
      if (tree_ && tree_->Handle() && (GetWindowLongPtrA(tree_->Handle(), GWL_STYLE) & WS_VISIBLE)) {
        flagsB_ |= kBTreeHidden;
        ShowTree(false);
      }
      UpdateTitle();
      UpdateStatusBar();
    } else {
      flagsB_ &= ~kBTextFile;
    }
    DragAcceptFiles(hwnd_, TRUE);
    EnableButton(IDM_FILE_OPEN, true);
    EndBusy();
    return;
  }
  TakeConfiguration(BoardConfigRef(), false);
  flagsA_ |= kALogOpening;
  flagsB_ &= ~kBTextFile;
  BeginBusy(IDS_BUSY_OPENING_FILE);
  if (display_) display_->Clear();
  FreezeViews(true);  // the replayed records are shown
  RequestOpenLog(path);
}

void AnalyzerWindow::RedisplayAll() {
  if (!config_ || (flagsA_ & kARedisplay) || hold_ == 0x80) return;
  BeginBusy(IDS_BUSY_REDISPLAY);
  flagsA_ |= kARedisplay;
  DisplayRecord* current = display_ ? display_->CurrentRecord() : nullptr;
  redisplayAt_ = current ? current->sequence : 0;
  if (display_) display_->Clear();
  RequestRedisplay();
}

bool AnalyzerWindow::SaveFile(const char* path, bool asLog) {
  char chosen[MAX_PATH] = "";
  if (!path) {
    std::string filter = LoadedText(IDS_SAVE_FILTER);
    for (char& c : filter)
      if (c == '|') c = '\0';
    std::string title = LoadedText(IDS_SAVE_TITLE);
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
      if (DWORD error = CommDlgExtendedError())
        ShowWarning(hwnd_, IDS_SAVE_DIALOG_FAILED, static_cast<unsigned long>(error));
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
  EnableButton(IDM_FILE_SAVE, false);
  BeginBusy(IDS_BUSY_SAVING);
  return RequestSaveLog(path) != 0;
}

}  // namespace orb::analyzer
