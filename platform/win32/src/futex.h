// Sleeping on a 32-bit word until it changes (Linux futex), within one
// process or across processes sharing the memory.
#pragma once

#include <cstdint>

namespace orb::win32::detail {

// A sleep without a bound: until the word changes.
inline constexpr std::uint64_t kUntilChanged = UINT64_MAX;

// Sleeps while *word == seen, at most `micros` of real time (kUntilChanged:
// without a bound).
void FutexWait(std::uint32_t* word, std::uint32_t seen, std::uint64_t micros, bool shared);
void FutexWakeAll(std::uint32_t* word, bool shared);

}  // namespace orb::win32::detail
