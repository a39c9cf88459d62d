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
  // The texts of the scratch table's lines, one after the other: room for
  // every line of a record at its widest, so keeping a line never allocates.
  char scratchText[DR_MAX_LINES * DR_MAX_WIDTH] = {};
  size_t scratchTextUsed = 0;
  const BYTE* dumpTable = nullptr;
  BYTE protocolCode = 0;
  char lookup[128] = {};
  DecodeErrorHandler onError = nullptr;
  // Allocates a finished record's block (its line table and texts);
  // replaced by tests to simulate a lack of memory.
  void* (*allocate)(size_t size) = nullptr;
};

DecodeState& TheDecodeState();
