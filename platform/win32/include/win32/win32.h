// The user-mode Win32 subset of the emulated machine.
#pragma once

#include "win32/types.h"
#include "win32/error.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/filetime.h"
#include "win32/registry.h"
#include "win32/eventlog.h"
