// The plain application base (its own command-line handling, no host-API
// user) and the property-sheet classes, with the few control classes only
// their programs use.
#pragma once

#include "ui/prsht.h"
#include "uikit/app.h"
#include "uikit/settings.h"

class UiApp {
 public:
  // module: null for the program's module. Registers itself as the
  // process's application value.
  explicit UiApp(HINSTANCE module);
  // Frees the resource library and closes the settings key.
  virtual ~UiApp();
  // 0: creates, registers and shows the main window, then runs the loop;
  // -100, -101 or -102 when the window cannot be made, registered or shown.
  virtual int Start(int show);
  // 1: removes the settings key when it is open, else 0.
  virtual int RemoveSettings();
  // 2: the program's main window (null when it cannot be made).
  virtual UiWindow* CreateMainWindow(int show) = 0;
  // 3: the message loop.
  virtual int Run();
  // 4: a switch ("/x" or "-x"): the text after "/" or "-"; the position to go
  // on from, or null to end the program. "?" shows the version box, "u"
  // removes the settings.
  virtual const char* OnSwitch(const char* text);
  // 5: one argument: a switch goes to OnSwitch; else the next position.
  virtual const char* OnArgument(const char* argument);

  UiApp(const UiApp&) = delete;
  UiApp& operator=(const UiApp&) = delete;

  // 1 to go on, 0 to end the program.
  int ParseCommandLine(const char* text);

  int Major() const { return static_cast<int>(major_); }
  int Minor() const { return static_cast<int>(minor_); }
  HINSTANCE Module() const { return module_; }
  UiWindow* MainWindow() const { return main_; }
  SettingsKey& Settings() { return settings_; }

 protected:
  DWORD major_ = 0, minor_ = 0;
  HINSTANCE module_ = nullptr;
  UiWindow* main_ = nullptr;
  DWORD reserved_ = 0;
  SettingsKey settings_;
};

class UiPropertyPage;

class UiPropertySheet : public UiWindow {
 public:
  UiPropertySheet(HWND parent, const char* caption, HINSTANCE instance);
  // Deletes the pages it owns.
  ~UiPropertySheet() override;
  int Create(HWND parent) override;  // modeless
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  virtual void OnPageInit(UiPropertyPage* page);     // 17
  virtual void OnPageDestroy(UiPropertyPage* page);  // 18

  // The page's index, or -1 when the list cannot grow (the list is then
  // emptied).
  int AddPage(UiPropertyPage* page);
  // 0 while a modal run is going on, 2 when the sheet cannot be shown, else
  // 1 after OK or Apply and 2 after Cancel.
  int DoModal();
  int SetCurrentPage(int index, HWND focus);

  int Result() const { return result_; }
  void SetResult(int result) { result_ = result; }
  int PageCount() const { return pageCount_; }
  BOOL CancelToClose() const { return cancelToClose_ != 0; }
  DWORD HeaderFlags() const { return headerFlags_; }
  void SetHeaderFlags(DWORD set, DWORD clear) { headerFlags_ = (headerFlags_ | set) & ~clear; }
  void SetStartPage(UINT page) { startPage_ = page; }
  void SetOwnsPages(BOOL owned) { ownedPages_ = owned ? 1 : 0; }
  // The line analyzer's sheets use the first, shorter header and page records.
  void UseFirstVersionRecords() { firstVersion_ = 1; }
  BOOL FirstVersionRecords() const { return firstVersion_ != 0; }

 protected:
  INT_PTR Run(bool modeless);

  int result_ = IDCANCEL;
  int pageCount_ = 0;
  BYTE* pageArray_ = nullptr;
  UiPropertyPage** pages_ = nullptr;
  DWORD running_ = 0;
  DWORD cancelToClose_ = 0;
  DWORD ownedPages_ = 1;
  DWORD headerFlags_ = PSH_PROPTITLE | PSH_NOAPPLYNOW | PSH_MODELESS;
  DWORD startPage_ = 0;
  DWORD firstVersion_ = 0;
};

class UiPropertyPage : public UiDialog {
 public:
  UiPropertyPage(UiPropertySheet* sheet, UINT templateId, HINSTANCE instance);
  int Create(HWND parent) override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  void OnInitDialog() override;
  void OnDestroy() override;
  // The page notifications; each result answers the sheet.
  virtual int OnApply(NMHDR* hdr);       // 17
  virtual void OnHelp(NMHDR* hdr);       // 18
  virtual int OnKillActive(NMHDR* hdr);  // 19
  virtual int OnQueryCancel(NMHDR* hdr); // 20
  virtual void OnReset(NMHDR* hdr);      // 21
  virtual int OnSetActive(NMHDR* hdr);   // 22
  virtual int OnWizBack(NMHDR* hdr);     // 23
  virtual int OnWizFinish(NMHDR* hdr);   // 24
  virtual int OnWizNext(NMHDR* hdr);     // 25
  using UiWindow::OnHelp;

  int AttachToSheet(UiPropertySheet* sheet);
  UiPropertySheet* Sheet() const { return sheet_; }
  int Index() const { return index_; }
  PROPSHEETPAGEA& Record() { return record_; }
  HPROPSHEETPAGE PageHandle() const { return page_; }

  static INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 protected:
  HPROPSHEETPAGE page_ = nullptr;
  UiPropertySheet* sheet_ = nullptr;
  int index_ = -1;
  PROPSHEETPAGEA record_{};
};

class UiUpDown : public UiControl {
 public:
  UiUpDown(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "msctls_updown32"; }
};

class UiEdit : public UiControl {
 public:
  UiEdit(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "edit"; }
};

class UiStatusBar : public UiControl {
 public:
  UiStatusBar(HWND parent, UINT id, HINSTANCE instance);
  const char* ClassName() override { return "msctls_statusbar32"; }
};
