// The DS1 Properties dialog of the port editors on T1/E1 lines: it changes
// only the block (the port editor writes it after its own OK). 1 after OK,
// 0 after Cancel, which puts the block back as it was.
#pragma once

#include "setuplib/dlg.h"
#include "stkforms/ds1.h"

namespace stkforms::dialogs {

INT_PTR RunDs1Dialog(HWND owner, Ds1Block& block);

}  // namespace stkforms::dialogs
