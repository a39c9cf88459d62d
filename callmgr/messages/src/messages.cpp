#include "cvntrunklog/messages.h"

#include "win32/eventlog.h"

namespace cvntrunklog {

const std::vector<std::pair<DWORD, std::string>>& Messages() {
  static const std::vector<std::pair<DWORD, std::string>> table = {
      {MSG_NORMAL_EXECUTION, " CVNTRUNK LOG %n%n\r\nNormal execution.%n%n\r\nMessage : %n%1%n\r\n"},
      {MSG_EXECUTION_ERROR, " CVNTRUNK LOG %n%n\r\nError during execution.%n%n\r\nError : %n%1%n\r\n"},
      {MSG_NOT_ON_COMMAND_LINE,
       " CVNTRUNK LOG %n%n\r\nThis software is a Windows NT service,it can't be run on command line.%n\r\n"},
      {MSG_STATUS_NOT_REPORTED, " CVNTRUNK LOG %n%n\r\nUnable to report service status.%n\r\n"},
      {MSG_FATAL_ERROR, " CVNTRUNK LOG %n%n\r\nFatal Error during execution.%n\r\nError : %n%1%n\r\n"},
      {MSG_INIT_ERROR, " CVNTRUNK LOG %n%n\r\nError during initialization phase.%n%n\r\nError : %n%1%n\r\n"},
  };
  return table;
}

bool RegisterMessages() { return orb::eventlog::RegisterMessageTable(kMessageFile, Messages()); }

}  // namespace cvntrunklog
