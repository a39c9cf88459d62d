// Property sheets: a tab control over pages that are dialogs from
// templates, with OK, Cancel, Apply and Help. Pages learn what happens
// through WM_NOTIFY (PSN_*) and answer through DWLP_MSGRESULT; they and
// the program drive the sheet with PSM_* messages.
#pragma once

#include <cstddef>

#include "ui/windows.h"

struct PropSheetPage__;
using HPROPSHEETPAGE = PropSheetPage__*;

struct PROPSHEETPAGEA;
using LPFNPSPCALLBACKA = UINT (*)(HWND, UINT, PROPSHEETPAGEA*);
using PFNPROPSHEETCALLBACK = int (*)(HWND, UINT, LPARAM);

struct PROPSHEETPAGEA {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCSTR pszTemplate;
    LPCDLGTEMPLATE pResource;  // with PSP_DLGINDIRECT
  };
  union {
    HICON hIcon;
    LPCSTR pszIcon;
  };
  LPCSTR pszTitle;  // with PSP_USETITLE: the tab's text (a string id through MAKEINTRESOURCE)
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKA pfnCallback;
  UINT* pcRefParent;
  // The second version adds the wizard header texts.
  LPCSTR pszHeaderTitle;
  LPCSTR pszHeaderSubTitle;
};
using PROPSHEETPAGE = PROPSHEETPAGEA;
using LPPROPSHEETPAGEA = PROPSHEETPAGEA*;
using LPPROPSHEETPAGE = PROPSHEETPAGEA*;
using LPCPROPSHEETPAGEA = const PROPSHEETPAGEA*;
using LPCPROPSHEETPAGE = const PROPSHEETPAGEA*;
#define PROPSHEETPAGEA_V1_SIZE offsetof(PROPSHEETPAGEA, pszHeaderTitle)
#define PROPSHEETPAGE_V1_SIZE PROPSHEETPAGEA_V1_SIZE

struct PROPSHEETHEADERA {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCSTR pszIcon;
  };
  LPCSTR pszCaption;
  UINT nPages;
  union {
    UINT nStartPage;
    LPCSTR pStartPage;  // with PSH_USEPSTARTPAGE: the title of the first page
  };
  union {
    LPCPROPSHEETPAGEA ppsp;  // with PSH_PROPSHEETPAGE: records, each dwSize bytes long
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
  // The second version adds the wizard pictures.
  union {
    HBITMAP hbmWatermark;
    LPCSTR pszbmWatermark;
  };
  HPALETTE hplWatermark;
  union {
    HBITMAP hbmHeader;
    LPCSTR pszbmHeader;
  };
};
using PROPSHEETHEADER = PROPSHEETHEADERA;
using LPPROPSHEETHEADERA = PROPSHEETHEADERA*;
using LPCPROPSHEETHEADERA = const PROPSHEETHEADERA*;
using LPCPROPSHEETHEADER = const PROPSHEETHEADERA*;
#define PROPSHEETHEADERA_V1_SIZE offsetof(PROPSHEETHEADERA, hbmWatermark)
#define PROPSHEETHEADER_V1_SIZE PROPSHEETHEADERA_V1_SIZE

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;  // PSN_APPLY: TRUE when OK was pressed; PSN_RESET: TRUE for the close box
};
using LPPSHNOTIFY = PSHNOTIFY*;

// Page flags
#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSP_PREMATURE 0x00000400
#define PSP_HIDEHEADER 0x00000800
#define PSP_USEHEADERTITLE 0x00001000
#define PSP_USEHEADERSUBTITLE 0x00002000

#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

// Sheet flags
#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARDHASFINISH 0x00000010
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400
#define PSH_RTLREADING 0x00000800
#define PSH_WIZARDCONTEXTHELP 0x00001000

#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2

// Notifications to the pages
#define PSN_FIRST (0u - 200u)
#define PSN_LAST (0u - 299u)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_WIZBACK (PSN_FIRST - 6)
#define PSN_WIZNEXT (PSN_FIRST - 7)
#define PSN_WIZFINISH (PSN_FIRST - 8)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

// Messages to the sheet
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETTITLEA (WM_USER + 111)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_SETCURSELID (WM_USER + 114)
#define PSM_SETFINISHTEXTA (WM_USER + 115)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_SETTITLE PSM_SETTITLEA
#define PSM_SETFINISHTEXT PSM_SETFINISHTEXTA

#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6

#define ID_PSRESTARTWINDOWS 0x2
#define ID_PSREBOOTSYSTEM (ID_PSRESTARTWINDOWS | 0x1)

// Control ids inside the sheet
#define ID_APPLY_NOW 0x3021
#define ID_SHEET_TABS 0x3020

extern "C" {
HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modal: 1 after changes were applied (ID_PSRESTARTWINDOWS or
// ID_PSREBOOTSYSTEM when a page asked for it), 0 after Cancel without an
// Apply, -1 on failure. Modeless (PSH_MODELESS): the sheet's window.
INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header);
}

#define CreatePropertySheetPage CreatePropertySheetPageA
#define PropertySheet PropertySheetA

#define PropSheet_SetCurSel(s, page, index) \
  SendMessageA(s, PSM_SETCURSEL, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(page))
#define PropSheet_Changed(s, page) SendMessageA(s, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0)
#define PropSheet_UnChanged(s, page) SendMessageA(s, PSM_UNCHANGED, reinterpret_cast<WPARAM>(page), 0)
#define PropSheet_CancelToClose(s) PostMessageA(s, PSM_CANCELTOCLOSE, 0, 0)
#define PropSheet_PressButton(s, button) PostMessageA(s, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0)
#define PropSheet_QuerySiblings(s, wp, lp) SendMessageA(s, PSM_QUERYSIBLINGS, wp, lp)
#define PropSheet_Apply(s) SendMessageA(s, PSM_APPLY, 0, 0)
#define PropSheet_GetTabControl(s) reinterpret_cast<HWND>(SendMessageA(s, PSM_GETTABCONTROL, 0, 0))
#define PropSheet_GetCurrentPageHwnd(s) reinterpret_cast<HWND>(SendMessageA(s, PSM_GETCURRENTPAGEHWND, 0, 0))
#define PropSheet_IsDialogMessage(s, msg) SendMessageA(s, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg))
#define PropSheet_SetTitle(s, style, text) SendMessageA(s, PSM_SETTITLEA, style, reinterpret_cast<LPARAM>(text))
