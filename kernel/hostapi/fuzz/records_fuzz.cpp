// The records a program hands the host-API driver's device, whatever they
// hold: ORBGT4 loaded beside ORBCORE with two scripted adapters (0 and 1,
// open, serving the module), one handle opened per input. Each input starts
// from the same driver state: the boards answer every close at once, and
// once the handle is closed they answer every open the input left
// unanswered (which the driver then closes), and the board object store is
// emptied. The input is a
// run of requests, each one of:
//   0 register the client (mode)          1 send a GT4_PRIM_DESC and its data
//   2 receive into the room it names      3 a store request (GT4_MGR_REQUEST
//   4 status                                and its data)
//   5 cancel                              6 the next adapter event
//   7 any control code (those of the requests above and of the
//     exchange, or one the driver does not know) with input and output
//     of any length
//   8 a primitive from a board to a session (0xFFFE names the last
//     session the driver sent something on to that board, so that an
//     input answers its own open whatever number the driver chose)
//   0xF0 and up: an exchange, what follows its sends named by the low four
//     bits (by 3: 0 nothing, 1 a take, 2 a receive); then a count of
//     entries (0 to 3), each entry's descriptor and its data, the
//     receive's room (16 bits), its session (16), the batch answers taken
//     in (32) and the piece area's size (16)
// (a kind below 0xF0 is taken by its rest by 9), then the handle is
// closed. Each request is made as the host-API library
// makes it (the record, its data area beside it) unless the input says
// otherwise (7). The scripted boards take what is sent and answer only
// closes, so store requests that would wait on a board (a load, names
// deleted on the board) are made as reads. Every request completes by the
// time the handle is closed, and none answers more than its output holds.
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "hostapi/gt4device.h"
#include "hostapi/store.h"
#include "kernel/iomgr.h"
#include "manager/manager.h"
#include "nt/orbcore.h"
#include "runtime/prims.h"
#include "testsupport/scripted_adapter.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

using namespace orb::gt4;
using Bytes = std::vector<UCHAR>;

void Fail(const char* what) {
  std::fprintf(stderr, "host-API records: %s\n", what);
  std::abort();
}

// A board's answer to the module: a primitive without data.
void Answer(ULONG adapter, USHORT code, USHORT session) {
  Prim* p = AllocPrim();
  if (p == nullptr) return;
  p->Code = code;
  p->Session = session;
  std::memset(p->Param, 0, sizeof p->Param);
  p->Data = nullptr;
  orb::mgr::DeliverFromBoard(adapter, REF_GT4, p);
}

// Adapters 0 and 1 are open and serve the module; what is sent to them is
// freed, the last session it named kept. A close is answered at once (on
// the thread that sent it, as a board that answers at once is heard); the
// opens are kept until they are answered at the end of the input.
class Boards : public orb::mgr::BoardSide {
 public:
  bool IsOpen(ULONG adapter) override { return adapter < 2; }
  LONG ModuleIndex(ULONG adapter, UCHAR id) override { return adapter < 2 && id == REF_GT4 ? 0 : -1; }
  void PlaceInRing(ULONG adapter, UCHAR, Prim* p) override {
    const USHORT code = p->Code, session = p->Session;
    orb::rtm::ReleasePrimAndData(p);
    if (adapter >= 2 || session == 0xFFFF) return;
    last_[adapter].store(session);
    if (code == MGR_OPEN_USER) {
      std::lock_guard<std::mutex> hold(lock_);
      opens_[adapter].insert(session);
    } else if (code == MGR_CLOSE_USER) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        opens_[adapter].erase(session);
      }
      Answer(adapter, MGR_USER_CLOSED, session);
    }
  }
  USHORT LastSession(ULONG adapter) const { return last_[adapter & 1].load(); }
  // Every open not closed since is answered opened: the driver closes the
  // users that no client has any more. False when there was none.
  bool AnswerOpens() {
    std::set<USHORT> opens[2];
    {
      std::lock_guard<std::mutex> hold(lock_);
      opens[0].swap(opens_[0]);
      opens[1].swap(opens_[1]);
    }
    for (ULONG adapter = 0; adapter < 2; ++adapter) {
      for (USHORT session : opens[adapter]) Answer(adapter, MGR_USER_OPENED, session);
    }
    return !opens[0].empty() || !opens[1].empty();
  }
  void Forget() {
    for (auto& last : last_) last.store(0);
  }
  void ResetAdapter(ULONG) override {}
  void ReenumerateChildren(ULONG) override {}

 private:
  std::atomic<USHORT> last_[2]{0, 0};
  std::mutex lock_;
  std::set<USHORT> opens_[2];
};

Boards g_boards;
PDRIVER_OBJECT g_orbcore = nullptr, g_gt4 = nullptr;
PDEVICE_OBJECT g_device = nullptr;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool More() const { return p_ < end_; }
  UCHAR Byte() { return p_ < end_ ? *p_++ : 0; }
  USHORT Half() { return static_cast<USHORT>(Byte() | Byte() << 8); }
  ULONG Word() { return Half() | static_cast<ULONG>(Half()) << 16; }
  // n bytes: those the input still has, then zeros.
  Bytes Take(std::size_t n) {
    Bytes b(n, 0);
    const std::size_t have = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    if (have) std::memcpy(b.data(), p_, have);
    p_ += have;
    return b;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// One request in flight: its buffers live until it completes.
struct Call {
  Bytes in, out;
  IO_STATUS_BLOCK iosb{};
  KEVENT done;
};

NTSTATUS Simple(UCHAR major, PFILE_OBJECT file) {
  PIRP irp = IoAllocateIrp(g_device->StackSize, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = major;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  NTSTATUS s = orb::kernel::CallAndWait(g_device, irp);
  IoFreeIrp(irp);
  return s;
}

std::unique_ptr<Call> Issue(PFILE_OBJECT file, ULONG code, Bytes in, ULONG outSize) {
  auto c = std::make_unique<Call>();
  c->in = std::move(in);
  c->out.assign(outSize, 0xEE);
  KeInitializeEvent(&c->done, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(code, g_device, c->in.empty() ? nullptr : c->in.data(),
                                           static_cast<ULONG>(c->in.size()), c->out.empty() ? nullptr : c->out.data(),
                                           outSize, FALSE, &c->done, &c->iosb);
  if (irp == nullptr) Fail("no request could be built");
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  IoCallDriver(g_device, irp);
  return c;
}

void FromBoard(Input& in) {
  const ULONG adapter = in.Byte() & 1;
  Prim* p = AllocPrim();
  if (p == nullptr) return;
  p->Code = in.Half();
  p->Session = in.Half();
  if (p->Session == 0xFFFE) p->Session = g_boards.LastSession(adapter);
  const Bytes param = in.Take(8);
  std::memcpy(p->Param, param.data(), 8);
  p->Data = nullptr;
  if (const UCHAR n = in.Byte(); n != 0) {
    p->Data = CreateBuffer(n);
    if (p->Data != nullptr) {
      const Bytes data = in.Take(n);
      std::memcpy(p->Data->DataPtr, data.data(), n);
    }
  }
  orb::mgr::DeliverFromBoard(adapter, REF_GT4, p);
}

// An exchange's record and send area, with the answer's size its record names.
std::unique_ptr<Call> Exchange(Input& in, PFILE_OBJECT file, UCHAR which) {
  orb::gt4wire::ExchangeRecord x;
  x.Then = static_cast<UCHAR>(which % 3);
  Bytes area;
  for (UCHAR n = in.Byte() % 4; n != 0; --n, ++x.Sends) {
    const Bytes desc = in.Take(kPrimDescSize);
    const Bytes data = in.Take(orb::gt4wire::DescDataLength(desc.data()));
    area.insert(area.end(), desc.begin(), desc.end());
    area.insert(area.end(), data.begin(), data.end());
  }
  x.SendArea = static_cast<ULONG>(area.size());
  x.Room = in.Half();
  x.Session = in.Half();
  x.Answers = in.Word();
  x.PieceArea = in.Half();
  Bytes rec(orb::gt4wire::kExchangeRecSize);
  orb::gt4wire::PackExchange(x, rec.data());
  rec.insert(rec.end(), area.begin(), area.end());
  return Issue(file, IOCTL_GT4_EXCHANGE, rec, static_cast<ULONG>(orb::gt4wire::ExchangeOutput(x)));
}

// The store's objects of every adapter (ORBCORE's own values of the cards stay).
void EmptyStore() {
  for (ULONG card = 0; card < orb::mgr::kAdapters; ++card) {
    orb::registry::ScopedKey key;
    if (orb::registry::OpenKernelKey(std::string(kDefaultStoreRoot) + "\\Card" + std::to_string(card), KEY_ALL_ACCESS,
                                     false, key.Receive()) != 0)
      continue;
    for (const char* kind : {"Profiles", "Stacks", "SVRParameters"}) RegDeleteTreeA(key.get(), kind);
  }
}

// After an input whose handle is closed: the driver as the first input
// found it. What the clients' closes sent is routed and answered, then the
// opens left are answered and their users closed; the store is emptied
// after an input that made store requests. (An input cannot move the
// adapters' states: the manager hands the module a board's primitive only
// for the sessions open on that board, never the adapter events.)
void Settle(bool stored) {
  WaitForAdapterEvents();
  if (g_boards.AnswerOpens()) WaitForAdapterEvents();
  if (stored) EmptyStore();
  g_boards.Forget();
}

void Unload() {
  if (!orb::kernel::UnloadDriver(g_gt4) || !orb::kernel::UnloadDriver(g_orbcore)) Fail("a driver stays loaded");
  orb::kernel::DeleteDriverObject(g_gt4);
  orb::kernel::DeleteDriverObject(g_orbcore);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/orbfuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) Fail("no folder for the machine root");
  ::setenv("ORB_MACHINE_ROOT", (std::string(folder) + "/machine").c_str(), 1);
  orb::nt::test::ScriptedAdapterBoard() = &g_boards;
  orb::nt::SetAdapterOps(orb::nt::test::ScriptedAdapterOps());
  g_orbcore = orb::kernel::CreateDriverObject("OrbCORE");
  if (orb::nt::test::LoadDriver(g_orbcore, "OrbCORE", orb::nt::DriverEntry) != STATUS_SUCCESS) Fail("no ORBCORE");
  g_gt4 = orb::kernel::CreateDriverObject("OrbGT4");
  if (orb::nt::test::LoadDriver(g_gt4, "OrbGT4", ::DriverEntry) != STATUS_SUCCESS) Fail("no ORBGT4");
  g_device = orb::kernel::FindDevice("\\DosDevices\\OrbGT4");
  if (g_device == nullptr) Fail("no device");
  EmptyStore();
  std::atexit(Unload);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first eight as they always were, so that older inputs keep naming them.
  static const ULONG kCodes[] = {IOCTL_GT4_REGISTER_CLIENT, IOCTL_GT4_SEND_PRIM, IOCTL_GT4_RECV_PRIM,
                                 IOCTL_GT4_CANCEL,          IOCTL_GT4_GET_STATUS, IOCTL_GT4_GET_EVENT,
                                 IOCTL_GT4_REGISTRY,        0x80002013,          IOCTL_GT4_EXCHANGE,
                                 0x80002027};
  FILE_OBJECT file{};
  file.DeviceObject = g_device;
  if (Simple(IRP_MJ_CREATE, &file) != STATUS_SUCCESS) Fail("the handle cannot be opened");
  std::vector<std::unique_ptr<Call>> calls;
  bool stored = false;  // a store request was made
  Input in(data, size);
  while (in.More()) {
    const UCHAR kind = in.Byte();
    if (kind >= 0xF0) {
      calls.push_back(Exchange(in, &file, kind & 0x0F));
      continue;
    }
    switch (kind % 9) {
      case 0: {
        Bytes rec = in.Take(kClientRecSize);
        calls.push_back(Issue(&file, IOCTL_GT4_REGISTER_CLIENT, rec, kClientRecSize));
        break;
      }
      case 1: {
        Bytes rec = in.Take(kPrimDescSize);
        const Bytes more = in.Take(orb::gt4wire::DescDataLength(rec.data()));
        rec.insert(rec.end(), more.begin(), more.end());
        calls.push_back(Issue(&file, IOCTL_GT4_SEND_PRIM, rec, kPrimDescSize));
        break;
      }
      case 2: {
        Bytes rec = in.Take(kPrimDescSize);
        const ULONG room = orb::gt4wire::DescDataLength(rec.data());
        calls.push_back(Issue(&file, IOCTL_GT4_RECV_PRIM, rec, kPrimDescSize + room));
        break;
      }
      case 3: {
        Bytes rec = in.Take(kMgrRequestSize);
        // A request that would wait on a board's answer is made a read.
        ULONG request = orb::bytes::GetLe32(rec.data() + orb::gt4wire::kMgrRequest) & ~kStoreBoardNames;
        if ((request & 0xFF) == kStoreLoad) request = (request & ~0xFFu) | kStoreRead;
        orb::bytes::PutLe32(rec.data() + orb::gt4wire::kMgrRequest, request);
        const ULONG length = std::min<ULONG>(orb::gt4wire::MgrDataLength(rec.data()), 4096);
        orb::bytes::PutLe32(rec.data() + orb::gt4wire::kMgrDataSize,
                            orb::gt4wire::MgrDataLength(rec.data()) ? length
                                                                    : orb::bytes::GetLe32(rec.data() + orb::gt4wire::kMgrDataSize) % 4097);
        const Bytes more = in.Take(orb::gt4wire::MgrDataLength(rec.data()));
        rec.insert(rec.end(), more.begin(), more.end());
        calls.push_back(Issue(&file, IOCTL_GT4_REGISTRY, rec, static_cast<ULONG>(rec.size())));
        stored = true;
        break;
      }
      case 4:
        calls.push_back(Issue(&file, IOCTL_GT4_GET_STATUS, in.Take(kStatusRecSize), kStatusRecSize));
        break;
      case 5:
        calls.push_back(Issue(&file, IOCTL_GT4_CANCEL, in.Take(kCancelRecSize), kCancelRecSize));
        break;
      case 6:
        calls.push_back(Issue(&file, IOCTL_GT4_GET_EVENT, in.Take(kEventRecSize), kEventRecSize));
        break;
      case 7: {
        const UCHAR which = in.Byte();
        // Below 0x80 as before: one of the first eight.
        const ULONG code = which < 0x80 ? kCodes[which % 8] : kCodes[which % std::size(kCodes)];
        const USHORT inLength = in.Half() % 513;
        const USHORT outLength = in.Half() % 4097;
        calls.push_back(Issue(&file, code, in.Take(inLength), outLength));
        stored = stored || code == IOCTL_GT4_REGISTRY;
        break;
      }
      default:
        FromBoard(in);
        break;
    }
  }
  Simple(IRP_MJ_CLEANUP, &file);
  Simple(IRP_MJ_CLOSE, &file);
  for (auto& c : calls) {
    LARGE_INTEGER bound;
    bound.QuadPart = -10LL * 1000 * 10000;  // 10 s
    if (KeWaitForSingleObject(&c->done, Executive, KernelMode, FALSE, &bound) != STATUS_SUCCESS)
      Fail("a request is still waiting after its handle was closed");
    if (NT_SUCCESS(c->iosb.Status) && c->iosb.Information > c->out.size()) Fail("an answer larger than its output");
  }
  Settle(stored);
  return 0;
}
