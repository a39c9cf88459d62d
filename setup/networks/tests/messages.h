// The setup's messages noted instead of shown ("caption/text: formatted"),
// for the tests against the board store.
#pragma once

#include <string>
#include <vector>

#include "agenda/agenda.h"

namespace nettest {

inline std::vector<std::string> gMessages;

inline INT Capture(HWND, DWORD caption, DWORD text, DWORD, const char* formatted) {
  gMessages.push_back(std::to_string(caption) + "/" + std::to_string(text) + ": " + (formatted ? formatted : ""));
  return 1;
}

}  // namespace nettest
