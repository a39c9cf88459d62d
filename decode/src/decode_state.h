// The decode state: one instance, used by one decode at a time on the
// engine thread.
#pragma once

#include <cstddef>

#include "decode/display.h"

struct DecodeState {
  DisplayRecord* current = nullptr;
  char line[DR_MAX_WIDTH] = {};  // the working line, NUL at the column
  WORD column = 0;
  LineEntry scratch[DR_MAX_LINES] = {};
  const BYTE* dumpTable = nullptr;
  BYTE protocolCode = 0;
  char lookup[128] = {};
  DecodeErrorHandler onError = nullptr;
  // Allocates a line copy; replaced by tests to simulate a lack of memory.
  char* (*allocate)(size_t size) = nullptr;
};

DecodeState& TheDecodeState();
