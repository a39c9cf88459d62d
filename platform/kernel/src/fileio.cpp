// Reads, writes and flushes built for a device.
#include <cstdlib>
#include <cstring>

#include "kernel/fileio.h"

namespace {

// The I/O manager's request flags (as io.cpp keeps them): a system buffer
// copied back to UserBuffer, freed with the request, which is freed once
// complete.
constexpr ULONG kIrpBufferedIo = 0x10;
constexpr ULONG kIrpDeallocateBuffer = 0x20;
constexpr ULONG kIrpFreeOnCompletion = 0x1000;

}  // namespace

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  if (DeviceObject == nullptr) return nullptr;
  if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE && MajorFunction != IRP_MJ_FLUSH_BUFFERS)
    return nullptr;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = static_cast<UCHAR>(MajorFunction);
  if (MajorFunction != IRP_MJ_FLUSH_BUFFERS) {
    // Read and Write share their layout: the length first.
    next->Parameters.Read.Length = Length;
    if (StartingOffset != nullptr) next->Parameters.Read.ByteOffset = *StartingOffset;
    if ((top->Flags & DO_BUFFERED_IO) != 0 && Length != 0) {
      irp->AssociatedIrp.SystemBuffer = std::calloc(1, Length);
      if (irp->AssociatedIrp.SystemBuffer == nullptr) {
        IoFreeIrp(irp);
        return nullptr;
      }
      irp->Flags |= kIrpDeallocateBuffer;
      if (MajorFunction == IRP_MJ_WRITE) {
        if (Buffer != nullptr) std::memcpy(irp->AssociatedIrp.SystemBuffer, Buffer, Length);
      } else {
        irp->Flags |= kIrpBufferedIo;
        irp->UserBuffer = Buffer;
      }
    } else {
      irp->UserBuffer = Buffer;
    }
  }
  irp->UserEvent = Event;
  irp->UserIosb = IoStatusBlock;
  irp->Flags |= kIrpFreeOnCompletion;
  return irp;
}
