// The texts that name the analyzer's objects, protocols and engine errors.
//
// Every text is built from texts of the program's resource library, which
// the window installs with SetTextSources (the kit's LoadText and
// FormatSystemError, the host-API client's AdapterTypeTextId); a text that
// cannot be loaded is empty. Each call writes into the caller's buffer and
// returns the number of characters written; a text that does not fit
// (with its NUL) gives 0 and leaves the buffer as it was. UI thread only.
#pragma once

#include "model/board_config.h"
#include "win32/types.h"

namespace orb::analyzer {

struct TextSources {
  // The text of a resource id into out (at most max - 1 characters and the
  // NUL); its length, 0 when there is none.
  int (*loadText)(UINT id, char* out, int max) = nullptr;
  // The system's text of a Win32 error code; its length.
  int (*systemErrorText)(DWORD code, char* out, int size) = nullptr;
  // The text id of an adapter model by its board type.
  UINT (*adapterTypeTextId)(int type) = nullptr;
};
void SetTextSources(const TextSources& sources);

// With a channel byte the channel's text, else with a line byte the line's,
// else the adapter model's; 0 without a model or when the id names no
// record of it.
int DescribeObject(char* buffer, int size, DWORD id);
int DescribeLine(char* buffer, int size, const LineRecord* line);
int DescribeChannelKind(char* buffer, int size, const ChannelRecord* channel);
int DescribeChannel(char* buffer, int size, const ChannelRecord* channel);
// The text of an engine error word (number in the low byte, value in the
// high half) with its detail.
int FormatEngineError(DWORD error, char* buffer, int size, DWORD detail);
// The frame display's row of an engine error or warning: the caption's text
// (IDS_KIT_ERROR, IDS_KIT_WARNING), ": " and the error's text when it fits.
int FormatEngineRow(UINT captionId, DWORD error, DWORD detail, char* buffer, int size);
// How many texts of error 17 (the board lost data) were built.
DWORD GetDataLostTextCount();

}  // namespace orb::analyzer
