// Joining a call's B channel and modem over the MVIP bus, undoing the join,
// and the bus clock master. Every command goes through SWDEVIOCTL of the MVIP
// library (board index = the card's adapter number).
#pragma once

#include "cvntdm/swdev.h"
#include "cvntrunk/records.h"

namespace cvntrunk {

// The bound SWDEVIOCTL (null until the library is bound).
PFN_SWDEVIOCTL& MvipIoctl();
// The bound SWDEVIOCTLS, which carries commands that go together (null when
// the library has none: each command then goes alone through SWDEVIOCTL).
PFN_SWDEVIOCTLS& MvipIoctls();

// Loads "cvntdm.dll" and binds SWDEVIOCTL (and SWDEVIOCTLS and SWDEVCLOSE);
// 1 on success.
BOOL bInitMVIPDll();
// Closes the library's client (SWDEVCLOSE), then unloads the library.
void vFreeMVIPDll();

BOOL gbConfigMVIP(CallRecord& r);
BOOL gbRestoreMVIP(CallRecord& r);
BOOL bInitMVIPClock();
BOOL gbSetMVIPClock(BYTE adapter, DWORD mode);
BOOL gbNewMVIPClock();
void vMonitorMVIPClock();

}  // namespace cvntrunk
