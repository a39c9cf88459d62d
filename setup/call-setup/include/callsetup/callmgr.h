// The call manager as the Call Setup sees it: its listening stack in the
// board store of each card it uses, the Parameters key that names that
// stack, and its restart through the service manager after the stack was
// saved.
#pragma once

#include "callsetup/stacks.h"
#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

// The call manager's listening stack, as the service names it when no
// FilteringStack is set, and its three alternative profiles: 3.1 kHz audio,
// speech A-law, speech mu-law.
#define CS_TRUNK_STACK "SISDN_TRNK_0000"
#define CS_TRUNK_PROFILES 3u

// The stack and its profiles as they are written.
void CSBuildTrunkStack(CS_STACK* stack);

// Gives the call manager its listening stack: on every card that it uses
// (digital modems or the MVIP bus) whose store lacks the stack, the profiles
// and the stack are added and loaded; the Parameters key is created and
// FilteringStack set to the stack when it has none. A stack already stored
// is left as it is (the Call Setup may have edited it). FALSE with the first
// error; the other cards are still done. Exported by DIALPLAN.DLL for the
// adapter setup, which calls it once it has configured a card.
extern "C" BOOL CSInstallCallManager();

// Stops the call manager and waits until it has stopped; starts it and
// waits while it is start-pending. The service manager's error on failure.
BOOL CSStopCallManager();
BOOL CSStartCallManager();
