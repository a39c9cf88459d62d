// The error log, the debugger trace and the counted-string helpers.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/io.h"
#include "kernel/iomgr.h"
#include "kernel/mm.h"

#include "perthread.h"
#include "win32/eventlog.h"

namespace {

constexpr WORD kErrorType = EVENTLOG_ERROR_TYPE;
constexpr WORD kWarningType = EVENTLOG_WARNING_TYPE;
constexpr WORD kInformationType = EVENTLOG_INFORMATION_TYPE;

WORD TypeOfCode(NTSTATUS code) {
  switch (static_cast<ULONG>(code) >> 30) {
    case 3:
      return kErrorType;
    case 2:
      return kWarningType;
    default:
      return kInformationType;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 units [p, end) up to a NUL; *consumed gets the units read, NUL included.
std::string Narrow(const WCHAR* p, const WCHAR* end, size_t* consumed) {
  std::string out;
  const WCHAR* start = p;
  while (p < end && *p) {
    char32_t c = *p++;
    if (c >= 0xD800 && c < 0xDC00 && p < end && *p >= 0xDC00 && *p < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
    }
    AppendUtf8(out, c);
  }
  if (p < end) ++p;  // the NUL
  if (consumed) *consumed = static_cast<size_t>(p - start);
  return out;
}

// The event source of a driver: the last part of its name ("\Driver\OrbCore").
std::string SourceOf(PVOID ioObject) {
  if (!ioObject) return "Kernel";
  auto type = *static_cast<SHORT*>(ioObject);
  PDRIVER_OBJECT driver = nullptr;
  if (type == IO_TYPE_DEVICE) {
    driver = static_cast<PDEVICE_OBJECT>(ioObject)->DriverObject;
  } else if (type == IO_TYPE_DRIVER) {
    driver = static_cast<PDRIVER_OBJECT>(ioObject);
  }
  if (!driver || !driver->DriverName.Buffer) return "Kernel";
  const WCHAR* b = driver->DriverName.Buffer;
  const WCHAR* e = b + driver->DriverName.Length / sizeof(WCHAR);
  const WCHAR* last = b;
  for (const WCHAR* p = b; p < e; ++p) {
    if (*p == u'\\') last = p + 1;
  }
  std::string name = Narrow(last, e, nullptr);
  return name.empty() ? "Kernel" : name;
}

// What an entry is about, its first insertion string (%1) as the I/O
// manager puts it in: a named device's name, else the driver's.
std::string ObjectName(PVOID ioObject) {
  if (ioObject && *static_cast<SHORT*>(ioObject) == IO_TYPE_DEVICE) {
    std::string name = orb::kernel::DeviceName(static_cast<PDEVICE_OBJECT>(ioObject));
    if (!name.empty()) return name;
  }
  return SourceOf(ioObject);
}

// Set while the event log refuses the entries: the first refusal is said on
// the host's output, the ones after it (until an entry is written again) not.
std::atomic<bool> g_refusing{false};

void Report(orb::kernel::LoggedEvent ev) {
  HANDLE source = RegisterEventSourceA(nullptr, ev.source.c_str());
  bool written = false;
  if (source) {
    std::vector<LPCSTR> strings;
    for (const auto& s : ev.strings) strings.push_back(s.c_str());
    written = ReportEventA(source, ev.type, ev.category, ev.eventId, nullptr, static_cast<WORD>(strings.size()),
                           static_cast<DWORD>(ev.data.size()), strings.empty() ? nullptr : strings.data(),
                           ev.data.empty() ? nullptr : ev.data.data()) != FALSE;
  }
  const DWORD error = written ? 0 : GetLastError();
  if (source) DeregisterEventSource(source);
  if (written) {
    g_refusing = false;
  } else if (!g_refusing.exchange(true)) {
    std::printf("kernel host: the event log cannot be written (error %lu): its entries are lost until it can\n",
                static_cast<unsigned long>(error));
    std::fflush(stdout);
  }
}

// Each error-log entry carries the object it was allocated for just before it.
struct EntryHead {
  PVOID ioObject;
  SIZE_T size;
  unsigned char pad[64 - sizeof(PVOID) - sizeof(SIZE_T)];
};

}  // namespace

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize) {
  if (EntrySize < sizeof(IO_ERROR_LOG_PACKET) || EntrySize > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
  auto* head = static_cast<EntryHead*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(EntryHead) + EntrySize, 0));
  if (!head) return nullptr;
  head->ioObject = IoObject;
  head->size = EntrySize;
  std::memset(head + 1, 0, EntrySize);
  return head + 1;
}

void IoFreeErrorLogEntry(PVOID ElEntry) {
  if (ElEntry) ExFreePool(static_cast<EntryHead*>(ElEntry) - 1);
}

void IoWriteErrorLogEntry(PVOID ElEntry) {
  if (!ElEntry) return;
  auto* head = static_cast<EntryHead*>(ElEntry) - 1;
  auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(ElEntry);
  auto* bytes = static_cast<unsigned char*>(ElEntry);
  orb::kernel::LoggedEvent ev;
  ev.source = SourceOf(head->ioObject);
  ev.type = TypeOfCode(packet->ErrorCode);
  ev.category = packet->EventCategory;
  ev.eventId = static_cast<DWORD>(packet->ErrorCode);
  ev.strings.push_back(ObjectName(head->ioObject));
  size_t dumpEnd = offsetof(IO_ERROR_LOG_PACKET, DumpData) + packet->DumpDataSize;
  if (dumpEnd <= head->size) {
    ev.data.assign(bytes + offsetof(IO_ERROR_LOG_PACKET, DumpData), bytes + dumpEnd);
  }
  // Insertion strings, read no further than the entry's end.
  if (packet->NumberOfStrings && packet->StringOffset >= offsetof(IO_ERROR_LOG_PACKET, DumpData) &&
      packet->StringOffset < head->size && packet->StringOffset % sizeof(WCHAR) == 0) {
    auto* p = reinterpret_cast<const WCHAR*>(bytes + packet->StringOffset);
    auto* end = reinterpret_cast<const WCHAR*>(bytes + (head->size & ~size_t{1}));
    for (USHORT i = 0; i < packet->NumberOfStrings && p < end; ++i) {
      size_t used = 0;
      ev.strings.push_back(Narrow(p, end, &used));
      p += used;
    }
  }
  IoFreeErrorLogEntry(ElEntry);
  Report(std::move(ev));
}

namespace {
// The thread's unfinished trace line; begun on the thread's first trace,
// which may come under a driver's lock.
std::string& DebugLine() {
  static orb::kernel::detail::PerThread<std::string> lines;
  return lines.Get();
}
}  // namespace

ULONG DbgPrint(PCSTR Format, ...) {
  char text[512];
  va_list args;
  va_start(args, Format);
  int n = std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  if (n < 0) return 0;
  std::string& line = DebugLine();
  line += text;
  for (size_t nl; (nl = line.find('\n')) != std::string::npos;) {
    orb::kernel::LoggedEvent ev;
    ev.source = orb::kernel::kDebuggerSource;
    ev.type = kInformationType;
    ev.category = 0;
    ev.eventId = 0;
    ev.strings.push_back(line.substr(0, nl));
    line.erase(0, nl + 1);
    Report(std::move(ev));
  }
  return STATUS_SUCCESS;
}

namespace orb::kernel {

std::vector<LoggedEvent> ReadEventLog() {
  std::vector<LoggedEvent> out;
  for (const auto& r : orb::eventlog::ReadAll()) {
    LoggedEvent ev;
    ev.source = r.source;
    ev.type = r.type;
    ev.category = r.category;
    ev.eventId = r.eventId;
    ev.strings = r.strings;
    ev.data.assign(r.data.begin(), r.data.end());
    out.push_back(std::move(ev));
  }
  return out;
}

}  // namespace orb::kernel

// ---- counted strings ---------------------------------------------------------------

void RtlInitUnicodeString(PUNICODE_STRING Destination, PCWSTR Source) {
  size_t n = 0;
  if (Source) {
    while (Source[n]) ++n;
  }
  Destination->Buffer = const_cast<PWSTR>(Source);
  Destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  Destination->MaximumLength = Source ? static_cast<USHORT>((n + 1) * sizeof(WCHAR)) : 0;
}

void RtlInitAnsiString(PANSI_STRING Destination, PCSTR Source) {
  size_t n = Source ? std::strlen(Source) : 0;
  Destination->Buffer = const_cast<PCHAR>(Source);
  Destination->Length = static_cast<USHORT>(n);
  Destination->MaximumLength = Source ? static_cast<USHORT>(n + 1) : 0;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING Destination, const ANSI_STRING* Source,
                                      BOOLEAN AllocateDestination) {
  size_t bytes = (static_cast<size_t>(Source->Length) + 1) * sizeof(WCHAR);
  if (bytes > 0xFFFF) return STATUS_INVALID_PARAMETER;
  if (AllocateDestination) {
    Destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, 0));
    if (!Destination->Buffer) return STATUS_NO_MEMORY;
    Destination->MaximumLength = static_cast<USHORT>(bytes);
  } else if (Destination->MaximumLength < bytes - sizeof(WCHAR)) {
    return STATUS_INVALID_PARAMETER;
  }
  for (USHORT i = 0; i < Source->Length; ++i) {
    Destination->Buffer[i] = static_cast<unsigned char>(Source->Buffer[i]);
  }
  Destination->Length = static_cast<USHORT>(Source->Length * sizeof(WCHAR));
  if (Destination->MaximumLength >= bytes) Destination->Buffer[Source->Length] = 0;
  return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING String) {
  if (String->Buffer) ExFreePool(String->Buffer);
  String->Buffer = nullptr;
  String->Length = String->MaximumLength = 0;
}
