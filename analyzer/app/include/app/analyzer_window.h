// GT4Scope's main window, AnalyzerWindow, and the program's entry.
//
// The window: its construction from the command line and the per-adapter
// settings, the object tree, the toolbar, the frame display and the status
// bar, the engine it starts, and the close sequence that stops the engine
// before the window goes (analyzer_window.cpp); its commands and files
// (window_commands.cpp); the events it takes from the engine
// (window_events.cpp); its menus, tooltips and help (window_menus.cpp).
#pragma once

#include <string>
#include <vector>

#include "app/capture_commands.h"
#include "app/capture_menu.h"
#include "app/dialogs.h"
#include "views/object_tree.h"
#include "views/main_toolbar.h"
#include "views/statistics_window.h"
#include "app/start.h"
#include "capture/engine.h"
#include "model/config_store.h"
#include "uikit/app.h"
#include "uikit/settings.h"
#include "uikit/sheet.h"
#include "ui/commdlg.h"
#include "views/frame_display.h"

namespace orb::analyzer {

constexpr const char* kAnalyzerClass = "GT4ScopeClass";
constexpr const char* kAnalyzerTitle = "OrbScope";

// Flag word A.
constexpr WORD kAEngineRunning = 0x01, kAClearing = 0x02, kARedisplay = 0x08, kAFileMode = 0x10,
               kALogOpening = 0x20;
// Flag word B.
constexpr WORD kBCardFileApplied = 0x0001, kBClosing = 0x0002, kBTextFile = 0x0004, kBTreeHidden = 0x0008,
               kBNoConfigYet = 0x0010,
               kBRedisplayWhenAnswered = 0x0800, kBFrozen = 0x1000;

class AnalyzerWindow : public UiWindow {
 public:
  AnalyzerWindow(HINSTANCE instance, const char* commandLine);
  ~AnalyzerWindow() override;

  const char* ClassName() override { return kAnalyzerClass; }
  void OnCreate() override;
  void OnDestroy() override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  // A right click over the tree or the toolbar: the object menu of what is
  // under the point.
  int OnContextMenu(HWND window, UINT position, WORD y) override;
  // The object the context menu opens for at a screen point over the tree
  // or the toolbar (the selected line and channel are set); its object
  // menu, -1 for none.
  int ContextMenuAt(HWND window, int x, int y);
  // The find dialog's keyboard navigation.
  int PreTranslate(MSG* msg) override;
  // Help on a window or a menu item: its context in the help file.
  int OnHelp(HELPINFO* info) override;
  // The tooltip of a toolbar button.
  std::string ToolTipText(UINT command) const;
  // The help context of a menu item (0: none).
  static DWORD HelpContextOf(UINT item);
  const char* HelpFile() const { return helpFile_; }
  void SetHelpFile(const char* file) { helpFile_ = file; }

  // The command line or construction asked to end ("register", "uninstall").
  bool ConstructionFailed() const { return failed_; }
  const StartOptions& Options() const { return options_; }
  WORD Adapter() const { return adapter_; }
  WORD FlagsA() const { return flagsA_; }
  WORD FlagsB() const { return flagsB_; }
  DWORD RecordsShown() const { return display_ ? display_->RecordCount() : 0; }
  FrameDisplay* Display() const { return display_; }
  ObjectTree* Tree() const { return tree_; }
  MainToolbar* Toolbar() const { return toolbar_; }
  // The splitter between the tree and the display: where it is (the
  // tree's width) and the width a drag to x gives it.
  int TreeWidth() const;
  int SplitterWidthFor(int x) const;
  DWORD PendingAnswers() const { return pending_; }
  const std::string& CurrentFile() const { return file_; }
  // The engine was started for this window (its last event not yet taken).
  void SetEngineStarted(bool started) { engineAlive_ = started; }
  // The selected object of the capture commands (-1: all).
  void Select(int line, int channel) {
    line_ = line;
    channel_ = channel;
  }

  void HandleEngineEvent(const EngineItem& e);
  void ShowEngineError(DWORD error, DWORD detail, UINT captionId);
  void UpdateTitle();
  void UpdateStatusBar();
  // The status bar's parts: counts, bytes held, (free), the current record
  // and row; six parts on boards of type 6.
  void LayoutStatusBar();
  // Clear, find and copy enabled by what the display holds and shows.
  void UpdateToolbarButtons();
  // Enables or disables a toolbar button.
  void EnableButton(UINT command, bool on);
  void UpdateRowPart();
  void OpenFile(const char* path, DWORD kind);
  // Saves to the path (none: asks for one with the save dialog) as a log
  // through the engine or as a text file of the display's rows.
  bool SaveFile(const char* path, bool asLog);
  void RedisplayAll();
  // The busy state, nested: the wait cursor and the text in the status
  // bar from the first BeginBusy to the last EndBusy.
  void BeginBusy(UINT textId);
  void EndBusy();
  BYTE BusyDepth() const { return busy_; }
  BYTE HoldState() const { return hold_; }
  HWND FindDialog() const { return findDialog_; }
  const logfile::HostInfo* Host() const { return host_.get(); }
  StatisticsWindow* Statistics() const { return statistics_; }
  // The states of a menu about to open (WM_INITMENUPOPUP): the submenu's
  // position in the main menu, or -1 for another menu.
  void InitMenu(HMENU menu, int position);
  int SelectedLine() const { return line_; }
  int SelectedChannel() const { return channel_; }
  // A highlighted item of the capture menu or of a line's popup selects
  // its line and channel.
  void OnMenuSelect(UINT item, UINT flags, HMENU menu);
  // Removes the per-card files and the settings, and the file type.
  static void Uninstall();

 private:
  void Close();
  void CountDown();
  void ShowRecord(DWORD origin, DisplayRecord* record);
  void FreezeViews(bool active);
  void Layout();
  // Shows or hides the object tree (a hidden tree's width is kept).
  void ShowTree(bool show);
  void UpdateTree(DWORD id);
  void OnTreeNotify(const TreeNotify* n);
  // The object menu (kMenuDChannel..kMenuAtm) at a screen point, with the
  // watches of the selected object that it does not carry appended while
  // it is shown.
  void ShowObjectMenu(int x, int y, int submenu);
  // Selects the object of a tree item (its line and channel); its object menu.
  int SelectTreeObject(const TreeItem* item);
  void TakeConfiguration(BoardConfigRef config, bool live);
  DWORD SelectedObject() const;
  // The commands by menu and the engine events by kind: true when taken.
  bool FileCommand(UINT id);
  bool EditCommand(UINT id);
  bool ViewCommand(UINT id);
  bool ToolsCommand(UINT id);
  bool CaptureCommand(UINT id, HWND control);
  bool EngineStateEvent(const EngineItem& e);
  bool CaptureEvent(const EngineItem& e);
  bool FileEvent(const EngineItem& e);
  bool DisplayEvent(const EngineItem& e);

  StartOptions options_;
  bool failed_ = false;
  bool engineAlive_ = false;
  bool stopRequested_ = false;
  bool echoOwed_ = false;  // closed before the engine took requests: the echo goes at ready
  WORD adapter_ = 0;
  WORD flagsA_ = 0;
  WORD flagsB_ = kBNoConfigYet;
  int line_ = -1, channel_ = -1;
  DWORD pending_ = 0;
  std::string file_;
  BoardConfigRef config_;  // the configuration shown, held while it is shown
  // Earlier configurations the display's records still point into, held
  // until the display is empty.
  std::vector<BoardConfigRef> retained_;
  HMENU captureMenu_ = nullptr;
  HMENU contextMenus_ = nullptr;
  CaptureMenu* captureItems_ = nullptr;
  GoToDialog* goTo_ = nullptr;
  StatisticsWindow* statistics_ = nullptr;
  StatisticsWindow* closedStatistics_ = nullptr;  // closed by the user: deleted later
  logfile::HostInfoRef host_;  // the host information shown, held while shown
  UiStatusBar* statusBar_ = nullptr;
  FrameDisplay* display_ = nullptr;
  ObjectTree* tree_ = nullptr;
  MainToolbar* toolbar_ = nullptr;
  bool splitterDrag_ = false;
  SettingsKey cardKey_;
  bool cardKeyOpen_ = false;
  BYTE hold_ = 0;             // 1 held; 0x80 a change is requested
  BYTE busy_ = 0;
  HCURSOR savedCursor_ = nullptr;  // the cursor before the busy state
  DWORD redisplayAt_ = 0;     // sequence shown again after a redisplay
  UINT findMessage_ = 0;
  HWND findDialog_ = nullptr;
  FINDREPLACEA find_{};
  char findText_[81] = "";
  int findPosition_ = -1;
  bool lastSaveText_ = false;
  const char* helpFile_ = nullptr;  // the program's, not owned
};

// Builds the window object, creates and shows its window; null when the
// command line ended the program or the object could not be made (an
// object without a window is returned as it is).
AnalyzerWindow* CreateAnalyzerWindow(HINSTANCE instance, const char* commandLine, int show);
// The program: its exit code (0 after a normal end; -1 no resource library,
// -2 no window class, -3 no window object or "register"/"uninstall", -4 no
// window, -5 no engine).
int AnalyzerMain(HINSTANCE instance, const char* commandLine, int show);

}  // namespace orb::analyzer
