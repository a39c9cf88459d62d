// ORBGT4 loaded as a driver beside ORBCORE: its device, the records as they
// cross the device boundary, waiting receives with completion and cancel,
// and the closing of a handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "hostapi/gt4device.h"
#include "kernel/iomgr.h"
#include "testsupport/eventually.h"
#include "nt/orbcore.h"
#include "testsupport/scripted_adapter.h"
#include "scripted_board.h"
#include "testsupport/machine_root.h"
#include "win32/eventlog.h"
#include "win32/registry.h"

namespace {

using namespace orb::gt4;
using namespace gt4test;

using orb::nt::test::LoadDriver;
using orb::nt::test::ScriptedAdapterOps;

void PutLE32(Bytes& b, size_t at, ULONG v) { orb::bytes::PutLe32(b.data() + at, v); }
ULONG LE32(const Bytes& b, size_t at) { return orb::bytes::GetLe32(b.data() + at); }
USHORT LE16(const Bytes& b, size_t at) { return orb::bytes::GetLe16(b.data() + at); }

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
    orb::nt::test::ScriptedAdapterBoard() = &board;
    orb::nt::SetAdapterOps(ScriptedAdapterOps());
    orbcore = orb::kernel::CreateDriverObject("OrbCORE");
    ASSERT_EQ(LoadDriver(orbcore, "OrbCORE", orb::nt::DriverEntry), STATUS_SUCCESS);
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
    ASSERT_EQ(LoadDriver(gt4, "OrbGT4", ::DriverEntry), STATUS_SUCCESS);
    device = orb::kernel::FindDevice("\\DosDevices\\OrbGT4");
    ASSERT_NE(device, nullptr);
  }
  NTSTATUS Simple(UCHAR major, PFILE_OBJECT file, ULONG process = 0) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    irp->RequestorProcessId = process;
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    NTSTATUS s = orb::kernel::CallAndWait(device, irp);
    IoFreeIrp(irp);
    return s;
  }
  PFILE_OBJECT Open(NTSTATUS want = STATUS_SUCCESS, ULONG process = 0) {
    auto f = std::make_unique<FILE_OBJECT>();
    f->DeviceObject = device;
    EXPECT_EQ(Simple(IRP_MJ_CREATE, f.get(), process), want);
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
  // Waits for an exchange's batch receive (`sends` sends before it): one
  // STD_DATA_IND of the one byte.
  static void ExpectBatchOfOne(Call& r, UCHAR byte, ULONG sends = 0) {
    r.Wait();
    const ULONG pieces = 28 + 4 * sends;
    ASSERT_EQ(r.iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(LE32(r.out, 4), GT4_OK);
    EXPECT_EQ(LE32(r.out, orb::gt4wire::kExchangePieceArea), 29u);
    EXPECT_EQ(r.iosb.Information, pieces + 29u);
    EXPECT_EQ(LE16(r.out, pieces + 8), STD_DATA_IND);
    EXPECT_EQ(r.out[pieces + 28], byte);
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

// A process other than the kernel host's own holds at most a quarter of the
// handles: past that its opens are refused, not another process's.
TEST_F(Gt4Device, EachProcessOpensAQuarterOfTheHandles) {
  LoadGt4(32);
  std::vector<PFILE_OBJECT> greedy;
  for (int i = 0; i < 8; ++i) greedy.push_back(Open(STATUS_SUCCESS, 4100));
  Open(static_cast<NTSTATUS>(0xC000009A), 4100);
  EXPECT_NE(Open(STATUS_SUCCESS, 4200), nullptr) << "another process";
  EXPECT_NE(Open(STATUS_SUCCESS), nullptr) << "the host's own";
  Close(greedy[0]);
  EXPECT_NE(Open(STATUS_SUCCESS, 4100), nullptr) << "a handle of its share was closed";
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

// One entry of an exchange's send area: a send's descriptor and its data.
Bytes Entry(USHORT code, USHORT session, Bytes data = {}) {
  Bytes d = Desc(code, session, static_cast<USHORT>(data.size()), !data.empty());
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// An exchange as the library makes it: its record, then the send area of
// the entries; `then` what follows the sends, with a piece area of `area`
// bytes (a receive's room 64, `answers` batch answers taken in).
Bytes ExchangeIn(const std::vector<Bytes>& entries, UCHAR then, ULONG area = 0, ULONG answers = 0) {
  orb::gt4wire::ExchangeRecord x;
  x.Then = then;
  x.Sends = static_cast<USHORT>(entries.size());
  x.Room = 64;
  x.Answers = answers;
  x.PieceArea = area;
  Bytes sends;
  for (const Bytes& e : entries) sends.insert(sends.end(), e.begin(), e.end());
  x.SendArea = static_cast<ULONG>(sends.size());
  Bytes in(orb::gt4wire::kExchangeRecSize);
  orb::gt4wire::PackExchange(x, in.data());
  in.insert(in.end(), sends.begin(), sends.end());
  return in;
}
// The size of its answer.
ULONG ExchangeOut(const Bytes& in) {
  orb::gt4wire::ExchangeRecord x;
  orb::gt4wire::UnpackExchange(in.data(), x);
  return static_cast<ULONG>(orb::gt4wire::ExchangeOutput(x));
}
// The answer's status words of the sends.
std::vector<ULONG> SendStatuses(const Call& c, size_t sends) {
  std::vector<ULONG> out;
  for (size_t i = 0; i < sends; ++i) out.push_back(LE32(c.out, 28 + 4 * i));
  return out;
}

constexpr UCHAR kThenNothing = orb::gt4wire::kThenNothing;
constexpr UCHAR kThenTake = orb::gt4wire::kThenTake;
constexpr UCHAR kThenReceive = orb::gt4wire::kThenReceive;
constexpr ULONG kNotSent = orb::gt4wire::kExchangeNotSent;

// The exchange's sends, each as a send request: in order until one is
// refused, each with its status word, those after the refusal not sent;
// then what is queued for the client taken with them, refusal or not.
TEST_F(Gt4Device, AnExchangeSendsInOrderUntilOneIsRefusedThenTakesWhatIsQueued) {
  LoadGt4();
  PFILE_OBJECT f = Open();
  ASSERT_EQ(Register(f, kModeWait), GT4_OK);
  USHORT driver = OpenUser(f, 3);

  // Three sends in one request: the first two go, the third (on a session
  // never opened) is refused, and what would follow it is not sent.
  Bytes in = ExchangeIn({Entry(SVR_DATA_ACK, 3), Entry(STD_DATA_REQ, 3, {1, 2, 3}), Entry(SVR_DATA_ACK, 9),
                         Entry(SVR_DATA_ACK, 3)},
                        kThenNothing);
  auto sent = Do(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  ASSERT_EQ(sent->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(sent->iosb.Information, 28u + 4 * 4);
  EXPECT_EQ(LE32(sent->out, 4), orb::gt4wire::kSendsRefused);
  EXPECT_EQ(LE16(sent->out, orb::gt4wire::kExchangeSends), 2) << "sent before the refusal";
  EXPECT_EQ(SendStatuses(*sent, 4), (std::vector<ULONG>{GT4_OK, GT4_OK, GT4_ERR_BAD_MGR_REF, kNotSent}));
  auto placed = board.WaitFor(2);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].code, SVR_DATA_ACK);
  EXPECT_EQ(placed[1].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(placed[1].session, driver);

  // What is queued comes with the sends' answer, after them, each piece as
  // a receive reads it; a refusal stops the sends, not the take.
  board.Clear();
  FromBoard(1, STD_DATA_IND, driver, {8});
  FromBoard(1, STD_DATA_IND, driver, {9, 9});
  auto unread = [&] { return LE16(Do(f, IOCTL_GT4_GET_STATUS, Bytes(64, 0), 64)->out, 28); };
  ASSERT_TRUE(orb::test::Eventually([&] { return unread() == 2; }));
  in = ExchangeIn({Entry(SVR_DATA_ACK, 3), Entry(SVR_DATA_ACK, 9)}, kThenTake, 1024);
  auto took = Do(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  EXPECT_EQ(LE32(took->out, 4), orb::gt4wire::kSendsRefused);
  EXPECT_EQ(SendStatuses(*took, 2), (std::vector<ULONG>{GT4_OK, GT4_ERR_BAD_MGR_REF}));
  EXPECT_EQ(LE32(took->out, orb::gt4wire::kExchangePieceArea), 29u + 30u);
  EXPECT_EQ(took->iosb.Information, 28u + 8u + 29u + 30u);
  EXPECT_EQ(took->out[36 + 28], 8);
  EXPECT_EQ(LE16(took->out, 36 + 29 + 20), 2);
  EXPECT_EQ(unread(), 0);
  EXPECT_EQ(board.WaitFor(1).size(), 1u);
  // Nothing queued: nothing taken.
  in = ExchangeIn({Entry(SVR_DATA_ACK, 3)}, kThenTake, 1024);
  auto none = Do(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  EXPECT_EQ(LE32(none->out, 4), GT4_OK);
  EXPECT_EQ(none->iosb.Information, 28u + 4u);
  EXPECT_EQ(LE32(none->out, orb::gt4wire::kExchangePieceArea), 0u);
}

// An exchange's sends followed by a batch receive: its sends reach the board
// before the receive waits, in one request; all sent, it is the batch
// receive (it waits, is answered with what is queued, is cancelled). A
// refusal answers at once with the number sent and the statuses, and takes
// nothing queued. A request whose records do not hold together sends
// nothing.
TEST_F(Gt4Device, AnExchangeSendsThenReceivesInOneRequest) {
  LoadGt4();
  PFILE_OBJECT f = Open();
  ASSERT_EQ(Register(f, kModeWait), GT4_OK);
  USHORT driver = OpenUser(f, 3);
  auto unread = [&] { return LE16(Do(f, IOCTL_GT4_GET_STATUS, Bytes(64, 0), 64)->out, 28); };

  // A receive alone waits as a receive does and brings what is queued.
  Bytes alone = ExchangeIn({}, kThenReceive, 1024);
  auto r = Issue(f, IOCTL_GT4_EXCHANGE, alone, ExchangeOut(alone));
  EXPECT_EQ(r->returned, STATUS_PENDING);
  FromBoard(1, STD_DATA_IND, driver, {6});
  ExpectBatchOfOne(*r, 6);

  // Sent, then waiting; answered as a batch receive.
  Bytes in = ExchangeIn({Entry(SVR_DATA_ACK, 3), Entry(STD_DATA_REQ, 3, {1, 2, 3})}, kThenReceive, 1024, 1);
  r = Issue(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  EXPECT_EQ(r->returned, STATUS_PENDING);
  auto placed = board.WaitFor(2);
  ASSERT_EQ(placed.size(), 2u) << "both sent before the receive waits";
  EXPECT_EQ(placed[0].code, SVR_DATA_ACK);
  EXPECT_EQ(placed[1].data, (Bytes{1, 2, 3}));
  EXPECT_FALSE(r->Done());
  FromBoard(1, STD_DATA_IND, driver, {7});
  ExpectBatchOfOne(*r, 7, 2);
  EXPECT_EQ(SendStatuses(*r, 2), (std::vector<ULONG>{GT4_OK, GT4_OK}));

  // A refusal: the sends before it went, nothing after it; what is queued
  // stays queued.
  board.Clear();
  FromBoard(1, STD_DATA_IND, driver, {8});
  ASSERT_TRUE(orb::test::Eventually([&] { return unread() == 1; }));
  in = ExchangeIn({Entry(SVR_DATA_ACK, 3), Entry(SVR_DATA_ACK, 9), Entry(SVR_DATA_ACK, 3)}, kThenReceive, 1024, 2);
  auto refused = Do(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  ASSERT_EQ(refused->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(LE32(refused->out, 4), orb::gt4wire::kSendsRefused);
  EXPECT_EQ(LE16(refused->out, orb::gt4wire::kExchangeSends), 1) << "sent before the refusal";
  EXPECT_EQ(SendStatuses(*refused, 3), (std::vector<ULONG>{GT4_OK, GT4_ERR_BAD_MGR_REF, kNotSent}));
  EXPECT_EQ(refused->iosb.Information, 28u + 12u);
  EXPECT_EQ(board.WaitFor(1).size(), 1u);
  EXPECT_EQ(unread(), 1) << "nothing taken";

  // All sent with something queued: answered at once with it; a library
  // behind the driver's count of batches is told so, after its sends.
  in = ExchangeIn({Entry(SVR_DATA_ACK, 3)}, kThenReceive, 1024, 2);
  auto queued = Do(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  EXPECT_EQ(LE32(queued->out, 4), GT4_OK);
  EXPECT_EQ(queued->out[32 + 28], 8);
  auto behind = Do(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  EXPECT_EQ(LE32(behind->out, 4), orb::gt4wire::kBatchBehind);
  EXPECT_EQ(board.WaitFor(3).size(), 3u);

  // Cancelled while it waits, after its sends.
  in = ExchangeIn({Entry(SVR_DATA_ACK, 3)}, kThenReceive, 1024, 3);
  auto cancelled = Issue(f, IOCTL_GT4_EXCHANGE, in, ExchangeOut(in));
  ASSERT_FALSE(cancelled->Done());
  EXPECT_EQ(board.WaitFor(4).size(), 4u);
  EXPECT_TRUE(IoCancelIrp(cancelled->irp));
  cancelled->Wait();
  EXPECT_EQ(cancelled->iosb.Status, STATUS_CANCELLED);

  // Records that do not hold together: refused, nothing sent, nothing read.
  FromBoard(1, STD_DATA_IND, driver, {9});
  ASSERT_TRUE(orb::test::Eventually([&] { return unread() == 1; }));
  auto withRecord = [](Bytes in, size_t at, ULONG value, bool word = false) {
    if (word) {
      orb::bytes::PutLe16(in.data() + at, static_cast<USHORT>(value));
    } else if (at == orb::gt4wire::kExchangeThen) {
      in[at] = static_cast<UCHAR>(value);
    } else {
      PutLE32(in, at, value);
    }
    return in;
  };
  const Bytes one = ExchangeIn({Entry(SVR_DATA_ACK, 3)}, kThenReceive, 1024, 4);
  const Bytes two = ExchangeIn({Entry(SVR_DATA_ACK, 3), Entry(STD_DATA_REQ, 3, {1, 2, 3})}, kThenReceive, 1024, 4);
  Bytes cutEntry = withRecord(two, orb::gt4wire::kExchangeSendArea, 28 + 28 + 2);  // the second entry cut short
  cutEntry.resize(28 + 28 + 28 + 2);
  Bytes fewer = withRecord(one, orb::gt4wire::kExchangeSends, 2, true);  // names two, holds one
  Bytes more = withRecord(two, orb::gt4wire::kExchangeSends, 1, true);   // names one, holds two
  struct Row {
    const char* what;
    Bytes in;
    ULONG out;  // 0: as the record says
    NTSTATUS status;
    ULONG record;  // the answer's status word, when answered
  } rows[] = {
      {"send area longer than its record says", withRecord(one, orb::gt4wire::kExchangeSendArea, 27), 0,
       kStatusInfoLengthMismatch, 0},
      {"answer area other than its record says", one, ExchangeOut(one) + 1, kStatusInfoLengthMismatch, 0},
      {"a send area beyond what a request carries", withRecord(one, orb::gt4wire::kExchangeSendArea, 0xFFFFFFF0),
       28 + 4 + 1024, kStatusInfoLengthMismatch, 0},
      {"no room", withRecord(one, orb::gt4wire::kExchangeRoom, 0, true), 0, STATUS_SUCCESS, GT4_ERR_REQUEST},
      {"room beyond the area", withRecord(one, orb::gt4wire::kExchangeRoom, 1024, true), 0, STATUS_SUCCESS,
       GT4_ERR_REQUEST},
      {"a piece area beyond a batch", withRecord(one, orb::gt4wire::kExchangePieceArea, 0x10000), 0, STATUS_SUCCESS,
       GT4_ERR_REQUEST},
      {"an unknown step after the sends", withRecord(one, orb::gt4wire::kExchangeThen, 3), 0, STATUS_SUCCESS,
       GT4_ERR_REQUEST},
      {"a piece area with nothing to take", withRecord(one, orb::gt4wire::kExchangeThen, kThenNothing), 0,
       STATUS_SUCCESS, GT4_ERR_REQUEST},
      {"an entry cut short", cutEntry, 0, STATUS_SUCCESS, GT4_ERR_REQUEST},
      {"fewer entries than named", fewer, 0, STATUS_SUCCESS, GT4_ERR_REQUEST},
      {"more entries than named", more, 0, STATUS_SUCCESS, GT4_ERR_REQUEST},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto c = Do(f, IOCTL_GT4_EXCHANGE, row.in, row.out ? row.out : ExchangeOut(row.in));
    EXPECT_EQ(c->iosb.Status, row.status);
    if (row.status == STATUS_SUCCESS) {
      EXPECT_EQ(LE32(c->out, 4), row.record);
      EXPECT_EQ(LE16(c->out, orb::gt4wire::kExchangeSends), 0) << "nothing sent";
      const USHORT named = LE16(row.in, orb::gt4wire::kExchangeSends);
      EXPECT_EQ(SendStatuses(*c, named), std::vector<ULONG>(named, kNotSent));
    } else {
      EXPECT_EQ(c->out[4], 0xEE) << "the record is left alone";
    }
  }
  EXPECT_EQ(board.Ring().size(), 4u) << "nothing sent";
  EXPECT_EQ(unread(), 1) << "nothing read";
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
  g_storeCalls = 0;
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

// ---- the adapter filter ------------------------------------------------------

constexpr NTSTATUS kBadState = static_cast<NTSTATUS>(0xC0000184);

// A board's physical device on the machine's PCI bus; its driver key holds
// MatchingCardId when one is given (raw bytes, to try malformed values).
PDEVICE_OBJECT PlugBoard(ULONG slot, std::optional<Bytes> matchingCardId) {
  orb::kernel::PciFunction f;
  f.instancePath = "PCI\\VEN_1234&DEV_9003\\3&0&" + std::to_string(slot);
  f.driverKey = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\000" + std::to_string(slot);
  PDEVICE_OBJECT pdo = orb::kernel::CreatePciDevice(f);
  EXPECT_NE(pdo, nullptr);
  if (pdo != nullptr && matchingCardId) {
    HKEY k = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_WRITE, &k), STATUS_SUCCESS);
    RegSetValueExA(k, "MatchingCardId", 0, REG_DWORD, matchingCardId->data(),
                   static_cast<DWORD>(matchingCardId->size()));
    RegCloseKey(k);
  }
  return pdo;
}

Bytes Dword(ULONG v) { return {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v >> 16), static_cast<UCHAR>(v >> 24)}; }

size_t DeviceCount(PDRIVER_OBJECT driver) {
  size_t n = 0;
  for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice) ++n;
  return n;
}

class Gt4Filter : public Gt4Device {
 protected:
  void TearDown() override {
    Gt4Device::TearDown();
    orb::kernel::ResetPnp();
  }
  // ORBCORE's adapter device and the filter above it on a new board's stack.
  PDEVICE_OBJECT Stack(ULONG slot, ULONG card) {
    PDEVICE_OBJECT pdo = PlugBoard(slot, Dword(card));
    EXPECT_EQ(orb::kernel::AddDevice(orbcore, pdo), STATUS_SUCCESS);
    EXPECT_EQ(orb::kernel::AddDevice(gt4, pdo), STATUS_SUCCESS);
    EXPECT_EQ(ViewFilter(card).lower, orb::nt::AdapterDevice(card));
    EXPECT_EQ(IoGetAttachedDeviceReference(pdo), ViewFilter(card).device);
    return pdo;
  }
};

TEST_F(Gt4Filter, AddDeviceTakesTheAdapterNumberFromTheDriverKey) {
  LoadGt4();
  struct Row {
    const char* what;
    std::optional<Bytes> value;
    NTSTATUS want;
    ULONG card;
  } rows[] = {
      {"adapter 0", Dword(0), STATUS_SUCCESS, 0},
      {"adapter 7", Dword(7), STATUS_SUCCESS, 7},
      {"8 is beyond the adapters", Dword(8), kStatusBadAdapterNumber, 8},
      {"no value", std::nullopt, kStatusBadAdapterNumber, 0},
      {"two bytes", Bytes{1, 0}, kStatusBadAdapterNumber, 1},
  };
  ULONG slot = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    PDEVICE_OBJECT pdo = PlugBoard(slot++, r.value);
    size_t devices = DeviceCount(gt4);
    EXPECT_EQ(orb::kernel::AddDevice(gt4, pdo), r.want);
    if (r.want != STATUS_SUCCESS) {
      EXPECT_EQ(pdo->AttachedDevice, nullptr);
      EXPECT_EQ(DeviceCount(gt4), devices);
      EXPECT_EQ(ViewFilter(r.card).device, nullptr);
      continue;
    }
    FilterView v = ViewFilter(r.card);
    ASSERT_NE(v.device, nullptr);
    EXPECT_EQ(pdo->AttachedDevice, v.device);
    EXPECT_EQ(v.physical, pdo);
    EXPECT_EQ(v.lower, pdo);
    EXPECT_EQ(v.state, orb::nt::kNotStarted);
    EXPECT_EQ(v.device->Flags & DO_DEVICE_INITIALIZING, 0u);
    // Remove: the filter leaves the stack and is deleted.
    EXPECT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(ViewFilter(r.card).device, nullptr);
    EXPECT_EQ(DeviceCount(gt4), devices);
  }
}

TEST_F(Gt4Filter, TracksTheAdaptersStatesThroughEveryRequest) {
  LoadGt4();
  // Each request passes the filter and reaches the adapter device, which
  // accepts or refuses it by its state; the filter follows what was accepted.
  struct Step {
    const char* what;
    UCHAR minor;
    NTSTATUS want;
    UCHAR state;
  };
  const Step plain[] = {
      {"start", IRP_MN_START_DEVICE, STATUS_SUCCESS, orb::nt::kStarted},
      {"start again", IRP_MN_START_DEVICE, kBadState, orb::nt::kStarted},
      {"stop without query", IRP_MN_STOP_DEVICE, kBadState, orb::nt::kStarted},
      {"cancel stop without query", IRP_MN_CANCEL_STOP_DEVICE, kBadState, orb::nt::kStarted},
      {"query stop", IRP_MN_QUERY_STOP_DEVICE, STATUS_SUCCESS, orb::nt::kStopPending},
      {"query stop again", IRP_MN_QUERY_STOP_DEVICE, kBadState, orb::nt::kStopPending},
      {"cancel stop", IRP_MN_CANCEL_STOP_DEVICE, STATUS_SUCCESS, orb::nt::kStarted},
      {"query stop", IRP_MN_QUERY_STOP_DEVICE, STATUS_SUCCESS, orb::nt::kStopPending},
      {"stop", IRP_MN_STOP_DEVICE, STATUS_SUCCESS, orb::nt::kStopped},
      {"cancel remove without query", IRP_MN_CANCEL_REMOVE_DEVICE, kBadState, orb::nt::kStopped},
      {"start after stop", IRP_MN_START_DEVICE, STATUS_SUCCESS, orb::nt::kStarted},
      {"query remove", IRP_MN_QUERY_REMOVE_DEVICE, STATUS_SUCCESS, orb::nt::kRemovePending},
      {"cancel remove", IRP_MN_CANCEL_REMOVE_DEVICE, STATUS_SUCCESS, orb::nt::kStarted},
      {"query remove", IRP_MN_QUERY_REMOVE_DEVICE, STATUS_SUCCESS, orb::nt::kRemovePending},
  };
  const Step surprise[] = {
      {"start", IRP_MN_START_DEVICE, STATUS_SUCCESS, orb::nt::kStarted},
      {"surprise removal", IRP_MN_SURPRISE_REMOVAL, STATUS_SUCCESS, orb::nt::kRemoved},
  };
  struct Run {
    const char* what;
    ULONG card;
    const Step* steps;
    size_t count;
  } runs[] = {{"stop and remove", 3, plain, std::size(plain)}, {"surprise", 4, surprise, std::size(surprise)}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    PDEVICE_OBJECT pdo = Stack(run.card, run.card);
    for (size_t i = 0; i < run.count; ++i) {
      const Step& s = run.steps[i];
      SCOPED_TRACE(s.what);
      EXPECT_EQ(orb::kernel::SendPnp(pdo, s.minor), s.want);
      EXPECT_EQ(ViewFilter(run.card).state, s.state);
      EXPECT_EQ(orb::nt::ViewAdapter(run.card).pnpState, s.state);
    }
    // Remove goes down through the filter: both devices leave the stack.
    EXPECT_EQ(orb::kernel::SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ViewFilter(run.card).device, nullptr);
    EXPECT_FALSE(orb::nt::ViewAdapter(run.card).present);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(DeviceCount(gt4), 1u) << "only the driver's own device is left";
  }
}

TEST_F(Gt4Filter, PowerAndDeviceRequestsPassDown) {
  LoadGt4();
  PDEVICE_OBJECT pdo = Stack(3, 3);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  ASSERT_EQ(orb::nt::ViewAdapter(3).pnpState, orb::nt::kStarted);
  // Sleep and wake reach the adapter device under the filter.
  orb::kernel::SetSystemPower(PowerSystemSleeping3);
  EXPECT_EQ(orb::nt::ViewAdapter(3).powerState, 4u);
  EXPECT_EQ(orb::nt::ViewAdapter(3).pnpState, orb::nt::kStopped);
  orb::kernel::SetSystemPower(PowerSystemWorking);
  EXPECT_EQ(orb::nt::ViewAdapter(3).powerState, 1u);
  EXPECT_EQ(orb::nt::ViewAdapter(3).pnpState, orb::nt::kStarted);

  // Create, close and device requests aimed at the filter are ORBCORE's to
  // answer: its adapter check succeeds where this driver knows no such code,
  // and this driver's own code is unknown to ORBCORE.
  PDEVICE_OBJECT top = ViewFilter(3).device;
  FILE_OBJECT file{};
  file.DeviceObject = top;
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE}) {
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    IoGetNextIrpStackLocation(irp)->FileObject = &file;
    EXPECT_EQ(orb::kernel::CallAndWait(top, irp), STATUS_SUCCESS);
    IoFreeIrp(irp);
    EXPECT_EQ(file.FsContext, nullptr) << "no client handle made for the filter";
  }
  struct Row {
    ULONG code;
    ULONG out;
    NTSTATUS want;
  } rows[] = {{orb::nt::IOCTL_MGR_CHECK_ADAPTER, 0, STATUS_SUCCESS},
              {IOCTL_GT4_GET_STATUS, 64, STATUS_NOT_IMPLEMENTED}};
  for (const Row& r : rows) {
    Bytes in = {0, 0}, out(r.out, 0);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(r.code, pdo, in.data(), 2, out.empty() ? nullptr : out.data(), r.out,
                                             FALSE, nullptr, &iosb);
    IoGetNextIrpStackLocation(irp)->FileObject = &file;
    IoCallDriver(top, irp);
    EXPECT_EQ(iosb.Status, r.want) << std::hex << r.code;
  }
  EXPECT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(ViewFilter(3).device, nullptr);
}

TEST_F(Gt4Filter, NoPnpLeavesTheFilterOut) {
  struct Row {
    DWORD noPnp;
    bool filter;
  } rows[] = {{0, true}, {1, false}, {0x100, true}};
  ULONG slot = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.noPnp);
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\OrbGT4\\Parameters", &k), 0);
    RegSetValueExA(k, "NoPNP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&r.noPnp), 4);
    RegCloseKey(k);
    LoadGt4();
    EXPECT_EQ(gt4->DriverExtension->AddDevice != nullptr, r.filter);
    EXPECT_EQ(gt4->MajorFunction[IRP_MJ_PNP] != nullptr, r.filter);
    EXPECT_EQ(gt4->MajorFunction[IRP_MJ_POWER] != nullptr, r.filter);
    PDEVICE_OBJECT pdo = PlugBoard(slot++, Dword(2));
    EXPECT_EQ(orb::kernel::AddDevice(gt4, pdo), r.filter ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(pdo->AttachedDevice != nullptr, r.filter);
    // Unloading takes a filter still on a stack off it.
    EXPECT_TRUE(orb::kernel::UnloadDriver(gt4));
    orb::kernel::DeleteDriverObject(gt4);
    gt4 = nullptr;
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(ViewFilter(2).device, nullptr);
  }
}

}  // namespace
