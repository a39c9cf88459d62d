// The decode state: one instance, used by one decode at a time on the
// engine thread.
#pragma once

#include <cstddef>

#include "decode/display.h"

struct DecodeState {
  DisplayRecord* current = nullptr;
  // The texts of the scratch table's lines, one after the other, each with
  // its terminator: room for every line of a record at its widest, and for
  // the working line after the last.
  char scratchText[(DR_MAX_LINES + 1) * DR_MAX_WIDTH] = {};
  // The working line, NUL at the column: composed in the scratch text right
  // after the lines kept, so that keeping it copies nothing.
  char* line = scratchText;
  WORD column = 0;
  LineEntry scratch[DR_MAX_LINES] = {};
  const BYTE* dumpTable = nullptr;
  BYTE protocolCode = 0;
  char lookup[128] = {};
  // Allocates a finished record's block (its line table and texts);
  // replaced by tests to simulate a lack of memory.
  void* (*allocate)(size_t size) = nullptr;
};

DecodeState& TheDecodeState();
// Sets the working line's column after text written straight onto it (the
// terminator, and the current record's column).
WORD SetWorkingColumn(WORD column);
// EndLine for a working line known to hold more than blanks.
void EndFilledLine(WORD indent);
