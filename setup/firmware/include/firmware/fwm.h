// Identification of a board's firmware image: the "@(#)" texts embedded in it name the
// protocol modules it holds. For a card slot this builds the list of the image's modules,
// decides whether the file is a firmware image at all, keeps the state of the image and of
// each module's objects on the running board, and chooses the line variant of the
// primary-rate cards.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/cards.h"
#include "win32/types.h"

#define FWM_FIELDS CFGC_PROTOCOL_FIELDS
#define FWM_TEXT_MAX 127    // characters of an identification text
#define FWM_BLOCK 1024      // the image is searched in blocks of this size

// Firmware state of a module list.
#define FWM_NOT_IMAGE 0        // the file holds no known module
#define FWM_IMAGE_STOPPED 1    // an image; the board is not running
#define FWM_IMAGE_RUNNING 3    // the board runs and the file's archive attribute is clear
#define FWM_IMAGE_CHANGED 4    // the board runs and the archive attribute is set (or unreadable)

// State of one module.
#define FWM_MODULE_STOPPED 1
#define FWM_MODULE_FAILED 2    // the board runs and a stored object of the module failed to load
#define FWM_MODULE_RUNNING 3

#define FWM_MODULE_ATM 0x0024
#define FWM_MODULE_ISDN 0x0010
#define FWM_MODULE_LEASED 0x0023

struct FWM_NODE {
  FWM_NODE* Next;
  FWM_NODE* Prev;
  INT Row;                 // row of the module table, -1 when unknown
  CFGC_PROTOCOL Protocol;
  // Head of the module's network list, owned by the node; its contents belong to the
  // network code, whose routines receive its address.
  void* Networks;
};

struct FWM_LIST {
  FWM_NODE* First;
  DWORD FirmwareState;
  INT ColumnWidth[FWM_FIELDS];  // of the module list on screen
  INT Column[FWM_FIELDS];       // position of each field among the fields some module has, -1 none
};

// The card's port records and their parameter profiles, as the identification needs them.
struct FWM_PORTS {
  void* Context;
  BOOL (*LoadCard)(void* context, BOOL reload, BOOL markChanged);
  void (*FreeCard)(void* context);
  DWORD (*RecordVariant)(void* context, DWORD kind, DWORD port);
  void (*SetRecordVariant)(void* context, DWORD kind, DWORD port, DWORD variant);
  // The variant stored in the port's line selection profile, and writing it back.
  DWORD (*StoredVariant)(void* context, DWORD kind, DWORD port);
  BOOL (*WriteStoredVariant)(void* context, DWORD kind, DWORD port, DWORD variant);
  // Refreshes and answers the port's show-line-dialog flag.
  BOOL (*RefreshShowLineDialog)(void* context, DWORD kind, DWORD port);
};

// The host-API driver's store of a card's objects, as the load states need it.
#define FWM_KIND_PROFILE 1
#define FWM_KIND_SVR 3
#define FWM_LOAD_NEVER 0x10000000u        // load status: stored and not loaded since
#define FWM_CODE_NOT_AUTOLOADED 0x400000u // bit of the answered code: not loaded automatically
struct FWM_STORE {
  void* Context;
  BOOL (*Open)(void* context);
  void (*Close)(void* context);
  BOOL (*List)(void* context, DWORD card, DWORD kind, std::vector<std::string>* names);
  // Load status of an object, the request code answered and the object's size.
  BOOL (*Status)(void* context, DWORD card, DWORD kind, const char* name, DWORD* status, DWORD* code,
                 DWORD* size);
  BOOL (*Read)(void* context, DWORD card, DWORD kind, const char* name, DWORD size, std::vector<BYTE>* object);
};

// What the identification reads and sets of a card slot.
struct FWM_CARD {
  DWORD Slot;
  DWORD Running;
  DWORD TypeIndex;
  const char* FirmwareDirectory;  // where the card's image is, and its file name
  const char* FirmwareFile;
  DWORD* LineVariant;
  DWORD* Changed;
  FWM_LIST* Modules;
  CARD_SLOT* CardSlot;       // handed to the network load routines of the module table
  const FWM_PORTS* Ports;    // null: the card has no port records
  const FWM_STORE* Store;    // null: the board store cannot be reached
};

// Offset of the first byte of the next "@(#)" at or after `start`, or -1.
long long FWMFindMarker(const BYTE* image, size_t size, size_t start);

// Splits an identification text in place into its six fields (null when absent).
void FWMSplitFields(CHAR* fields[FWM_FIELDS], CHAR* text);

// Builds the card's module list from the image bytes and sets its line variants (setup
// flags bits 0x30 ISDN, 0x40 ATM, 0x80 leased line). `archive`: the image file's archive
// attribute is set or cannot be read. TRUE when the image is a firmware image.
BOOL FWMReadFirmwareImage(FWM_CARD* card, const BYTE* image, size_t size, BYTE setupFlags, BOOL archive);

// The same from the image file: directory joined with the file name, a null or empty one
// standing for the card's own. FALSE (with an empty module list) when the file cannot be
// opened or is larger than FWM_MAX_IMAGE.
#define FWM_MAX_IMAGE (64u * 1024u * 1024u)
BOOL FWMReadFirmware(FWM_CARD* card, const char* directory, const char* fileName, BYTE setupFlags);

FWM_NODE* FWMFind(FWM_NODE* first, WORD moduleId);
BOOL FWMCopyList(FWM_LIST* destination, const FWM_LIST* source);
void FWMFreeList(FWM_LIST* list);
void FWMLoadStates(FWM_CARD* card);
void FWMSetLineVariants(FWM_CARD* card, DWORD cardVariant, const DWORD* variants, BOOL sameForAll, DWORD kind);
void FWMDeriveLineVariants(FWM_CARD* card);

// List primitives.
FWM_NODE* FWMAppend(FWM_LIST* list, const FWM_NODE* copyOf);  // null when out of memory
void FWMUnlink(FWM_LIST* list, FWM_NODE* node, BOOL release);
void FWMSort(FWM_LIST* list);
void FWMComputeColumns(FWM_LIST* list);
DWORD FWMCount(const FWM_LIST* list);

// The line-variant step of the identification for a card type, setup flags and image.
enum FWM_VARIANT_STEP {
  FWM_STEP_NONE,           // nothing
  FWM_STEP_SET,            // set the variant for all ports
  FWM_STEP_EMPTY_AND_SET,  // empty the module list, then set the variant
  FWM_STEP_DERIVE,         // load the port profiles and derive the variants from them
};
struct FWM_VARIANT_CHOICE {
  FWM_VARIANT_STEP Step;
  DWORD Variant;
};
FWM_VARIANT_CHOICE FWMChooseLineVariant(DWORD typeIndex, BYTE setupFlags, BOOL isImage, BOOL hasAtm);
