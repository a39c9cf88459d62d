// The main window's engine events, by kind.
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

void AnalyzerWindow::HandleEngineEvent(const EngineItem& e) {
  if (EngineStateEvent(e) || CaptureEvent(e) || FileEvent(e)) return;
  DisplayEvent(e);
}

// The engine's life and the adapter: stopped, ended, ready, back to live,
// the echo of a close, users reopened or closed by the board, the adapter
// switched.
bool AnalyzerWindow::EngineStateEvent(const EngineItem& e) {
  const bool closing = (flagsB_ & kBClosing) != 0;
  switch (e.code) {
    case EVT_ENGINE_STOPPED:
      flagsA_ &= ~kAEngineRunning;
      engineAlive_ = false;
      if (closing) DestroyWindow(hwnd_);
      return true;
    case EVT_ENGINE_ENDED:
      flagsA_ &= ~kAEngineRunning;
      engineAlive_ = false;
      if (closing) DestroyWindow(hwnd_);  // nothing is left to stop
      return true;
    case EVT_ECHO:
      if (closing) RequestBackToLive();
      return true;
    case EVT_BACK_TO_LIVE:
      flagsA_ &= ~(kAFileMode | kALogOpening);
      flagsB_ &= ~kBTextFile;
      if (closing) {
        SaveCardConfig(GetCardFileConfig(), adapter_, CardVersion());
        stopRequested_ = true;
        StopEngine();
      } else {
        if (config_ || GetSelectedBoardConfig()) TakeConfiguration(AcquireSelectedBoardConfig(), true);
        if (GetLiveBoardConfig()) EnableButton(IDM_CAPTURE_HOLD, true);
        UpdateTitle();
        UpdateStatusBar();
        EndBusy();
      }
      return true;
    case EVT_ENGINE_READY: {
      flagsA_ |= kAEngineRunning;
      if (closing) {
        if (echoOwed_) echoOwed_ = !RequestEcho();
        return true;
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
      return true;
    }
    case EVT_REOPENED:
      EndBusy();
      if (e.a) {
        std::string text = LoadedText(IDS_KIT_FAILED_TO_DIALOG) + LoadedText(IDS_LOOK_FOR_LINES_AGAIN);
        int answer = ShowTextBox(hwnd_, text.c_str(), kAnalyzerTitle, MB_YESNO | MB_ICONQUESTION);
        BeginBusy(IDS_BUSY_OPENING_ADAPTER);
        RequestRediscover(answer == IDYES ? 1 : 0);
      }
      return true;
    case EVT_USER_CLOSED_BY_BOARD: {
      SaveCardConfig(GetCardFileConfig(), adapter_, CardVersion());
      if (config_ && config_.get() == GetCardFileConfig() &&
          ShowTextBox(hwnd_, LoadedText(IDS_LINES_CHANGED_SAVE).c_str(), kAnalyzerTitle,
                      MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES)
        SaveFile(nullptr, true);
      FreezeViews(false);
      int answer = ShowTextBox(hwnd_, LoadedText(IDS_OPEN_ADAPTER_AGAIN).c_str(), kAnalyzerTitle,
                               MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
      RequestRediscover(answer == IDYES ? 1 : 0);
      BeginBusy(IDS_BUSY_OPENING_ADAPTER);
      return true;
    }
    case EVT_ADAPTER_SWITCHED:
      EndBusy();
      if (e.a == 0)
        adapter_ = static_cast<WORD>(e.b);
      else
        ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      return true;

    default:
      return false;
  }
}

// The answers to the capture commands: protocols, watches, the buffer mode,
// and frames that could not be shown.
bool AnalyzerWindow::CaptureEvent(const EngineItem& e) {
  const bool ignoreViews = (flagsB_ & (kBClosing | kBFrozen)) != 0;
  switch (e.code) {
    case EVT_PROTOCOL_SET:
    case EVT_DATA_WATCH_DROPPED: {
      if (ignoreViews) return true;
      if (e.a == 0) {
        BYTE code = static_cast<BYTE>(e.c);
        WalkChannelRecords(static_cast<DWORD>(e.b), &SetProtocolField, &code);
      } else if (display_) {
        // A row: text IDS_PROTOCOL_CHANGED_ON, the object and the engine's text of the error.
        char object[256] = "", error[1024] = "";
        DescribeObject(object, sizeof object, static_cast<DWORD>(e.b));
        FormatEngineError(e.a, error, sizeof error, 0);
        std::string row = LoadedText(IDS_PROTOCOL_CHANGED_ON) + object + ": " + error;
        if (DisplayRecord* r = FrameDisplay::MakeTextRecord(row.c_str(), -1)) {
          r->marks = 1;
          display_->Append(r, !(flagsA_ & kARedisplay));
        }
      }
      UpdateTree(static_cast<DWORD>(e.b));
      UpdateStatusBar();
      CountDown();
      return true;
    }
    case EVT_ALARMS_SET:
    case EVT_ALARMS_DROPPED: {
      if (ignoreViews) return true;
      if (e.a == 0) {
        DWORD on = e.c;
        WalkLineRecords(static_cast<DWORD>(e.b), &SetAlarmFlag, &on);
      } else {
        ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      }
      CountDown();
      return true;
    }
    case EVT_RS232_SET:
    case EVT_RS232_DROPPED:
    case EVT_DCI_SET:
    case EVT_DCI_DROPPED: {
      if (ignoreViews) return true;
      if (e.a == 0) {
        DWORD on = e.c;
        bool dci = e.code == EVT_DCI_SET || e.code == EVT_DCI_DROPPED;
        WalkChannelRecords(static_cast<DWORD>(e.b), dci ? &SetDciFlag : &SetRs232Flag, &on);
      } else {
        ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      }
      UpdateTree(static_cast<DWORD>(e.b));
      CountDown();
      return true;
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
                    LoadedText(IDS_UI_ERROR).c_str(), MB_ICONERROR);
      }
      return true;
    case EVT_FRAME_NOT_SHOWN:
      if (tree_)
        if (const ChannelRecord* c = ChannelOfObject(static_cast<DWORD>(e.b))) tree_->Flash(c, true);
      return true;
    default:
      return false;
  }
}

// Log files and what they bring: opened, saved, the host and the
// configuration selected.
bool AnalyzerWindow::FileEvent(const EngineItem& e) {
  const bool closing = (flagsB_ & kBClosing) != 0;
  switch (e.code) {
    case EVT_LOG_OPENED: {
      flagsA_ &= ~kALogOpening;
      DragAcceptFiles(hwnd_, TRUE);
      EnableButton(IDM_FILE_OPEN, true);
      EnableButton(IDM_CAPTURE_HOLD, false);
      EndBusy();
      char text[256];
      if (!FormatEngineError(e.a, text, sizeof text, static_cast<DWORD>(e.b))) text[0] = 0;
      if (e.a == 0 || EngineErrorNumber(e.a) == kErrTraceListFull) {
        if (e.a) ShowWarning(hwnd_, IDS_ERR_FIRST_RECORDS_ONLY, file_.c_str(), text);
        flagsA_ |= kAFileMode;
      } else {
        ShowError(hwnd_, IDS_OPEN_FAILED, file_.c_str(), text, e.a);
        file_.clear();
      }
      if (display_ && (flagsA_ & kAFileMode)) display_->GoToRecord(0);
      UpdateTitle();
      UpdateStatusBar();
      if (display_) {
        display_->Refresh();
        SetFocus(display_->Handle());
      }
      return true;
    }
    case EVT_HOST_INFO_SELECTED:
      if (!closing) {
        host_ = logfile::AcquireHostInfo();
        if (tree_) tree_->SetRootText(host_ ? std::string(host_->computerName, strnlen(host_->computerName, 16)).c_str() : nullptr);
      }
      return true;
    case EVT_CONFIG_SELECTED:
      // The reference keeps the configuration alive while it is shown, even
      // when the engine replaces or frees the one it selected.
      if (!closing) TakeConfiguration(AcquireSelectedBoardConfig(), (e.a & 1) != 0);
      return true;
    case EVT_LOG_SAVED:
      EnableButton(IDM_FILE_SAVE, true);
      UpdateTitle();
      EndBusy();
      if (e.a) {
        char text[256];
        if (!FormatEngineError(e.a, text, sizeof text, static_cast<DWORD>(e.b))) text[0] = 0;
        ShowError(hwnd_, IDS_SAVE_FAILED, file_.c_str(), text);
      }
      return true;
    default:
      return false;
  }
}

// The frame display: records to show, errors kept in the capture, records
// copied and replaced, the list cleared, held, released and shown again.
bool AnalyzerWindow::DisplayEvent(const EngineItem& e) {
  switch (e.code) {
    case EVT_DISPLAY_RECORD:
      if (e.b) ShowRecord(e.a >> 16, reinterpret_cast<DisplayRecord*>(e.b));
      return true;
    case EVT_ERROR:
      ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_ERROR);
      UpdateStatusBar();
      return true;
    case EVT_QUEUE_OVERFLOW:
      ShowEngineError(e.a, static_cast<DWORD>(e.b), IDS_UI_WARNING);
      return true;
    case EVT_RECORD_COPIED: {
      auto* record = reinterpret_cast<TraceRecord*>(e.b);
      if (e.a == 0 && record && record->kind == kTraceFrame) {
        HFONT font = display_ ? reinterpret_cast<HFONT>(SendMessageA(display_->Handle(), WM_GETFONT, 0, 0)) : nullptr;
        FrameEditDialog dialog(hwnd_, record, font);
        dialog.DoModal();
      }
      std::free(record);
      return true;
    }
    case EVT_RECORD_REPLACED:
      std::free(reinterpret_cast<void*>(e.b));
      RedisplayAll();
      return true;
    case EVT_TRACE_CLEARED:
      BeginBusy(IDS_BUSY_CLEARING);
      flagsA_ |= kAClearing;
      if (display_) display_->Clear();
      [[fallthrough]];
    case EVT_CLEAR_DONE:
      flagsA_ &= ~kAClearing;
      if (!(flagsA_ & kALogOpening)) UpdateStatusBar();
      EndBusy();
      return true;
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
      return true;
    case EVT_HOLD_STATE:
      if (e.a == 0) hold_ = e.b ? 1 : 0;
      if (toolbar_) SendMessageA(toolbar_->Handle(), TB_CHECKBUTTON, kCmdHold, hold_ ? TRUE : FALSE);
      UpdateStatusBar();
      return true;
    case EVT_REDISPLAY_DONE:
      flagsA_ &= ~kARedisplay;
      if (display_) {
        display_->GoToRecord(redisplayAt_);
        display_->Refresh();
        SetFocus(display_->Handle());
      }
      UpdateStatusBar();
      EndBusy();
      return true;
    default:
      return false;
  }
}

}  // namespace orb::analyzer
