// Debugger trace, event-log entries and the runtime's start and stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_internal.h"

using namespace orb::rtm;
using namespace orb::rtm::detail;

namespace {

WCHAR g_defaultName[] = u"\\Driver\\OrbCore";
DRIVER_OBJECT g_defaultDriver;
PDRIVER_OBJECT g_logDriver = nullptr;

// Writes an entry with the message code and up to one insertion string.
void WriteEntry(ULONG code, PCSTR text) {
  ANSI_STRING ansi;
  UNICODE_STRING wide{};
  size_t textBytes = 0;
  if (text) {
    RtlInitAnsiString(&ansi, text);
    // The entry has a fixed maximum: a longer text is cut to fit.
    size_t room = (ERROR_LOG_MAXIMUM_SIZE - sizeof(IO_ERROR_LOG_PACKET)) / sizeof(WCHAR) - 1;
    if (ansi.Length > room) ansi.Length = static_cast<USHORT>(room);
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE))) return;
    textBytes = wide.Length + sizeof(WCHAR);
  }
  auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(
      IoAllocateErrorLogEntry(LogDriver(), static_cast<UCHAR>(sizeof(IO_ERROR_LOG_PACKET) + textBytes)));
  if (entry) {
    entry->ErrorCode = static_cast<NTSTATUS>(code);
    if (text) {
      entry->NumberOfStrings = 1;
      entry->StringOffset = offsetof(IO_ERROR_LOG_PACKET, DumpData);
      std::memcpy(reinterpret_cast<PUCHAR>(entry) + entry->StringOffset, wide.Buffer, textBytes);
    }
    IoWriteErrorLogEntry(entry);
  }
  if (text) RtlFreeUnicodeString(&wide);
}

}  // namespace

extern "C" {

void Trace(PCSTR Text) { DbgPrint("%s", Text); }

void TraceHexa(ULONG Value) { DbgPrint("%02X", Value & 0xFF); }

void TraceValue(LONG Value) {
  long long magnitude = std::llabs(static_cast<long long>(Value)) & 0xFFFF;
  DbgPrint("%s%lld", Value < 0 ? "-" : "", magnitude);
}

void Print(PCSTR Text) { WriteEntry(kPrintMessage, Text); }

void FatalError() { Print("Fatal Error !"); }

}  // extern "C"

namespace orb::rtm {

namespace detail {
PDRIVER_OBJECT LogDriver() { return g_logDriver ? g_logDriver : &g_defaultDriver; }
}  // namespace detail

void PrintStatus(PCSTR Text, ULONG Status) {
  char line[256];
  std::snprintf(line, sizeof line, "%s%08X", Text, Status);
  Print(line);
}

void LogEvent(ULONG MessageCode) { WriteEntry(MessageCode, nullptr); }

void LogAdapterEvent(ULONG MessageCode, LONG Adapter) {
  char digit[3] = {'X', 'X', 0};
  if (Adapter >= 0 && Adapter <= 7) {
    digit[0] = static_cast<char>('0' + Adapter);
    digit[1] = 0;
  }
  WriteEntry(MessageCode, digit);
}

void Startup(PDRIVER_OBJECT OrbCore) {
  g_defaultDriver = DRIVER_OBJECT{};
  g_defaultDriver.Type = IO_TYPE_DRIVER;
  RtlInitUnicodeString(&g_defaultDriver.DriverName, g_defaultName);
  g_logDriver = OrbCore;
  ResetTasks();
  ResetTimers();
  ResetSysBufs();
}

void Shutdown() { ReleaseFreeSysBufs(); }

}  // namespace orb::rtm
