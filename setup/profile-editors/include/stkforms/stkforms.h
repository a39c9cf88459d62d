// STKFORMS's exports: the modal profile editors and the library's version.
// Each editor shows one dialog over the caller's profile and writes it back
// only on OK: 1 after a successful OK, 0 after a failure (or Cancel of the
// editors that end it with 0), 1 after Cancel of the others, -1 when the
// dialog cannot be created. A NULL descriptor, data pointer or capacity 0 is
// refused with last error 87 (ERROR_INVALID_PARAMETER) and no dialog.
#pragma once

#include "stkforms/prf.h"
#include "ui/windows.h"

extern "C" {

INT PRFInputISDN(HWND parent, PRFPROFILE* profile);
INT PRFInputPPP(HWND parent, PRFPROFILE* profile);
INT PRFInputX25(HWND parent, PRFPROFILE* profile);
INT PRFInputX25FRM(HWND parent, PRFPROFILE* profile);
INT PRFInputX25PKT(HWND parent, PRFPROFILE* profile);
INT PRFInputFR(HWND parent, PRFPROFILE* profile);
INT PRFInputFRCV(HWND parent, PRFPROFILE* profile);
INT PRFInputLS(HWND parent, PRFPROFILE* profile);
INT PRFInputDDS(HWND parent, PRFPROFILE* profile);
// The port editors. The ISDN port editor's third pointer is the port's second
// profile (on a basic rate port its D-channel profile) or NULL; the others do
// not use it.
INT PRFInputISDNPort(HWND parent, PRFPROFILE* port, PRFPROFILE* second);
INT PRFInputLSPort(HWND parent, PRFPROFILE* port, PRFPROFILE* unused);
INT PRFInputDMPort(HWND parent, PRFPROFILE* port, PRFPROFILE* unused);
INT PRFInputATMPort(HWND parent, PRFPROFILE* port, PRFPROFILE* unused);
INT PRFInputDDSPort(HWND parent, PRFPROFILE* port, PRFPROFILE* unused);

// The library's file version: major << 16 | minor.
DWORD PRFGetVersion();

}  // extern "C"

// The module whose templates and texts the editors use while they run (the
// library's own once its entry ran); without one they use the dialog
// framework's module as it stands.
void PRFSetModule(HINSTANCE module);

// Help contexts of the editors' dialogs (file "STKFORMS.HLP").
#define PRF_HELP_FILE "STKFORMS.HLP"
#define PRF_CAPTION 14000u
