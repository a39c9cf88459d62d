// Console control handlers and the debugger's output.
//
// The console's control events come from the host's signals: SIGINT is
// CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT (Ctrl-\ on a terminal), SIGHUP
// CTRL_CLOSE_EVENT (the terminal closed) and SIGTERM CTRL_SHUTDOWN_EVENT.
// Once a handler is registered, a thread of the process takes each event
// and calls the handlers, the last registered first, until one returns
// TRUE. An event that no handler takes ends the process as the signal's
// default does. GenerateConsoleCtrlEvent raises the event's signal in this
// process.
//
// A process's standard handles stand for its descriptors 0, 1 and 2;
// closing one points the descriptor at /dev/null. FreeConsole leaves the
// console: its control events (SIGINT, SIGQUIT, SIGHUP) no longer reach the
// process; the shutdown event (SIGTERM) still does.
//
// OutputDebugString hands its text to the debugger's output: the sink a
// program or test installs (SetDebugOutputSink), else the host's standard
// error when the environment variable ORB_DEBUG_OUTPUT is set to 1, else
// nowhere (no debugger attached).
//
// Beep sounds a tone on the speaker: it returns once the tone has lasted its
// duration on the machine's clock. The machine has no speaker of its own, so
// each tone sounded is recorded (BeepsSounded) for a program's tests to see.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u

#define STD_INPUT_HANDLE static_cast<DWORD>(-10)
#define STD_OUTPUT_HANDLE static_cast<DWORD>(-11)
#define STD_ERROR_HANDLE static_cast<DWORD>(-12)

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

extern "C" {
// handler null with add TRUE: the process ignores CTRL_C_EVENT (FALSE undoes it).
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
// Only this process's group (0) is served: the event goes to this process.
BOOL GenerateConsoleCtrlEvent(DWORD ctrlEvent, DWORD processGroupId);
void OutputDebugStringA(LPCSTR text);
// The same handle for a stream each time until it is closed; null for an unknown stream.
HANDLE GetStdHandle(DWORD which);
BOOL FreeConsole();
// frequency in hertz, 37 to 32767 (else ERROR_INVALID_PARAMETER); duration in
// milliseconds.
BOOL Beep(DWORD frequency, DWORD duration);
}

#define OutputDebugString OutputDebugStringA

namespace orb::win32 {

using DebugOutputSink = void (*)(const std::string& text);
// Installs the receiver of OutputDebugString (null: back to the default).
void SetDebugOutputSink(DebugOutputSink sink);

struct BeepTone {
  DWORD frequency;
  DWORD duration;
};
// The tones that Beep sounded in this process, the first first.
std::vector<BeepTone> BeepsSounded();

}  // namespace orb::win32
