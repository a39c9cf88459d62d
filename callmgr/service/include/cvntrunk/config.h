// The call manager's command line.
#pragma once

#include "win32/types.h"

namespace cvntrunk {

inline constexpr const char* kDefaultDebugFile = "CVNTRUNK.DBG";
// A trace file name keeps at most this many characters (longer ones are cut).
inline constexpr unsigned kMaxFileName = 259;

// Parses the arguments (the first, the program path, included) into the
// trace settings and the console-mode flag: "-on", "-off", "-dbg" [file],
// "-m". 1 when every argument is understood, 0 for a bad command line.
BYTE ucParseCmd(int argc, const char* const* argv, bool& console);

}  // namespace cvntrunk
