// Hardware and file access.
#include "adapter/hw.h"

#include <mutex>
#include <string>

#include "kernel/hal.h"
#include "runtime/runtime.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace {

HW_ADAPTER_DEVICE g_devices[HW_ADAPTER_DEVICES];
std::mutex g_devicesLock;

constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011);

struct FileObject {
  HANDLE file;
  std::string path;
};

NTSTATUS StatusOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return static_cast<NTSTATUS>(0xC0000034);  // object name not found
    case ERROR_PATH_NOT_FOUND: return static_cast<NTSTATUS>(0xC000003A);  // object path not found
    case ERROR_ACCESS_DENIED: return static_cast<NTSTATUS>(0xC0000022);
    case ERROR_SHARING_VIOLATION: return static_cast<NTSTATUS>(0xC0000043);
    case ERROR_INVALID_NAME: return static_cast<NTSTATUS>(0xC0000033);
    default: return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace

extern "C" {

void HWSetAdapterDevice(ULONG Index, const HW_ADAPTER_DEVICE* Device) {
  if (Index >= HW_ADAPTER_DEVICES) return;
  std::lock_guard<std::mutex> lk(g_devicesLock);
  g_devices[Index] = Device ? *Device : HW_ADAPTER_DEVICE{};
}

const HW_ADAPTER_DEVICE* HWAdapterDevice(ULONG Index) {
  return Index < HW_ADAPTER_DEVICES && g_devices[Index].Present ? &g_devices[Index] : nullptr;
}

ULONG HWOpenFile(const UNICODE_STRING* Name, PHANDLE Handle) {
  std::string path;
  for (USHORT i = 0; Name && Name->Buffer && i < Name->Length / 2; ++i) {
    WCHAR c = Name->Buffer[i];
    path.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    orb::rtm::PrintStatus("[OpenFile] ZwCreateFile Error ", static_cast<ULONG>(StatusOf(GetLastError())));
    return 0xFFFF;
  }
  *Handle = new FileObject{h, path};
  return 0;
}

ULONG HWReadFile(HANDLE Handle, ULONG Offset, PVOID Destination, PULONG Length) {
  auto* f = static_cast<FileObject*>(Handle);
  LARGE_INTEGER at;
  at.QuadPart = Offset;
  DWORD read = 0;
  NTSTATUS status = STATUS_SUCCESS;
  if (!SetFilePointerEx(f->file, at, nullptr, FILE_BEGIN) ||
      !ReadFile(f->file, Destination, *Length, &read, nullptr)) {
    status = StatusOf(GetLastError());
  } else if (read == 0 && *Length != 0) {
    status = kStatusEndOfFile;  // the kernel's read fails at the end; a short read does not
  }
  if (!NT_SUCCESS(status)) {
    orb::rtm::PrintStatus("[ReadFile] ZwReadFile Error ", static_cast<ULONG>(status));
    *Length = 0;
    return 0xFFFF;
  }
  *Length = read;
  return 0;
}

void HWCloseFile(HANDLE Handle) {
  auto* f = static_cast<FileObject*>(Handle);
  if (!f) return;
  CloseHandle(f->file);
  delete f;
}

void HWClearArchive(HANDLE Handle) {
  auto* f = static_cast<FileObject*>(Handle);
  DWORD attributes = GetFileAttributesA(f->path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_ARCHIVE)) {
    SetFileAttributesA(f->path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

PVOID HWMapMemory(ULONG RawBase, ULONG Length) {
  std::lock_guard<std::mutex> lk(g_devicesLock);
  for (const auto& d : g_devices) {
    if (d.Present && d.RawMemory == RawBase) {
      return MmMapIoSpace(d.TranslatedMemory, Length, MmNonCached);
    }
  }
  return nullptr;
}

void HWUnmapMemory(PVOID Address, ULONG Length) {
  if (Address) MmUnmapIoSpace(Address, Length);
}

USHORT HWTranslatePort(ULONG RawPort) {
  std::lock_guard<std::mutex> lk(g_devicesLock);
  for (const auto& d : g_devices) {
    if (d.Present && RawPort >= d.RawPort && RawPort - d.RawPort < d.PortLength) {
      return static_cast<USHORT>(d.TranslatedPort + (RawPort - d.RawPort));
    }
  }
  return 0;
}

ULONG HWPhysicalAddress(PVOID Address) {
  return static_cast<ULONG>(MmGetPhysicalAddress(Address).QuadPart);
}

}  // extern "C"
