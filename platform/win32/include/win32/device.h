// Devices of the machine's kernel: "\\.\NAME" opened by CreateFileA reaches
// the device the kernel host serves under the link NAME, over the local
// socket <root>/sockets/kernel.
#pragma once

#include "win32/devwire.h"
#include "win32/file.h"
#include "win32/types.h"

extern "C" {
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// Cancels every request of this process still pending on the handle.
BOOL CancelIo(HANDLE device);
}

namespace orb::win32 {

// Whether a CreateFile name is a device name ("\\.\NAME" without a drive).
bool IsDevicePath(const char* name);
// Opens the device; INVALID_HANDLE_VALUE with the last error set when the
// kernel host is not running (ERROR_FILE_NOT_FOUND) or has no such device.
HANDLE OpenDevice(const char* name, DWORD flags);


}  // namespace orb::win32
