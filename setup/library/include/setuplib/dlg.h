// Table-driven dialogs of the setup libraries, and the dialog services that
// their dialogs use: message boxes built from string ids, the system error
// text, and small helpers for windows, combo boxes, list boxes and tree views.
//
// Every dialog and property page is described by a DLG_RECORD: the template,
// tables of message handlers, command and notification handlers, tooltips,
// and the help references. One dialog procedure (DLGDialogProc) serves them
// all. Templates, strings and bitmaps come from the library's own module (the
// module this code is linked into, unless DLGSetModule names another).
#pragma once

#include "ui/windows.h"
#include "ui/commctrl.h"
#include "ui/prsht.h"
#include "win32/setupapi.h"

#include <cstddef>

// Handlers. A message handler receives (dialog, wParam, lParam, user
// parameter); for WM_INITDIALOG lParam is the record's userParam. A command
// handler receives (dialog, control id, notification, user parameter, entry
// parameter); for WM_COMMAND the notification is the code, for WM_NOTIFY a
// pointer to the notification header.
using DLG_MESSAGE_HANDLER = INT_PTR (*)(HWND dialog, WPARAM wp, LPARAM lp, LPARAM user);
using DLG_COMMAND_HANDLER = INT_PTR (*)(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD param);

struct DLG_MESSAGE_ENTRY {
  UINT message;
  DLG_MESSAGE_HANDLER handler;
};
struct DLG_COMMAND_ENTRY {
  UINT id;
  UINT match;  // 0: every notification of the control; else only `code`
  UINT code;
  DWORD param;
  DLG_COMMAND_HANDLER handler;
};
struct DLG_TOOLTIP_ENTRY {
  UINT id;
  UINT stringId;  // low 16 bits used
};

// The tag that opens every record. A property page description opens with its
// size instead, so the dialog procedure tells the two apart by the tag.
enum class DlgTag : DWORD { Record = 0x52474C44 };  // "DLGR"

struct DLG_RECORD {
  DlgTag tag = DlgTag::Record;
  DWORD size = sizeof(DLG_RECORD);
  DWORD messageCount = 0;
  const DLG_MESSAGE_ENTRY* messages = nullptr;
  DWORD commandCount = 0;
  const DLG_COMMAND_ENTRY* commands = nullptr;
  DWORD tooltipCount = 0;
  const DLG_TOOLTIP_ENTRY* tooltips = nullptr;
  DWORD helpContext = 0;
  const char* helpFile = nullptr;
  UINT templateId = 0;
  HWND window = nullptr;
  DWORD messagesOn = 0;
  DWORD commandsOn = 0;
  HWND tooltipWindow = nullptr;
  DWORD isPage = 0;
  LPARAM userParam = 0;
};

#define DLG_RUN_MODAL 0x0001

// The module whose resources the library uses, and the ids of the texts of
// the field validator (caption, highest value, lowest value, sub-address).
void DLGSetModule(HINSTANCE module);
HINSTANCE DLGModule();
struct DLG_VALIDATOR_TEXTS {
  UINT caption;
  UINT maximum;
  UINT minimum;
  UINT subAddress;
};
void DLGSetValidatorTexts(const DLG_VALIDATOR_TEXTS& texts);
// The validator's texts in the adapter setup and the Call Setup (the
// default); each library carries the texts of its table in its resources.
constexpr DLG_VALIDATOR_TEXTS DLG_SETUP_VALIDATOR_TEXTS{14000, 15047, 15048, 15059};

// A record of the template with its tables, help file (or none) and help context.
template <std::size_t M, std::size_t C>
DLG_RECORD DLGMakeRecord(UINT templateId, const DLG_MESSAGE_ENTRY (&messages)[M],
                         const DLG_COMMAND_ENTRY (&commands)[C], const char* helpFile, DWORD helpContext) {
  return DLG_RECORD{.messageCount = M,
                    .messages = messages,
                    .commandCount = C,
                    .commands = commands,
                    .helpContext = helpContext,
                    .helpFile = helpFile,
                    .templateId = templateId};
}

// ---- the framework
INT_PTR DLGRun(HWND owner, UINT templateId, DLG_RECORD* record, LPARAM user, DWORD flags);
INT_PTR CALLBACK DLGDialogProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp);
DLG_RECORD* DLGRecordOf(HWND dialog);
DWORD DLGEnableHandlers(HWND dialog, DWORD value);
BOOL DLGCreateTooltips(DLG_RECORD* record);
BOOL DLGShowHelp(HWND dialog, HWND control, const char* helpFile, DWORD helpId, BOOL contextMenu);
BOOL DLGContextHelp(HWND dialog, HWND window, const char* helpFile, int x, int y);

// Ready-made command handlers.
INT_PTR DLGEndHandler(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD param);
INT_PTR DLGHelpOnControl(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD param);
INT_PTR DLGHelpCommand(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD param);

// Field validation: the low four bits of the flags are the kind (0 decimal,
// 1 hexadecimal, 2 letters, 3 identifier, 4 and 5 texts, 6 file name,
// 7 number list, 8 sub-address, 9 date, 10 time, 11 number with wildcards,
// 12 name without path characters); the other bits carry options and limits.
// TRUE when the text was valid and left alone, FALSE when it was corrected.
INT_PTR DLGValidateField(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD flags);

#define DLG_FIELD_MAX 0x10
#define DLG_FIELD_MIN 0x20
#define DLG_FIELD_EMPTY 0x40
// Kinds 0 and 1 with a maximum (and optionally a minimum of 0..255).
constexpr DWORD DLGFieldMax(DWORD kind, DWORD maximum, DWORD minimum = 0, bool checkMin = false) {
  return kind | DLG_FIELD_MAX | (checkMin ? DLG_FIELD_MIN : 0) | ((minimum & 0xFF) << 8) | (maximum << 16);
}
// Kinds 0 and 1 with a minimum only.
constexpr DWORD DLGFieldMin(DWORD kind, DWORD minimum) { return kind | DLG_FIELD_MIN | (minimum << 16); }
// Kind 7: numbers joined by `sep`, at most `fields` of them, each at most `maximum`.
constexpr DWORD DLGFieldList(char sep, DWORD fields, DWORD maximum) {
  return 7 | (static_cast<DWORD>(static_cast<unsigned char>(sep)) << 8) | ((fields & 0xFF) << 16) |
         ((maximum & 0xFF) << 24);
}

// ---- messages and resources
int DLGLoadString(UINT id, char* buffer, int size);
HMENU DLGLoadMenu(UINT id);
int DLGMessageBox(HWND owner, UINT captionId, UINT formatId, UINT style, ...);
// A quiet installation (no window to show anything over): while this
// thread is quiet, DLGMessageBox shows nothing and answers as a user who
// declines would (DLGQuietAnswer: OK for a box with OK alone, No for Yes/No,
// Abort for Abort/Retry/Ignore, else Cancel). Returns the state before.
BOOL DLGSetQuiet(BOOL quiet);
int DLGQuietAnswer(UINT style);
// "(0x%x) text" of a Win32 error (0: the thread's last error); one static
// buffer that the next call overwrites.
const char* SYSErrorText(DWORD code);

// ---- windows and controls
void DLGCenterWindow(HWND window, BOOL upper);
struct DLG_COMBO_ID {
  UINT stringId;
  LPARAM data;
};
BOOL DLGFillComboIds(HWND dialog, int id, const DLG_COMBO_ID* pairs, int count, BOOL clear);
BOOL DLGFillComboRange(HWND dialog, int id, int low, int high, const char* first, LPARAM firstData, BOOL clear);
BOOL DLGFitComboDrop(HWND dialog, int id);
LRESULT DLGGetComboData(HWND dialog, int id);
LRESULT DLGGetListData(HWND dialog, int id);
int DLGFindComboData(HWND dialog, int id, LPARAM data);
int DLGFindListData(HWND dialog, int id, LPARAM data);
LPARAM DLGSelectComboData(HWND dialog, int id, BOOL fallBack, LPARAM data);
int DLGGetItemText(HWND dialog, int id, BOOL combo, char* buffer, int size);
HTREEITEM DLGFindTreeItem(HWND tree, HTREEITEM item, UINT relation, LPARAM param);
BOOL DLGFitText(HWND dialog, int widthId, int fontId, char* text);
BOOL DLGIsClass(HWND window, const char* className, DWORD styleMask, DWORD styleValue);
BOOL DLGFocusDefault(HWND dialog);
BOOL DLGSkipDisabled(HWND dialog, HWND control);

// ---- property pages
// A page run by the record: its template (the record's templateId) and the
// icon from DLGModule().
PROPSHEETPAGEA DLGPropertyPage(DLG_RECORD* record, UINT icon, DWORD flags = PSP_USEICONID);
// The page alone in a modal property sheet of its own: PropertySheet's result.
INT_PTR DLGRunPageSheet(HWND owner, const char* caption, DLG_RECORD* record, UINT icon, DWORD sheetFlags);

// A device's property-page provider (its EnumPropPages32 entry). The request
// must name a device and a way to add pages: FALSE, with
// ERROR_INVALID_PARAMETER, when it does not.
BOOL DLGCheckPageRequest(const SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage);
// A provided page made on the heap: its own record (which the dialog record's
// userParam points at) and the dialog record that runs it. Release(&record),
// when given, runs before the page is freed.
template <class T>
struct DLG_PROVIDED_PAGE {
  T record{};
  DLG_RECORD dialog;
};
template <class T, void (*Release)(T*)>
UINT CALLBACK DLGReleaseProvidedPage(HWND, UINT message, PROPSHEETPAGEA* page) {
  if (message == PSPCB_RELEASE && page != nullptr) {
    auto* provided =
        reinterpret_cast<DLG_PROVIDED_PAGE<T>*>(reinterpret_cast<DLG_RECORD*>(page->lParam)->userParam);
    if constexpr (Release != nullptr) Release(&provided->record);
    delete provided;
  }
  return 1;
}
// Makes the page (the sheet's callback set) and hands it to the sheet: TRUE
// when the sheet took it. A page that cannot be made is released at once,
// one the sheet refuses is destroyed, which releases it.
BOOL DLGAddPage(PROPSHEETPAGEA* page, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam);
// The provided page handed to the sheet with the icon; it is freed when the
// sheet releases it, or at once when it cannot be added (FALSE).
template <class T, void (*Release)(T*) = nullptr>
BOOL DLGProvidePage(DLG_PROVIDED_PAGE<T>* provided, UINT icon, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) {
  provided->dialog.userParam = reinterpret_cast<LPARAM>(&provided->record);
  PROPSHEETPAGEA page = DLGPropertyPage(&provided->dialog, icon, PSP_USEICONID | PSP_USECALLBACK);
  page.pfnCallback = DLGReleaseProvidedPage<T, Release>;
  return DLGAddPage(&page, addPage, lParam);
}
