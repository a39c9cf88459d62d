// Values the kernel keeps per thread and makes on a thread's first use
// (never C++ thread_locals with destructors: see win32/perthread.h).
#pragma once

#include "win32/perthread.h"

namespace orb::kernel::detail {

using orb::win32::PerThread;

}  // namespace orb::kernel::detail
