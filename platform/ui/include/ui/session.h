// The end of a windowed program's session. Windows ends a program at the end
// of its session between two messages, never in the middle of one: a
// message being handled (a setup's Apply writing its values one after the
// other, a save under way) is handled to its end first. The window system
// does the same here.
#pragma once

#include <string>

namespace orb::ui {

// Asks the program to end with `status` (from any thread, also one that is
// not the window system's). From then on each thread that owns a window,
// when it comes to take its next message (GetMessage, PeekMessage or
// WaitMessage, in any message loop, a modal one too), takes no other: it
// rests there, still answering the messages other threads send it (they
// belong to a message those threads are handling). Once every thread that
// owns a window rests so, the last one to come writes `words` (a line) on
// the standard error and ends the process with `status`. A thread that
// never comes back to its messages keeps the program (as a program that
// does not answer keeps a session from ending). Only the first request
// counts.
void EndBetweenMessages(const std::string& words, int status);
// Whether the program has been asked to end so.
bool EndingBetweenMessages();

// The watch of a windowed program of the machine (win32/device.h,
// WatchKernelHost): when the machine's kernel host ends, the program ends
// between two messages as above, saying
//   "<who>: the machine has stopped (its kernel host, process N, ended): closing"
// with status 1, its windows with it (a modal dialog open or not). False,
// and no watch, when no host serves the machine.
bool CloseWithMachine(const std::string& who);

}  // namespace orb::ui
