// The supervision tick and the adapter events: calls hanging in a
// transitional state are reset, every ready network card keeps MaxListen
// listening sessions, failed cards are retried; adapters come and go.
#pragma once

#include "cvntrunk/frame.h"
#include "win32/types.h"

namespace cvntrunk {

// A network card may stay setting up this long; a failing card is retried after this long.
inline constexpr DWORD kNetSetUpLimit = 10;
inline constexpr DWORD kRetryDelay = 5;

void vMonitorCnct();
// MGR_ADAPTER_INACT, MGR_ADAPTER_CONFIGURED (adapter in data byte 3); 1.
BOOL bHandlePnpEvent(ReceiveSlot* first);

}  // namespace cvntrunk
