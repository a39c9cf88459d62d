// The capture engine's error: one u32 per thread, the error number in the low
// byte and a 16-bit detail in the high half. Setting or reading it never
// touches the thread's system last error.
#pragma once

#include "win32/types.h"

namespace orb::analyzer {

namespace detail {
inline thread_local DWORD tEngineError = 0;
}

inline void SetEngineError(DWORD error) { detail::tEngineError = error; }
inline DWORD GetEngineError() { return detail::tEngineError; }

// Builds an error word from its number and detail.
constexpr DWORD EngineError(DWORD number, DWORD detail = 0) {
  return (number & 0xFF) | ((detail & 0xFFFF) << 16);
}
constexpr DWORD EngineErrorNumber(DWORD error) { return error & 0xFF; }
constexpr DWORD EngineErrorDetail(DWORD error) { return error >> 16; }

// Engine error numbers.
enum : DWORD {
  kErrNoDefaultLines = 1,
  kErrNoMemory = 2,
  kErrNoBoardConfig = 3,
  kErrChannelNotInLine = 4,
  kErrLineHasNoAddress = 5,
  kErrBadLayoutByte = 7,
  kErrNoLookupRule = 8,
  kErrNoSuchLine = 9,
  kErrSendFailed = 10,
  kErrBadPortMap = 11,
  kErrReceiveThreadStart = 12,
  kErrFramesLost = 13,
  kErrRequestNotQueued = 14,
  kErrOpenUserRefused = 16,
  kErrBoardDataLost = 17,
  kErrSignalRefused = 18,
  kErrBadArgument = 19,
  kErrRequestQueue = 20,
  kErrOpenClient = 21,
  kErrMakeEvent = 22,
  kErrEmptyIndication = 23,
  kErrTraceListFull = 24,
  kErrBoardTypeUnknown = 25,
  kErrLineIndexRange = 27,
  kErrEventQueue = 28,
  kErrEngineThreadStart = 29,
  kErrWaitFailed = 30,
  kErrLogRead = 31,
  kErrLogShortRead = 32,
  kErrLogWrite = 33,
  kErrLogAlreadyOpen = 34,
  kErrLogCannotOpen = 35,
  kErrLogBadMagic = 36,
  kErrLogBadVersion = 37,
  kErrNoSuchRecord = 38,
  kErrManagerUserError = 39,
  kErrNoAnswer = 41,
  kErrReceiveFailed = 42,
  kErrUserClosedByBoard = 43,
  kErrTooManyModems = 46,
  kErrWakeReceive = 47,
  kErrReceiveNotRunning = 48,
  kErrManagerUserOpen = 49,
  kErrTraceWalkRunning = 50,
  kErrDisplayHeld = 51,
  kErrFramesNotShown = 52,
  kErrAtmStillActive = 53,
  kErrAtmNotAllActive = 54,
  kErrEventQueueOverflow = 55,
  kErrRequestQueueOverflow = 56,
};

}  // namespace orb::analyzer
