// Requests on the files of a device beyond create, close and device control:
// reads and writes (buffered for devices that ask for it), flush and the
// file information requests; the serial port device type.
#pragma once

#include <cstring>

#include "kernel/io.h"

#define FILE_DEVICE_SERIAL_PORT 0x0000001b
#define FILE_DEVICE_SECURE_OPEN 0x00000100

#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_FLUSH_BUFFERS 0x09

// Create options (the create request's parameters).
#define FILE_DIRECTORY_FILE 0x00000001

// File information classes.
#define FileBasicInformation 4
#define FileStandardInformation 5
#define FilePositionInformation 14
#define FileAllocationInformation 19
#define FileEndOfFileInformation 20

#define STATUS_NOT_A_DIRECTORY static_cast<NTSTATUS>(0xC0000103)
#define STATUS_FILE_IS_A_DIRECTORY static_cast<NTSTATUS>(0xC00000BA)

// The parameters of the requests that the stack location's union does not
// name, laid over it as on the original platform.
struct CREATE_PARAMETERS {
  PVOID SecurityContext;
  ULONG Options;
  USHORT FileAttributes;
  USHORT ShareAccess;
  ULONG EaLength;
};
struct QUERY_FILE_PARAMETERS {
  ULONG Length;
  ULONG FileInformationClass;
};
struct SET_FILE_PARAMETERS {
  ULONG Length;
  ULONG FileInformationClass;
  PFILE_OBJECT FileObject;
};
// Reads and writes such parameters in a stack location.
template <class T>
T GetParameters(const IO_STACK_LOCATION* Stack) {
  static_assert(sizeof(T) <= sizeof(Stack->Parameters));
  T out;
  std::memcpy(&out, &Stack->Parameters, sizeof out);
  return out;
}
template <class T>
void PutParameters(PIO_STACK_LOCATION Stack, const T& In) {
  static_assert(sizeof(T) <= sizeof(Stack->Parameters));
  std::memcpy(&Stack->Parameters, &In, sizeof In);
}

struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);

struct FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
};

// A read, write or flush for the device (the top of its stack): for a device
// with buffered I/O the data travels in a system buffer, copied from Buffer
// for a write and back to Buffer when a read completes; otherwise the
// caller's buffer is passed on. Completion fills the status block, signals
// the event and frees the request.
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
