// CVNTRUNKLOG: the message table of the call manager's event-log source
// "cvntrunk". Each message takes one insertion string, the trace line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win32/types.h"

namespace cvntrunklog {

inline constexpr DWORD MSG_NORMAL_EXECUTION = 0x29000105u;
inline constexpr DWORD MSG_EXECUTION_ERROR = 0xA9000104u;
inline constexpr DWORD MSG_NOT_ON_COMMAND_LINE = 0xE9000100u;
inline constexpr DWORD MSG_STATUS_NOT_REPORTED = 0xE9000101u;
inline constexpr DWORD MSG_FATAL_ERROR = 0xE9000102u;
inline constexpr DWORD MSG_INIT_ERROR = 0xE9000103u;

inline constexpr const char* kMessageFile = "CVNTRUNKLOG.DLL";
inline constexpr const char* kSourceName = "cvntrunk";
inline constexpr const char* kLogName = "Application";

// The six messages (language 1033) with their texts.
const std::vector<std::pair<DWORD, std::string>>& Messages();

// Stores the table in the machine under the message file's name, so that
// the event log shows the texts of the source's events; true when stored.
bool RegisterMessages();

}  // namespace cvntrunklog
