// The user-mode Win32 subset of the emulated machine.
#pragma once

#include "win32/types.h"
#include "win32/error.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/waitable.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/format.h"
#include "win32/memory.h"
#include "win32/machine_paths.h"
#include "win32/filetime.h"
#include "win32/registry.h"
#include "win32/eventlog.h"
#include "win32/file.h"
