// Card discovery: the boards of the host API's configuration entered into
// the network-card and resource-card tables.
#pragma once

#include "win32/types.h"

namespace cvntrunk {

// Adapters 0-7 are served throughout (start-up, adapter events, the MVIP library).
inline constexpr DWORD kMaxAdapters = 8;

BOOL bGetCardCfg();
BOOL bGetOneCardCfg(DWORD card, DWORD* type, DWORD* shared);
// 1 when a card with modems was entered.
BOOL bAddCardCfg(DWORD card, DWORD type, DWORD shared);

}  // namespace cvntrunk
