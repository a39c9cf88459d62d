// The MVIP request on the wire (SWDEV_REQUEST, data of primitive 0x1F00, every
// word u32 big-endian): offset 0 the command, 4 the result (0 in a request,
// the board's refusal in a reply), 8 on the block's words for the command.
#pragma once

#include "cvntdm/swdev.h"

namespace cvntdm {

inline constexpr DWORD kRequestBufferSize = 2048;
inline constexpr DWORD kReplyAreaSize = 4095;

// Builds the request for the command from the block into the 2048-byte
// buffer (zeroed first) and gives its data length; 0, SWDEV_ERR_COMMAND or
// SWDEV_ERR_BLOCK (nothing to be sent then).
DWORD MvipEncodeRequest(DWORD command, const SWDEVIOCTL_PARMS* block, BYTE* request, DWORD& length);

// Copies the reply's words into the block as the command returns them; the
// reply's nonzero result word is the result and leaves the block as it was.
// The switch commands and those whose words follow the caller's size never
// write beyond the size the caller gave in word 0 of the block.
DWORD MvipDecodeReply(DWORD command, const BYTE* reply, DWORD replyLength, SWDEVIOCTL_PARMS* block);

}  // namespace cvntdm
