// Services every windowed program shares: the language's resource library
// and its texts, the family of message boxes with their standard captions,
// the message loop and its main window, class registration, bitmaps, icons
// and fonts, the single-instance test, help file names, the module's version
// and UiDialog, the dialog class.
#pragma once

#include <cstdarg>
#include <string>

#include "uikit/window.h"

// Kit texts of the resource library.
#define IDS_UI_CONFIRM 65000
#define IDS_UI_WARNING 65001
#define IDS_UI_ERROR 65002
#define IDS_UI_API_ERROR 65003
#define IDS_UI_INFORMATION 65004
#define IDS_UI_CANNOT_CREATE_WINDOW 65005
#define IDS_UI_OUT_OF_MEMORY 65006
#define IDS_UI_CANNOT_REGISTER_CLASS 65007

// Resources and texts.
HINSTANCE LoadResourceLibrary(const char* prefixFormat, ...);
void SetModuleInstance(HINSTANCE instance);
void EnsureResourceInstance();
void FreeResourceLibrary();
HINSTANCE GetModuleInstance();
HINSTANCE GetResourceInstance();
int LoadText(UINT id, char* out, int max);
// The text of string `id` (at most 1023 characters); empty when there is none.
std::string LoadedText(UINT id);
int FormatText(char* out, UINT id, ...);
int LoadAccelTable(WORD id);
HACCEL GetAccelTable();
HMENU LoadMenuRes(WORD id, HINSTANCE instance);
HBITMAP LoadBitmapRes(WORD id, BITMAP* info, HINSTANCE instance);
HICON LoadIconRes(WORD id, int size, HINSTANCE instance);
void GetLanguageAbbrev(char* out, int max);
char* GetHelpFileName(const char* format, const char* windowName);
int ReadFileVersion(HINSTANCE module, int* major, int* minor);
int FormatSystemError(DWORD code, char* out, int size);

// Message boxes; each returns the MessageBox result.
int ShowMessageFmt(HWND owner, const char* format, UINT captionId, UINT flags, va_list args);
int ShowMessageId(HWND owner, UINT textId, UINT captionId, UINT flags, va_list args);
int ShowMessage(HWND owner, UINT flags, UINT captionId, UINT textId, ...);
int ShowMessage(HWND owner, UINT flags, UINT captionId, const char* format, ...);
int ShowConfirm(HWND owner, UINT textId, ...);
int ShowConfirm(HWND owner, const char* format, ...);
int ShowYesNoCancel(HWND owner, UINT textId, ...);
int ShowYesNoCancel(HWND owner, const char* format, ...);
int ShowWarning(HWND owner, UINT textId, ...);
int ShowWarning(HWND owner, const char* format, ...);
int ShowError(HWND owner, UINT textId, ...);
int ShowError(HWND owner, const char* format, ...);
int ShowInformation(HWND owner, UINT textId, ...);
int ShowInformation(HWND owner, const char* format, ...);
int ShowRetryCancel(HWND owner, UINT textId, ...);
int ShowRetryCancel(HWND owner, const char* format, ...);
int ShowAbortRetryIgnore(HWND owner, UINT textId, ...);
int ShowAbortRetryIgnore(HWND owner, const char* format, ...);
void ShowApiError(HWND owner, UINT textId, ...);
int ShowDebugMessage(HWND owner, const char* format, ...);
// 1 while one of the kit's message boxes is on screen.
int IsMessageBoxShown();
// The function the kit shows its boxes with (MessageBoxA unless replaced,
// e.g. by a test that records them); null restores MessageBoxA.
using MessageBoxProc = int (*)(HWND owner, const char* text, const char* caption, UINT flags);
void SetMessageBoxProc(MessageBoxProc proc);
// Shows a text as it stands (never a format) through the kit's box function.
int ShowTextBox(HWND owner, const char* text, const char* caption, UINT flags);

// Message loop and main window.
UiWindow* SetMainWindow(UiWindow* window);
UiWindow* GetMainWindow();
int ShowMainWindow(UiWindow* window, int show);
void PumpMessage(MSG* msg);
int RunMessageLoop();
void EndMessageLoop();
// The program's own value (pointer-sized: the plain application base keeps
// its object here).
void SetAppValue(ULONG_PTR value);
ULONG_PTR GetAppValue();

// Classes and drawing.
ATOM RegisterWindowClass(const char* className, HINSTANCE instance, WNDPROC proc, HICON icon, const char* menuName,
                         HBRUSH brush, HCURSOR cursor, UINT style, int classExtra, int windowExtra);
ATOM RegisterMainClass(const char* className, WORD iconId, const char* menuName);
BOOL DrawBitmap(HDC dc, HBITMAP bitmap, int x, int y, const UiRect* source);
BOOL DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, const UiRect* source, COLORREF transparent);
HFONT CreatePointFont(const char* face, int points);
int ActivatePrevInstance(const char* className);

class UiDialog : public UiWindow {
 public:
  UiDialog(HWND parent, UINT templateId, HINSTANCE instance);
  // Ends a modal loop that still runs with IDCANCEL first.
  ~UiDialog() override;
  int Create(HWND parent) override;  // modeless
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  // The dialog's OnCreate: its font, its title, its child objects attached.
  void OnCreate() override { OnInitDialog(); }
  virtual void OnInitDialog();

  // The result, or 0 at once while a modal loop of this object runs.
  int DoModal();
  void EndModal(WORD id);
  UINT TemplateId() const { return templateId_; }

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 protected:
  void Close(WORD id);

  UINT templateId_;
  bool* alive_ = nullptr;  // set while DoModal runs
};
