// cvntdm: the MVIP library. SWDEVIOCTL carries MVIP-95 switch and clock
// commands to a board as the request primitive 0x1F00 on the library's own
// host-API client, and copies the board's reply back into the caller's
// parameter block; SWDEVCLOSE closes that client before the library is
// unloaded.
#pragma once

#include "win32/types.h"

// The caller's parameter block: u32 words in host order, word 0 the block's
// size in bytes; the words that follow depend on the command.
using SWDEVIOCTL_PARMS = DWORD;

#define MVIP95_CMD_QUERY_SWITCH_CAPS 2u
#define MVIP95_CMD_RESET_SWITCH 257u
#define MVIP95_CMD_SET_OUTPUT 259u
#define MVIP95_CMD_QUERY_OUTPUT 260u
#define MVIP95_CMD_SAMPLE_INPUT 261u
#define MVIP95_CMD_CONFIG_BOARD_CLOCK 273u
#define MVIP95_CMD_CONFIG_SEC8K_CLOCK 274u
#define MVIP95_CMD_SET_IMPEDANCE 370u
// The clock status the call manager reads.
#define MVIP_CMD_CLOCK_STATUS 514u

// Results besides 0 (done) and a board's own nonzero result word.
#define SWDEV_ERR_COMMAND 200u   // a command not in the table; GT4_ERR_BAD_ENTRY, GT4_ERR_UNKNOWN_SERVICE
#define SWDEV_ERR_FAILURE 201u   // board index 8 or more; reply time-out; lost session; other statuses
#define SWDEV_ERR_BUSY 202u      // the call lock not free in 5000 ms; no board session; GT4_ERR_HARD_FAILURE
#define SWDEV_ERR_MEMORY 204u    // no memory; no client; GT4_ERR_TOO_MANY, GT4_ERR_ALLOC
#define SWDEV_ERR_BLOCK 218u     // block too short (or too long); GT4_ERR_INVALID_PARAM, GT4_ERR_BUF_TOO_SHORT

// Boards 0-7 are served.
#define SWDEV_MAX_BOARDS 8u

extern "C" DWORD SWDEVIOCTL(DWORD board, DWORD command, SWDEVIOCTL_PARMS* block);
using PFN_SWDEVIOCTL = DWORD (*)(DWORD board, DWORD command, SWDEVIOCTL_PARMS* block);

// One command of SWDEVIOCTLS: the arguments of SWDEVIOCTL and its result.
struct SWDEV_COMMAND {
  DWORD Board;
  DWORD Command;
  SWDEVIOCTL_PARMS* Block;
  DWORD Result;
};

// Carries several commands, in order, each as SWDEVIOCTL would carry it
// alone: each gets the result SWDEVIOCTL would give it and its block the
// reply's words. Their requests go to the boards together (in one exchange
// with the host API while none is refused) and their replies are then
// awaited; a request refused on the way, and those after it, go alone.
// Gives the first nonzero result (every result SWDEV_ERR_BUSY when the call
// lock is not free within 5000 ms), 0 when every command was done.
extern "C" DWORD SWDEVIOCTLS(SWDEV_COMMAND* commands, DWORD count);
using PFN_SWDEVIOCTLS = DWORD (*)(SWDEV_COMMAND* commands, DWORD count);

// Closes the board sessions and the host-API client; a later SWDEVIOCTL
// opens them again. The library's users call it before they unload the
// library: the unload runs under the loader lock and makes no host call (a
// client still open then is left to the host until the process ends).
// 0, or SWDEV_ERR_BUSY when the call lock is not free within 5000 ms (nothing
// is closed then).
extern "C" DWORD SWDEVCLOSE();
using PFN_SWDEVCLOSE = DWORD (*)();
