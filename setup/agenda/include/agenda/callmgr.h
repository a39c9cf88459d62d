// The call manager's stack and profiles that the setup puts into the board
// store of a card with digital modems or on the MVIP bus: one stack for the
// incoming ISDN calls with three alternative profiles, one per bearer
// capability of a voice-band call. They are only added while the stack is
// not stored, so that a stack edited later is kept.
#pragma once

#include "agenda/agenda.h"

#define AGD_CM_STACK "SISDN_CFGC_CM00"
#define AGD_CM_PROFILES 3
#define AGD_CM_TAGS 264

// The objects as they are sent: the stack definition, then each profile's
// record (name, module id, mode, tag list) with its tag-list length.
struct AGD_CALLMGR_OBJECTS {
  char Definition[264];
  struct {
    DWORD TagLength;
    BYTE Record[AGD_PROFILE_HEAD + AGD_CM_TAGS];
  } Profile[AGD_CM_PROFILES];
};

void AGDBuildCallMgrObjects(AGD_CALLMGR_OBJECTS* objects);
// 2 when the objects are there or were added, 3 on any error (each shown).
DWORD AGDInstallCallMgrObjects(HWND owner, DWORD card);
