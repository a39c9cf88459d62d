// orb-capture: the capture engine without its windows, on a terminal.
//
//   orb-capture --replay FILE [--save FILE]
//
// Replays a log file through the engine and prints every record as the
// frame display shows it (its lines, a blank line after each record), then
// saves the replayed capture again when asked. Paths are the machine's
// (C:\...). Exit code 0 on success, 1 when the replay or the save failed,
// 2 for a bad command line.
#pragma once

#include <cstdio>

namespace orb::analyzer {

int RunCaptureCommand(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace orb::analyzer
