// ORBGT4 loaded as a driver beside ORBCORE: its device, the records as they
// cross the device boundary, waiting receives with completion and cancel,
// and the closing of a handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/gt4device.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "scripted_board.h"
#include "testsupport/machine_root.h"
#include "win32/eventlog.h"
#include "win32/registry.h"

namespace {

using namespace orb::gt4;
using namespace gt4test;

ScriptedBoard* g_board = nullptr;

orb::nt::AdapterOps BoardOps() {
  orb::nt::AdapterOps o{};
  o.Startup = [] {
    orb::mgr::Initialise(g_board);
    orb::mgr::AdapterOpened(0);
    orb::mgr::AdapterOpened(1);
  };
  o.Shutdown = [] { orb::mgr::Terminate(); };
  o.Open = [](Buffer* b, ULONG) -> ULONG {
    ReleaseBuffer(b);
    return 0xFFFF;
  };
  o.Close = [](ULONG) -> ULONG { return 0; };
  o.Check = [](ULONG a) -> ULONG { return a < 2 ? 0 : 0xFFFF; };
  o.Dump = [](ULONG, ULONG, PVOID, ULONG) -> ULONG { return 0xFFFF; };
  o.In = [](ULONG, ULONG, PULONG) -> ULONG { return 0xFFFF; };
  o.Out = [](ULONG, ULONG, ULONG) -> ULONG { return 0xFFFF; };
  o.ShutdownSessions = [](ULONG) {};
  o.SetDevice = [](ULONG, const orb::nt::AdapterResources*) {};
  o.SetReenumerate = [](void (*)(ULONG)) {};
  o.HasConfiguration = [](ULONG) { return false; };
  o.GetBusData = [](ULONG, ULONG, PVOID, ULONG) -> ULONG { return 0; };
  o.SetBusData = [](ULONG, ULONG, PVOID, ULONG) -> ULONG { return 0; };
  return o;
}

NTSTATUS Load(PDRIVER_OBJECT driver, const std::string& service, NTSTATUS (*entry)(PDRIVER_OBJECT, PUNICODE_STRING)) {
  std::string reg = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
  std::vector<WCHAR> w(reg.begin(), reg.end());
  w.push_back(0);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, w.data());
  return entry(driver, &path);
}

void PutLE32(Bytes& b, size_t at, ULONG v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UCHAR>(v >> (8 * i));
}
ULONG LE32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<ULONG>(b[at + 3]) << 24;
}
USHORT LE16(const Bytes& b, size_t at) { return static_cast<USHORT>(b[at] | b[at + 1] << 8); }

// A primitive descriptor in its wire form, followed by the data it carries.
Bytes Desc(USHORT code, USHORT session, USHORT length, bool data, UCHAR flags = 0) {
  Bytes b(28, 0);
  b[8] = static_cast<UCHAR>(code);
  b[9] = static_cast<UCHAR>(code >> 8);
  b[10] = static_cast<UCHAR>(session);
  b[11] = static_cast<UCHAR>(session >> 8);
  b[20] = static_cast<UCHAR>(length);
  b[21] = static_cast<UCHAR>(length >> 8);
  b[22] = flags;
  PutLE32(b, 24, data ? 1 : 0);
  return b;
}

// One request in flight: the buffers stay alive until it completes.
struct Call {
  Bytes in, out;
  IO_STATUS_BLOCK iosb{};
  KEVENT done;
  NTSTATUS returned = 0;
  PIRP irp = nullptr;
  bool Done() { return KeReadStateEvent(&done) != 0; }
  void Wait() { KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr); }
};

class Gt4Device : public ::testing::Test {
 protected:
  void SetUp() override {
    g_board = &board;
    orb::nt::SetAdapterOps(BoardOps());
    orbcore = orb::kernel::CreateDriverObject("OrbCORE");
    ASSERT_EQ(Load(orbcore, "OrbCORE", orb::nt::DriverEntry), STATUS_SUCCESS);
  }
  void TearDown() override {
    for (auto& f : files) Close(f.get());
    if (gt4) {
      EXPECT_TRUE(orb::kernel::UnloadDriver(gt4));
      orb::kernel::DeleteDriverObject(gt4);
    }
    EXPECT_TRUE(orb::kernel::UnloadDriver(orbcore));
    orb::kernel::DeleteDriverObject(orbcore);
  }
  void LoadGt4(ULONG maxClients = 0) {
    if (maxClients) {
      HKEY k;
      ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\OrbGT4\\Parameters", &k), 0);
      RegSetValueExA(k, "MaxClients", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&maxClients), 4);
      RegCloseKey(k);
    }
    gt4 = orb::kernel::CreateDriverObject("OrbGT4");
    ASSERT_EQ(Load(gt4, "OrbGT4", ::DriverEntry), STATUS_SUCCESS);
    device = orb::kernel::FindDevice("\\DosDevices\\OrbGT4");
    ASSERT_NE(device, nullptr);
  }
  NTSTATUS Simple(UCHAR major, PFILE_OBJECT file) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    NTSTATUS s = orb::kernel::CallAndWait(device, irp);
    IoFreeIrp(irp);
    return s;
  }
  PFILE_OBJECT Open(NTSTATUS want = STATUS_SUCCESS) {
    auto f = std::make_unique<FILE_OBJECT>();
    f->DeviceObject = device;
    EXPECT_EQ(Simple(IRP_MJ_CREATE, f.get()), want);
    if (want != STATUS_SUCCESS) return nullptr;
    files.push_back(std::move(f));
    return files.back().get();
  }
  void Close(PFILE_OBJECT f) {
    if (!f || !f->FsContext) return;
    EXPECT_EQ(Simple(IRP_MJ_CLEANUP, f), STATUS_SUCCESS);
    EXPECT_EQ(Simple(IRP_MJ_CLOSE, f), STATUS_SUCCESS);
  }
  std::unique_ptr<Call> Issue(PFILE_OBJECT f, ULONG code, Bytes in, ULONG outSize) {
    auto c = std::make_unique<Call>();
    c->in = std::move(in);
    c->out.assign(outSize, 0xEE);
    KeInitializeEvent(&c->done, NotificationEvent, FALSE);
    c->irp = IoBuildDeviceIoControlRequest(code, device, c->in.empty() ? nullptr : c->in.data(),
                                           static_cast<ULONG>(c->in.size()), c->out.empty() ? nullptr : c->out.data(),
                                           outSize, FALSE, &c->done, &c->iosb);
    IoGetNextIrpStackLocation(c->irp)->FileObject = f;
    c->returned = IoCallDriver(device, c->irp);
    return c;
  }
  // A request that completes at once.
  std::unique_ptr<Call> Do(PFILE_OBJECT f, ULONG code, Bytes in, ULONG outSize) {
    auto c = Issue(f, code, std::move(in), outSize);
    EXPECT_TRUE(c->Done());
    return c;
  }
  ULONG Register(PFILE_OBJECT f, ULONG mode) {
    Bytes rec(12, 0);
    PutLE32(rec, 4, 0xFFFFFFFF);
    PutLE32(rec, 8, mode);
    auto c = Do(f, IOCTL_GT4_REGISTER_CLIENT, rec, 12);
    EXPECT_EQ(c->iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(c->iosb.Information, 12u);
    return LE32(c->out, 4);
  }
  ULONG Send(PFILE_OBJECT f, USHORT code, USHORT session, Bytes data = {}) {
    Bytes in = Desc(code, session, static_cast<USHORT>(data.size()), !data.empty());
    in.insert(in.end(), data.begin(), data.end());
    auto c = Do(f, IOCTL_GT4_SEND_PRIM, in, 28);
    EXPECT_EQ(c->iosb.Status, STATUS_SUCCESS);
    return LE32(c->out, 4);
  }
  std::unique_ptr<Call> Receive(PFILE_OBJECT f, USHORT room) {
    return Issue(f, IOCTL_GT4_RECV_PRIM, Desc(0, 0xFFFF, room, true), 28u + room);
  }
  void FromBoard(ULONG adapter, USHORT code, USHORT session, Bytes data = {}) {
    Prim* p = AllocPrim();
    p->Code = code;
    p->Session = session;
    std::memset(p->Param, 0, 8);
    p->Data = nullptr;
    if (!data.empty()) {
      p->Data = CreateBuffer(static_cast<ULONG>(data.size()));
      std::memcpy(p->Data->DataPtr, data.data(), data.size());
    }
    orb::mgr::DeliverFromBoard(adapter, REF_GT4, p);
  }
  // Opens client session `session` on adapter 1; returns the driver's number.
  USHORT OpenUser(PFILE_OBJECT f, USHORT session) {
    board.Clear();
    EXPECT_EQ(Send(f, MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 1}), GT4_OK);
    USHORT driver = board.WaitFor(1)[0].session;
    FromBoard(1, MGR_USER_OPENED, driver);
    auto r = Receive(f, 16);
    r->Wait();
    EXPECT_EQ(LE16(r->out, 8), MGR_USER_OPENED);
    EXPECT_EQ(LE16(r->out, 10), session);
    board.Clear();
    return driver;
  }

  orb::test::TempMachineRoot root;
  ScriptedBoard board;
  PDRIVER_OBJECT orbcore = nullptr, gt4 = nullptr;
  PDEVICE_OBJECT device = nullptr;
  std::vector<std::unique_ptr<FILE_OBJECT>> files;
};

TEST_F(Gt4Device, LoadsWithItsDeviceLinkAndDeviceMap) {
  LoadGt4();
  EXPECT_EQ(orb::kernel::DeviceName(device), "\\Device\\OrbGT4");
  EXPECT_EQ(StoreRoot(), "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OrbCORE\\Parameters");
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\OrbGT4", 0, KEY_READ, &k), 0);
  char value[64] = {};
  DWORD size = sizeof value - 1, type = 0;
  EXPECT_EQ(RegQueryValueExA(k, "\\Device\\OrbGT4", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), 0);
  RegCloseKey(k);
  EXPECT_STREQ(value, "\\DosDevices\\OrbGT4");
  bool logged = false;
  for (const auto& e : orb::kernel::ReadEventLog())
    logged |= e.eventId == MSG_GT4_DEVICE_CREATED &&
              e.strings == std::vector<std::string>{"\\Device\\OrbGT4", "\\DosDevices\\OrbGT4"};
  EXPECT_TRUE(logged);
  std::string text;
  for (const auto& e : orb::eventlog::ReadAll())
    if (e.eventId == MSG_GT4_DEVICE_CREATED) text = e.text;
  EXPECT_NE(text.find("The Device \\Device\\OrbGT4 has been successfully created."), std::string::npos) << text;
  EXPECT_NE(text.find("Its symbolic link name is \\DosDevices\\OrbGT4."), std::string::npos) << text;
  // ORBCORE may not go while the module is attached.
  EXPECT_FALSE(orb::kernel::UnloadDriver(orbcore));
}

TEST_F(Gt4Device, RequestSizesAndSystemFailures) {
  LoadGt4();
  PFILE_OBJECT f = Open();
  ASSERT_EQ(Register(f, kModeWait), GT4_OK);
  FILE_OBJECT stranger{};
  struct Row {
    const char* what;
    PFILE_OBJECT file;
    ULONG code;
    Bytes in;
    ULONG out;
    NTSTATUS want;
  } rows[] = {
      {"status, exact", f, IOCTL_GT4_GET_STATUS, Bytes(64, 0), 64, STATUS_SUCCESS},
      {"status, record short", f, IOCTL_GT4_GET_STATUS, Bytes(63, 0), 64, kStatusInfoLengthMismatch},
      {"status, record long", f, IOCTL_GT4_GET_STATUS, Bytes(65, 0), 64, kStatusInfoLengthMismatch},
      {"register, no record", f, IOCTL_GT4_REGISTER_CLIENT, {}, 12, STATUS_INVALID_PARAMETER},
      {"send without its data", f, IOCTL_GT4_SEND_PRIM, Desc(0, 0, 10, true), 28, kStatusInfoLengthMismatch},
      {"receive without room", f, IOCTL_GT4_RECV_PRIM, Desc(0, 0xFFFF, 10, true), 28, kStatusInfoLengthMismatch},
      {"no file", nullptr, IOCTL_GT4_GET_STATUS, Bytes(64, 0), 64, kStatusNoSuchFile},
      {"file never opened", &stranger, IOCTL_GT4_CANCEL, Bytes(12, 0), 12, kStatusNoSuchFile},
      {"unknown code", f, 0x80002013, Bytes(12, 0), 12, static_cast<NTSTATUS>(0xC0000010)},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto c = Do(r.file, r.code, r.in, r.out);
    EXPECT_EQ(c->iosb.Status, r.want);
    if (r.want != STATUS_SUCCESS) {
      EXPECT_EQ(c->out[4], 0xEE) << "the record is left alone";
    }
  }
  auto s = Do(f, IOCTL_GT4_GET_STATUS, Bytes(64, 0), 64);
  EXPECT_EQ(LE32(s->out, 8), kDriverVersion);
  EXPECT_EQ(LE16(s->out, 24), 1);  // active clients

  // Requests other than registration on a handle without a client.
  PFILE_OBJECT g = Open();
  auto none = Do(g, IOCTL_GT4_GET_STATUS, Bytes(64, 0), 64);
  EXPECT_EQ(LE32(none->out, 4), GT4_ERR_MISSING_CLIENT);
  EXPECT_EQ(Send(g, MGR_OPEN_USER, 0), GT4_ERR_MISSING_CLIENT);
  EXPECT_EQ(Register(f, kModeWait), GT4_ERR_BAD_CLIENT);
}

TEST_F(Gt4Device, OpensAreLimitedToMaxClients) {
  LoadGt4(2);
  Open();
  PFILE_OBJECT second = Open();
  Open(static_cast<NTSTATUS>(0xC000009A));
  Close(second);
  EXPECT_NE(Open(), nullptr);
}

TEST_F(Gt4Device, WaitingReceiveCompletesWithTheDataInPieces) {
  LoadGt4();
  PFILE_OBJECT f = Open();
  ASSERT_EQ(Register(f, kModeWait), GT4_OK);
  USHORT driver = OpenUser(f, 3);

  auto r = Receive(f, 256);
  EXPECT_EQ(r->returned, STATUS_PENDING);
  EXPECT_FALSE(r->Done());
  // A second receive while the first waits is refused at once.
  auto second = Receive(f, 256);
  ASSERT_TRUE(second->Done());
  EXPECT_EQ(LE32(second->out, 4), GT4_ERR_MISSING_PRIM);
  EXPECT_EQ(second->iosb.Information, 28u);

  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UCHAR>(i * 7);
  FromBoard(1, STD_DATA_IND, driver, data);
  r->Wait();
  ASSERT_EQ(r->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(r->iosb.Information, 28u + 256u);
  Bytes got(r->out.begin() + 28, r->out.begin() + 28 + 256);
  struct Piece {
    USHORT length;
    UCHAR flags;
  } want[] = {{256, 2}, {256, 2}, {88, 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      r = Receive(f, 256);
      ASSERT_TRUE(r->Done());
      got.insert(got.end(), r->out.begin() + 28, r->out.begin() + 28 + LE16(r->out, 20));
    }
    EXPECT_EQ(LE32(r->out, 4), GT4_OK);
    EXPECT_EQ(LE16(r->out, 8), STD_DATA_IND);
    EXPECT_EQ(LE16(r->out, 10), 3);
    EXPECT_EQ(LE16(r->out, 20), want[i].length);
    EXPECT_EQ(r->out[22], want[i].flags);
    EXPECT_EQ(r->iosb.Information, 28u + want[i].length);
  }
  EXPECT_EQ(got, data);
}

TEST_F(Gt4Device, CancelledReceiveLeavesTheNextOneServed) {
  LoadGt4();
  PFILE_OBJECT f = Open();
  ASSERT_EQ(Register(f, kModeWait), GT4_OK);
  USHORT driver = OpenUser(f, 0);
  auto r = Receive(f, 64);
  ASSERT_FALSE(r->Done());
  EXPECT_TRUE(IoCancelIrp(r->irp));
  r->Wait();
  EXPECT_EQ(r->iosb.Status, STATUS_CANCELLED);
  EXPECT_EQ(r->iosb.Information, 0u);

  // The cancel request of the device completes the waiting receive too.
  auto r2 = Receive(f, 64);
  ASSERT_FALSE(r2->Done());
  auto cancel = Do(f, IOCTL_GT4_CANCEL, Bytes(12, 0), 12);
  EXPECT_EQ(LE32(cancel->out, 4), GT4_OK);
  r2->Wait();
  EXPECT_EQ(r2->iosb.Status, STATUS_CANCELLED);

  auto r3 = Receive(f, 64);
  FromBoard(1, STD_DATA_IND, driver, {1, 2, 3});
  r3->Wait();
  EXPECT_EQ(r3->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(LE16(r3->out, 20), 3);
  EXPECT_EQ(Bytes(r3->out.begin() + 28, r3->out.begin() + 31), (Bytes{1, 2, 3}));
}

TEST_F(Gt4Device, ClosingTheHandleClosesItsSessionsOnTheBoard) {
  LoadGt4();
  PFILE_OBJECT f = Open();
  ASSERT_EQ(Register(f, kModeWait), GT4_OK);
  USHORT a = OpenUser(f, 0);
  USHORT b = OpenUser(f, 5);
  auto r = Receive(f, 64);
  ASSERT_FALSE(r->Done());
  Close(f);
  r->Wait();
  EXPECT_EQ(r->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(LE32(r->out, 4), GT4_ERR_USER_INIT);
  EXPECT_EQ(r->iosb.Information, 28u) << "no data travels with a failed receive";
  auto placed = board.WaitFor(2);
  std::vector<USHORT> closed;
  for (const auto& p : placed) {
    EXPECT_EQ(p.code, MGR_CLOSE_USER);
    closed.push_back(p.session);
  }
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<USHORT>{std::min(a, b), std::max(a, b)}));
}

ULONG g_storeCalls = 0;
ULONG FakeStore(GT4_MGR_REQUEST& rec) {
  ++g_storeCalls;
  // Answers with the data area reversed, to show both directions.
  for (ULONG i = 0; i < rec.Size / 2; ++i) std::swap(rec.Data[i], rec.Data[rec.Size - 1 - i]);
  rec.Answer = rec.Adapter + 100;
  rec.Returned = rec.Size;
  return rec.Status = GT4_OK;
}

TEST_F(Gt4Device, StoreRequestsReachTheStoreWithTheirDataArea) {
  LoadGt4();
  PFILE_OBJECT f = Open();  // no client needed
  Bytes in(32, 0);
  PutLE32(in, 8, 3);
  PutLE32(in, 12, 0x101);
  PutLE32(in, 20, 4);
  PutLE32(in, 28, 1);
  Bytes withData = in;
  withData.insert(withData.end(), {1, 2, 3, 4});

  auto c = Do(f, IOCTL_GT4_REGISTRY, withData, 36);
  EXPECT_EQ(LE32(c->out, 4), GT4_ERR_BAD_ADAPTER) << "the driver's own store: there is no Card3 key";

  SetStoreHandler(FakeStore);
  c = Do(f, IOCTL_GT4_REGISTRY, withData, 36);
  EXPECT_EQ(c->iosb.Information, 36u);
  EXPECT_EQ(LE32(c->out, 4), GT4_OK);
  EXPECT_EQ(LE32(c->out, 16), 103u);
  EXPECT_EQ(LE32(c->out, 24), 4u);
  EXPECT_EQ(Bytes(c->out.begin() + 32, c->out.end()), (Bytes{4, 3, 2, 1}));
  // The data area must travel whole.
  auto bad = Do(f, IOCTL_GT4_REGISTRY, in, 36);
  EXPECT_EQ(bad->iosb.Status, kStatusInfoLengthMismatch);
  EXPECT_EQ(g_storeCalls, 1u);
  SetStoreHandler(nullptr);
}

}  // namespace
