// Sleeping on a 32-bit word until it changes (Linux futex), within one
// process or across processes sharing the memory.
#pragma once

#include <cstdint>

namespace orb::win32::detail {

// Sleeps while *word == seen, at most `micros` of real time.
void FutexWait(std::uint32_t* word, std::uint32_t seen, std::uint64_t micros, bool shared);
void FutexWakeAll(std::uint32_t* word, bool shared);

}  // namespace orb::win32::detail
