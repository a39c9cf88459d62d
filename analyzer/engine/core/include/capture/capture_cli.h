// orb-capture: the capture engine without its windows, on a terminal.
//
//   orb-capture --replay FILE [--keep KEEP] [--save FILE]
//   orb-capture --card N [--list] [--capture LINE[.CHANNEL]=PROTOCOL]...
//               [--records COUNT] [--keep KEEP] [--save FILE]
//
// --replay replays a log file through the engine and prints every record as
// the frame display shows it (its lines, a blank line after each record),
// then saves the replayed capture again when asked.
//
// --card captures live from card N (its adapter number): the engine opens
// the card and discovers its lines; --list prints them with their channels;
// each --capture sets the protocol of a channel (LINE.CHANNEL, numbered
// from 1 as the analyzer shows them) or of every channel of a line (LINE),
// by its code or its name (lapd, q931, x25, ... as --help lists them),
// which switches its capture on (0, "none", switches it off); every record shown is then printed as in a
// replay. The capture ends after COUNT records when --records is given,
// otherwise when a line or the end of the standard input is read. The
// capture is then saved when asked, and the engine stops, which switches
// everything off on the card.
//
// --keep sets the engine's trace list, which is what a save writes: all
// (every record, the default), last:COUNT (circular: the newest COUNT) or
// first:COUNT (stop when full: the first COUNT; a live capture then ends
// with them, however many --records asked for). A save that left records
// out says so on `err`.
//
// The engine's errors are said in the analyzer's words (FormatEngineError,
// with the texts installed as the engine's text sources, as orb-capture
// does with UseAnalyzerTexts), by their numbers without them: an error the
// engine reports during a replay or a capture as a record of its own on
// `out`, as the frame display's row ("Error: ..."); a failure that ends the
// command once, on `err`. A protocol --capture does not know is named.
//
// A path is the machine's (C:\..., \..., %SystemRoot%\..., any path with a
// backslash) or a Linux path (any other). --help prints the usage on `out`.
// Exit code 0 on success, 1 when the card,
// a capture, the replay or the save failed, 2 for a bad command line.
#pragma once

#include <cstdio>

namespace orb::analyzer {

int RunCaptureCommand(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace orb::analyzer
