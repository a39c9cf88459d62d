// The usage of a command-line program, alike in every program of the
// machine: --help prints it on standard output and ends the program with
// status 0; an option the program does not take (a word beginning with
// "--") prints it on standard error and ends the program with status 2.
// Either happens before the program does anything else, so neither writes
// a file, lays out a machine root or opens a window.
#pragma once

#include <initializer_list>
#include <string>

#include "win32/types.h"

namespace orb::win32 {

inline constexpr int kUsageError = 2;

// The usage on standard output: 0, the exit status of --help.
int ShowUsage(const char* usage);
// The usage on standard error: 2, the exit status of a refused command line.
int RefuseUsage(const char* usage);
// What the command line asks before the program looks at it: 0 after
// --help, 2 after a "--" option that is none of `known`, -1 to go on.
int CheckOptions(int argc, char** argv, const char* usage, std::initializer_list<const char*> known = {});

// The system's text for a Win32 error, for a program's message (without its
// line end; "error 0x..." for an error without a text).
std::string ErrorText(DWORD error);

}  // namespace orb::win32
