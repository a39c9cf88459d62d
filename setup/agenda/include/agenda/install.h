// Installation of a card's firmware image: from an installation medium (a
// directory, "A:\" by default) or a chosen file, containers expanded on the
// way, the image installed under the card's file name (CVNCARD<n>.BIN in
// the drivers directory, or what its BinPathName says), and, when asked, a
// compressed copy kept as the default image of the card type. A new adapter
// device gets its type's default image.
//
// The installation is a sequence of dialogs and two workers under the
// progress. The dialogs are reached through the installation's face; the
// routines behind them (the source check, the chosen file, the default
// question) are here, so that the dialogs only show and ask.
#pragma once

#include "agenda/progress.h"
#include "agenda/records.h"

#define FWI_CANDIDATES 4
// Where the fetched image waits, inside the card's firmware directory.
#define FWI_TEMP_NAME "ELFCODE$.$$$"
#define FWI_INSTALLED_NAME "CVNCARD%01u.BIN"
#define FWI_DEFAULT_SOURCE "A:\\"
#define FWI_CONTAINER_EXT ".~IN"

struct FW_INSTALL;

// The dialogs and questions of an installation.
class FWI_FACE {
 public:
  virtual ~FWI_FACE() = default;
  // Dialog 11009: insert the medium or browse. 1 when a source was accepted
  // (FWIAcceptSource or FWIChooseFile answered TRUE), 0 on Cancel.
  virtual INT SourceDialog(FW_INSTALL* install) = 0;
  // Dialog 11010: the new image's modules shown; 1 on Yes (the dialog has
  // called FWIAskDefault), 0 on No.
  virtual INT ConfirmDialog(FW_INSTALL* install) = 0;
  // A message box outside the progress, with the caption's string id.
  virtual INT Message(DWORD captionId, DWORD textId, DWORD style, const char* text) = 0;
  // Runs a worker under the modal progress dialog; its result.
  virtual DWORD Progress(PROGRESS_TASK* task) = 0;
};

// The context of one installation.
struct FW_INSTALL {
  CHAR Candidate[FWI_CANDIDATES][CFG_PATH];  // names looked for on the medium
  CHAR DefaultName[CFG_PATH];                // the type's image name with ".BIN"
  WORD Found;                                // candidate the fetch found
  CHAR* SourceDirectory;                     // CFG_PATH characters, edited by the source dialog
  CHAR* TempDirectory;
  CHAR* FirmwareDirectory;  // the card's, in the working store
  DWORD UseAsDefault;
  DWORD Browsed;
  DWORD Installing;  // installation (1) or update (0)
  DWORD OfferRetry;
  CARD_SLOT Slot;  // private copy: number, type, line variant, firmware place, module list
  // The card's file was in use: the new image replaces it at the machine's
  // next start.
  DWORD ReplacedAtRestart;
  FWI_FACE* Face;
};

// The names looked for on the medium and the default name, from the slot's
// card type and line variant.
void FWIComputeCandidates(FW_INSTALL* install);
// The source dialog's OK: the text, blanks trimmed at both ends, must not be
// empty, must not begin with ".", and must begin with "\" (the current
// drive is put in front) or have ":" second. TRUE when it became the source
// directory.
BOOL FWIAcceptSource(FW_INSTALL* install, const char* text);
// A file chosen with Browse: it becomes the only candidate, its directory
// the source.
BOOL FWIChooseFile(FW_INSTALL* install, const char* path);
// The confirmation's Yes: for a known card type the question whether the
// image becomes the type's default (14061); Yes sets the flag, any other
// answer clears it.
void FWIAskDefault(FW_INSTALL* install);
// The path of the found candidate on the medium.
void FWIFoundSource(const FW_INSTALL* install, char* out, DWORD size);

// The workers (parameter: the installation context).
DWORD FWIFetchWorker(PROGRESS_TASK* task);
DWORD FWIInstallWorker(PROGRESS_TASK* task);

// The interactive installation for a card of the working store; TRUE when an
// image was installed. A source directory null or empty means "A:\".
BOOL FWIInstall(FWI_FACE* face, CFG_STORE* store, DWORD card, BOOL installing, const char* sourceDirectory);

// The firmware of a card whose adapter device is being installed: a known
// type keeps its installed image when it is the type's own, else the type's
// default container is expanded into the card's file. reference: the slot as
// it was before (may be null).
BOOL FWINewDevice(FWI_FACE* face, CFG_STORE* store, BOOL reinstall, CARD_SLOT* slot, const CARD_SLOT* reference);

// The firmware step of an adapter's installation for card `slot`: its new
// device's firmware (the working store's slot, the reference store's as it
// was before; sameDevice: the same device installed again), then its card
// key written. 0, or the Win32 error of the first step that failed.
DWORD FWIDeviceFirmware(FWI_FACE* face, DWORD slot, BOOL sameDevice);
