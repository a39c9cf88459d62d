// The host-API library end to end: the kernel host runs in this process with
// its simulated boards and ORBGT4; client processes (this program started
// again) reach a board through GT4API over the machine's device socket.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/network.h"
#include "bytes/bytes.h"
#include "host/host.h"
#include "kernel/iomgr.h"
#include "kernel/ke.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/extension.h"
#include "gt4api/gt4api.h"
#include "testsupport/board_helpers.h"
#include "runtime/primcodes.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/sync.h"

namespace {

using orb::test::Eventually;

constexpr const char* kPeerVariable = "ORB_GT4API_PEER";

constexpr DWORD kSerialOfCard0 = 0x00012340;

// ---- client side (used by the peers and by this process) ------------------------

struct Received {
  WORD code = 0, session = 0;
  BYTE param[8] = {};
  std::vector<BYTE> data;
};

GT4_PRIM_DESC Desc(WORD code, WORD session, std::vector<BYTE>& data, const BYTE* param = nullptr, BYTE flags = 0) {
  GT4_PRIM_DESC d{};
  d.Code = code;
  d.Session = session;
  if (param) std::memcpy(d.Param, param, 8);
  d.Length = static_cast<WORD>(data.size());
  d.Data = data.empty() ? nullptr : data.data();
  d.Flags = flags;
  return d;
}

bool Send(GT4_HANDLE c, WORD code, WORD session, std::vector<BYTE> data = {}, const BYTE* param = nullptr,
          BYTE flags = 0) {
  GT4_PRIM_DESC d = Desc(code, session, data, param, flags);
  return GT4SendPrim(c, &d, sizeof d) != FALSE;
}

// Reads one whole primitive in receives of at most `room` bytes, each through
// an overlapped receive waited for on the client's device handle.
bool Receive(GT4_HANDLE c, Received& r, WORD room = 256, int* pieces = nullptr) {
  r = Received{};
  std::vector<BYTE> buffer(room);
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int n = 0;
  bool ok = true;
  for (;;) {
    GT4_PRIM_DESC d{};
    d.Session = GT4_NO_SESSION;
    d.Length = room;
    d.Data = buffer.data();
    OVERLAPPED ov{};
    ov.hEvent = ev;
    if (!GT4GetPrim(c, &d, sizeof d, &ov)) {
      DWORD got = 0;
      if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(c->Device, &ov, &got, TRUE) || got != 28) {
        ok = false;
        break;
      }
    }
    ++n;
    r.code = d.Code;
    r.session = d.Session;
    std::memcpy(r.param, d.Param, 8);
    r.data.insert(r.data.end(), buffer.begin(), buffer.begin() + d.Length);
    if ((d.Flags & 3) == 0) break;
  }
  CloseHandle(ev);
  if (pieces) *pieces = n;
  return ok;
}

// Reads until a primitive with the code comes (others are skipped).
bool ReceiveCode(GT4_HANDLE c, WORD code, Received& r) {
  for (int i = 0; i < 20; ++i) {
    if (!Receive(c, r)) return false;
    if (r.code == code) return true;
  }
  return false;
}

DWORD BE32(const std::vector<BYTE>& b) {
  return b.size() < 4 ? 0xFFFFFFFF : static_cast<DWORD>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// Opens a manager and a server user on adapter 0 as client session `s`.
int OpenUser(GT4_HANDLE c, WORD s) {
  Received r;
  if (!Send(c, MGR_OPEN_USER, s, {0xFF, 0xFF, 0, 0}) || !Receive(c, r) || r.code != MGR_OPEN_USER || r.session != s)
    return 20;
  if (!Send(c, SVR_OPEN_USER, s) || !Receive(c, r) || r.code != SVR_OPEN_USER) return 21;
  return 0;
}

// A client process: opens a user, reads the serial number, sends 1000 bytes
// in two pieces and reads them back from the looped-back board in pieces.
int ConverseWithTheBoard(int seed) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!c) return 10;
  WORD s = static_cast<WORD>(seed);  // each process numbers its own sessions
  if (int e = OpenUser(c, s)) return e;
  Received r;
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  if (!Send(c, SVR_GET_VAR, s, {}, serial) || !Receive(c, r) || r.code != SVR_VAR_IS) return 30;
  if (BE32(r.data) != kSerialOfCard0) return 31;

  std::vector<BYTE> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + seed);
  std::vector<BYTE> first(data.begin(), data.begin() + 600), second(data.begin() + 600, data.end());
  if (!Send(c, STD_DATA_REQ, s, first, nullptr, 1) || !Send(c, STD_DATA_REQ, s, second)) return 40;
  int pieces = 0;
  bool confirmed = false, looped = false;
  for (int i = 0; i < 2; ++i) {
    if (!Receive(c, r, 256, &pieces)) return 41;
    if (r.code == STD_DATA_CONF) confirmed = true;
    if (r.code == STD_DATA_IND) {
      looped = true;
      if (r.data != data) return 42;
      if (pieces < 4) return 43;  // 1000 bytes through a 256-byte room
    }
  }
  if (!confirmed || !looped) return 44;
  if (!Send(c, MGR_CLOSE_USER, s) || !ReceiveCode(c, MGR_CLOSE_USER, r)) return 50;
  if (!GT4CloseClient(c)) return 60;
  return 0;
}

// A client process that opens a user, says so and waits to be killed.
int HoldAndDie() {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!c) return 10;
  if (int e = OpenUser(c, 7)) return e;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Gt4PeerReady");
  if (!ready) return 11;
  SetEvent(ready);
  for (;;) pause();
}

// Store requests of one kind on card 0: the answer word or a failure code.
struct StoreAnswer {
  BOOL ok;
  DWORD status, answer, returned;
};
StoreAnswer Store(GT4_HANDLE c, DWORD request, std::vector<BYTE>* area) {
  GT4_MGR_REQUEST q{};
  q.Adapter = 0;
  q.Request = request;
  q.Size = area ? static_cast<DWORD>(area->size()) : 0;
  q.Data = area && !area->empty() ? area->data() : nullptr;
  BOOL ok = GT4MgrRequest(c, &q, sizeof q);
  return {ok, q.Status, q.Answer, q.Returned};
}
std::vector<BYTE> Named(const char* text, size_t size) {
  std::vector<BYTE> b(size, 0);
  std::memcpy(b.data(), text, std::strlen(text));
  return b;
}

// Deletes every stack, then every profile, of card 0's store (the first
// listed each time, also on the board); false when a request fails.
bool EmptyTheStore(GT4_HANDLE c) {
  for (const DWORD list : {0x0203u, 0x0103u}) {
    for (int i = 0; i < 256; ++i) {
      std::vector<BYTE> names(32, 0);
      const StoreAnswer listed = Store(c, list, &names);
      if (!listed.ok) {
        if (listed.status != GT4_ERR_DATA_LIST_EMPTY) return false;
        break;
      }
      std::vector<BYTE> name = Named(reinterpret_cast<const char*>(names.data()), 16);
      if (!Store(c, list == 0x0203u ? 0x100202u : 0x100102u, &name).ok) return false;
    }
  }
  return true;
}

// A client process that keeps a profile and a stack in card 0's store,
// lists, reads and loads them into the board and deletes the stack again.
// The store is emptied first of what the machine's installation of the
// card's WAN device made there.
int UseTheStore() {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!c) return 10;
  if (!EmptyTheStore(c)) return 11;
  std::vector<BYTE> profile = Named("PISDN_TEST_0001", 36);
  profile[23] = 0x10;  // ISDN module
  profile[25] = 1;     // incoming
  profile.insert(profile.end(), {0x01, 0x01, 0x05});
  std::vector<BYTE> area = profile;
  if (!Store(c, 0x10100, &area).ok) return 20;  // write, refused if it exists
  area = profile;
  StoreAnswer again = Store(c, 0x10100, &area);
  if (again.ok || again.status != GT4_ERR_DATA_ALREADY_EXIST || GetLastError() != GT4_ERR_DATA_ALREADY_EXIST) return 21;
  std::vector<BYTE> stack = Named("SISDN_TEST_0001=PISDN_TEST_0001", 32);
  if (!Store(c, 0x0200, &stack).ok) return 22;

  std::vector<BYTE> list(32, 0xEE);
  StoreAnswer listed = Store(c, 0x0103, &list);
  if (!listed.ok || listed.answer != 1 || std::strcmp(reinterpret_cast<char*>(list.data()), "PISDN_TEST_0001") != 0)
    return 30;
  std::vector<BYTE> read = Named("PISDN_TEST_0001", 64);
  StoreAnswer got = Store(c, 0x0101, &read);
  if (!got.ok || got.returned != profile.size() || got.answer != 0x10000000) return 31;
  if (!std::equal(profile.begin(), profile.end(), read.begin())) return 32;

  // Loaded into the board: the profile first, the stack names it.
  StoreAnswer loadedProfiles = Store(c, 0x0104, nullptr);
  if (!loadedProfiles.ok || loadedProfiles.answer != 0x00010001) return 40;
  StoreAnswer loadedStacks = Store(c, 0x0204, nullptr);
  if (!loadedStacks.ok || loadedStacks.answer != 0x00010001) return 41;
  read = Named("SISDN_TEST_0001", 64);
  got = Store(c, 0x0201, &read);
  if (!got.ok || got.answer != 0) return 42;  // LoadStatus: loaded

  std::vector<BYTE> name = Named("SISDN_TEST_0001", 16);
  StoreAnswer deleted = Store(c, 0x100202, &name);  // also on the board
  if (!deleted.ok || deleted.answer != 0) return 50;
  list.assign(32, 0);
  StoreAnswer empty = Store(c, 0x0203, &list);
  if (empty.ok || empty.status != GT4_ERR_DATA_LIST_EMPTY) return 51;
  return GT4CloseClient(c) ? 0 : 60;
}

// A process without a client asks for the version while every handle of the
// driver is taken (by this process).
int VersionWhileFull() { return GT4GetVersion() == 0x00020022u ? 0 : 1; }

int RunPeer(const std::string& part) {
  if (part == "store") return UseTheStore();
  if (part == "client-1") return ConverseWithTheBoard(1);
  if (part == "client-2") return ConverseWithTheBoard(2);
  if (part == "hold-and-die") return HoldAndDie();
  if (part == "version-while-full") return VersionWhileFull();
  return 99;
}

const int g_peer = [] {
  if (const char* part = std::getenv(kPeerVariable)) _exit(RunPeer(part));
  return 0;
}();

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- the machine ------------------------------------------------------------------

class Gt4Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    for (const auto& b : orb::host::Boards())
      if (b.card == 0) orb::board::SetLoopBack(b.slot, true);
    // A client with adapter events learns at once of the adapters up.
    events = GT4OpenClient(GT4_MODE_WAIT | GT4_MODE_ADAPTER_EVENTS, 0, 0);
    ASSERT_NE(events, nullptr);
    ASSERT_TRUE(WaitForAdapterEvent(0, MGR_ADAPTER_CONFIGURED));
    // The machine's installation of the boards' child devices (whose
    // co-installers are host-API clients too) has ended.
    ASSERT_TRUE(Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
    ASSERT_TRUE(Eventually([] { return orb::host::ChildInstallationsEnded(); }));
  }
  void TearDown() override {
    if (events) GT4CloseClient(events);
    orb::host::Stop();
  }
  bool WaitForAdapterEvent(WORD adapter, WORD code) {
    Received r;
    for (int i = 0; i < 50; ++i) {
      if (!Receive(events, r)) return false;
      // The adapter number is the first item's value (tag 0, big-endian).
      bool forAdapter = r.data.size() >= 4 && r.data[0] == 0 && r.data[1] >= 2 && r.data[2] == 0 &&
                        r.data[3] == adapter;
      if (forAdapter) seen.push_back(r.code);
      if (r.code == code && r.session == GT4_NO_SESSION && forAdapter) return true;
    }
    return false;
  }
  GT4_STATUS_REC Status() {
    GT4_STATUS_REC s{};
    EXPECT_TRUE(GT4GetStatus(events, &s, sizeof s));
    return s;
  }

  orb::test::TempMachineRoot root;
  GT4_HANDLE events = nullptr;
  std::vector<WORD> seen;  // adapter events of the adapter last waited for
};

TEST_F(Gt4Machine, TwoClientProcessesShareOneBoard) {
  pid_t one = orb::test::StartSelfAsPeer(kPeerVariable, "client-1");
  pid_t two = orb::test::StartSelfAsPeer(kPeerVariable, "client-2");
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  EXPECT_EQ(Wait(one), 0);
  EXPECT_EQ(Wait(two), 0);
  // Each closed its client before it ended.
  EXPECT_EQ(Status().ActiveClients, 1) << "both clients are gone";
  DWORD version = Status().Version;
  EXPECT_EQ(version, 0x00020022u);
  EXPECT_EQ(GT4GetVersion(), 0x00020022u);
}

TEST_F(Gt4Machine, StoreObjectsAreKeptListedReadLoadedAndDeleted) {
  pid_t pid = orb::test::StartSelfAsPeer(kPeerVariable, "store");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
}

TEST_F(Gt4Machine, AKilledClientHasItsSessionsClosedOnTheBoard) {
  WORD before = Status().SessionsInUse;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Gt4PeerReady");
  pid_t pid = orb::test::StartSelfAsPeer(kPeerVariable, "hold-and-die");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(Status().SessionsInUse, before + 1);
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);
  // The session is free once the board has answered the driver's close.
  EXPECT_TRUE(Eventually([&] { return Status().SessionsInUse == before; }));
  EXPECT_TRUE(Eventually([&] { return Status().ActiveClients == 1; }));
  CloseHandle(ready);
}

// Card 0's board takes every request and answers none: 1,000 clients open
// a user on it and leave. A client of card 1 is served throughout, and the
// records of the clients that left are given back.
TEST_F(Gt4Machine, ASilentBoardLeavesTheOtherAdaptersServed) {
  WORD before = Status().SessionsInUse;
  ULONG slot = orb::board::kSlots;
  for (const auto& b : orb::host::Boards())
    if (b.card == 0) slot = b.slot;
  ASSERT_LT(slot, orb::board::kSlots);
  orb::board::Faults silent = orb::board::GetFaults(slot);
  silent.neverAnswer = true;
  orb::board::SetFaults(slot, silent);
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    // A closed client's record is free once its close returned.
    GT4_HANDLE leaving = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
    ASSERT_NE(leaving, nullptr) << i;
    if (!Send(leaving, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 0})) ++refused;
    ASSERT_TRUE(GT4CloseClient(leaving));
    if (i % 50 != 49) continue;
    GT4_HANDLE served = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
    ASSERT_NE(served, nullptr) << i;
    Received r;
    ASSERT_TRUE(Send(served, MGR_OPEN_USER, 2, {0xFF, 0xFF, 0, 1})) << "card 1 refused after " << i + 1 << " clients";
    ASSERT_TRUE(Receive(served, r));
    EXPECT_EQ(r.code, MGR_OPEN_USER);
    EXPECT_EQ(r.session, 2);
    ASSERT_TRUE(Send(served, MGR_CLOSE_USER, 2) && ReceiveCode(served, MGR_CLOSE_USER, r));
    ASSERT_TRUE(GT4CloseClient(served));
  }
  EXPECT_GT(refused, 0) << "the silent board was given a record for every client";
  EXPECT_TRUE(Eventually([&] { return Status().SessionsInUse == before; })) << "records held for clients that left";
  silent.neverAnswer = false;
  orb::board::SetFaults(slot, silent);
}

TEST_F(Gt4Machine, RestartThroughTheControlDeviceIsSeenAsAdapterEvents) {
  HANDLE control = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(control, INVALID_HANDLE_VALUE);
  BYTE card0[2] = {0, 0};
  DWORD got = 0;
  seen.clear();
  ASSERT_TRUE(DeviceIoControl(control, 0x80002000, card0, 2, nullptr, 0, &got, nullptr));
  EXPECT_TRUE(WaitForAdapterEvent(0, MGR_ADAPTER_INACT));
  ASSERT_TRUE(DeviceIoControl(control, 0x80002004, card0, 2, nullptr, 0, &got, nullptr));
  EXPECT_TRUE(WaitForAdapterEvent(0, MGR_ADAPTER_CONFIGURED));
  // In order, for adapter 0: inactive, active, configured.
  std::vector<WORD> order;
  for (WORD c : seen)
    if (order.empty() || order.back() != c) order.push_back(c);
  EXPECT_EQ(order, (std::vector<WORD>{MGR_ADAPTER_INACT, MGR_ADAPTER_ACTIVE, MGR_ADAPTER_CONFIGURED}));
  CloseHandle(control);
}

TEST_F(Gt4Machine, CallsCheckTheirRecordsAndSizes) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_POLL, 0, 0);
  ASSERT_NE(c, nullptr);
  GT4_PRIM_DESC d{};
  BYTE room[16];
  d.Session = GT4_NO_SESSION;
  d.Length = sizeof room;
  d.Data = room;
  EXPECT_FALSE(GT4GetPrim(c, &d, sizeof d, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_MISSING_PRIM) << "a poll client never waits";
  EXPECT_EQ(d.Status, GT4_ERR_MISSING_PRIM);
  d.Code = STD_DATA_REQ;
  d.Session = 3;
  EXPECT_FALSE(GT4SendPrim(c, &d, sizeof d));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF) << "no such session";
  GT4_STATUS_REC s{};
  EXPECT_FALSE(GT4GetStatus(c, &s, 63));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
  ASSERT_TRUE(GT4GetStatus(c, &s, sizeof s));
  WORD clients = s.ActiveClients;
  EXPECT_EQ(clients, 2);
  EXPECT_TRUE(GT4CloseClient(c));
  EXPECT_FALSE(GT4CloseClient(c));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_CLIENT);
}

// Programs pass the records' sizes between processes (28 and 32 bytes); the
// records' own sizes in this build are accepted as well, nothing else.
TEST_F(Gt4Machine, RecordsArePassedWithTheirWireSizeOrTheirOwnSize) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_POLL, 0, 0);
  ASSERT_NE(c, nullptr);
  BYTE room[16];
  struct Case {
    DWORD size;
    bool accepted;
  } descSizes[] = {{28, true}, {sizeof(GT4_PRIM_DESC), true}, {24, false}, {27, false}, {29, false}};
  for (const auto& k : descSizes) {
    SCOPED_TRACE(k.size);
    GT4_PRIM_DESC d{};
    d.Code = STD_DATA_REQ;
    d.Session = 3;  // never opened: the driver's refusal shows the call got through
    SetLastError(0);
    EXPECT_FALSE(GT4SendPrim(c, &d, k.size));
    EXPECT_EQ(GetLastError(), k.accepted ? GT4_ERR_BAD_MGR_REF : GT4_ERR_BAD_ENTRY);
    d = GT4_PRIM_DESC{};
    d.Session = GT4_NO_SESSION;
    d.Length = sizeof room;
    d.Data = room;
    EXPECT_FALSE(GT4GetPrim(c, &d, k.size, nullptr));
    EXPECT_EQ(GetLastError(), k.accepted ? GT4_ERR_MISSING_PRIM : GT4_ERR_BAD_ENTRY);
  }
  std::vector<BYTE> list(32, 0);
  struct Case mgrSizes[] = {{32, true}, {sizeof(GT4_MGR_REQUEST), true}, {28, false}, {36, false}};
  for (const auto& k : mgrSizes) {
    SCOPED_TRACE(k.size);
    GT4_MGR_REQUEST q{};
    q.Adapter = 5;  // no such card: answered by the store
    q.Request = 0x0103;
    q.Size = static_cast<DWORD>(list.size());
    q.Data = list.data();
    EXPECT_FALSE(GT4MgrRequest(c, &q, k.size));
    EXPECT_EQ(GetLastError(), k.accepted ? GT4_ERR_BAD_ADAPTER : GT4_ERR_BAD_ENTRY);
  }
  EXPECT_TRUE(GT4CloseClient(c));
}

TEST_F(Gt4Machine, TheVersionIsAnsweredWhileEveryHandleIsTaken) {
  std::vector<GT4_HANDLE> clients;
  for (int i = 0; i < 300; ++i) {
    GT4_HANDLE c = GT4OpenClient(GT4_MODE_POLL, 0, 0);
    if (!c) break;
    clients.push_back(c);
  }
  ASSERT_LT(clients.size(), 300u) << "the driver never refused an open";
  EXPECT_EQ(GT4GetVersion(), 0x00020022u);
  pid_t pid = orb::test::StartSelfAsPeer(kPeerVariable, "version-while-full");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  for (GT4_HANDLE c : clients) EXPECT_TRUE(GT4CloseClient(c));
  // The calls opened nothing that stays: a client can be opened again.
  GT4_HANDLE again = GT4OpenClient(GT4_MODE_POLL, 0, 0);
  EXPECT_NE(again, nullptr);
  if (again) GT4CloseClient(again);
}

// One overlapped receive into a 64-byte room, with its own event.
struct OverlappedReceive {
  OverlappedReceive() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~OverlappedReceive() { CloseHandle(ov.hEvent); }
  BOOL Start(GT4_HANDLE c) {
    d = GT4_PRIM_DESC{};
    d.Session = GT4_NO_SESSION;
    d.Length = sizeof room;
    d.Data = room;
    return GT4GetPrim(c, &d, sizeof d, &ov);
  }
  BYTE room[64];
  GT4_PRIM_DESC d{};
  OVERLAPPED ov{};
};

TEST_F(Gt4Machine, ClosingAClientEndsItsWaitingReceive) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  HANDLE device = c->Device;
  OverlappedReceive r;
  ASSERT_FALSE(r.Start(c));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(GT4CloseClient(c));
  ASSERT_EQ(WaitForSingleObject(r.ov.hEvent, 60000), WAIT_OBJECT_0);
  DWORD got = 0;
  EXPECT_FALSE(GetOverlappedResult(device, &r.ov, &got, TRUE)) << "the receive ends in error";
}

TEST_F(Gt4Machine, AnOverlappedReceiveOfAQueuedPrimitiveIsAnsweredAtOnce) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(Send(c, SVR_GET_VAR, 0, {}, serial));
  GT4_STATUS_REC s{};
  ASSERT_TRUE(Eventually([&] { return GT4GetStatus(c, &s, sizeof s) && s.ClientUnread == 1; }));

  OverlappedReceive r;
  ASSERT_TRUE(r.Start(c)) << "nothing to wait for: " << GetLastError();
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  EXPECT_EQ(BE32(std::vector<BYTE>(r.room, r.room + r.d.Length)), kSerialOfCard0);
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 0), WAIT_OBJECT_0) << "the event is set as well";
  DWORD got = 0;
  EXPECT_TRUE(GetOverlappedResult(c->Device, &r.ov, &got, FALSE));

  // With nothing queued the same call waits.
  EXPECT_FALSE(r.Start(c));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(GT4CloseClient(c));
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 60000), WAIT_OBJECT_0);
}

// A send as the plain send request carries it, whose answer brings nothing
// of what is queued for the client (the library's sends bring it along).
bool SendAlone(GT4_HANDLE c, WORD code, WORD session, std::vector<BYTE> data = {}, const BYTE* param = nullptr) {
  const GT4_PRIM_DESC d = Desc(code, session, data, param);
  std::vector<BYTE> in(orb::gt4wire::kPrimDescSize), out(orb::gt4wire::kPrimDescSize);
  orb::gt4wire::PackPrimDesc(d, in.data());
  in.insert(in.end(), data.begin(), data.end());
  DWORD got = 0;
  return DeviceIoControl(c->Device, IOCTL_GT4_SEND_PRIM, in.data(), static_cast<DWORD>(in.size()), out.data(),
                         static_cast<DWORD>(out.size()), &got, nullptr) &&
         got == out.size() && orb::bytes::GetLe32(&out[orb::gt4wire::kStatus]) == GT4_OK;
}

// Asks for the card's serial number n times on session s and waits until
// the driver has queued every answer for the client.
void AskSerial(GT4_HANDLE c, WORD s, int n) {
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < n; ++i) ASSERT_TRUE(SendAlone(c, SVR_GET_VAR, s, {}, serial));
  GT4_STATUS_REC st{};
  ASSERT_TRUE(Eventually([&] { return GT4GetStatus(c, &st, sizeof st) && st.ClientUnread == n; }));
}

TEST_F(Gt4Machine, WhatIsQueuedComesInOneExchangeAndGoesOutOnePiecePerCall) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  AskSerial(c, 0, 3);
  const DWORD othersUnread = Status().Unread - 3;  // the events client's own, from the driver

  // The first call brings all three from the driver; the client still
  // counts what the library holds as unread.
  OverlappedReceive r;
  ASSERT_TRUE(r.Start(c));
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  const DWORD unread = Status().Unread;  // a packed field, read by value
  EXPECT_EQ(unread, othersUnread) << "the driver has none of them any more";
  GT4_STATUS_REC st{};
  ASSERT_TRUE(GT4GetStatus(c, &st, sizeof st));
  EXPECT_EQ(st.ClientUnread, 2);
  EXPECT_EQ(GT4HeldPieces(c), 2u);

  // A call the driver would refuse is refused, and takes nothing.
  GT4_PRIM_DESC bad{};
  bad.Session = GT4_NO_SESSION;
  EXPECT_FALSE(GT4GetPrim(c, &bad, sizeof bad, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_REQUEST);
  bad = GT4_PRIM_DESC{};
  BYTE room[8];
  bad.Session = 0;
  bad.Length = sizeof room;
  bad.Data = room;
  EXPECT_FALSE(GT4GetPrim(c, &bad, sizeof bad, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);

  // A held piece larger than the call's room goes out in parts, as the
  // driver cuts a buffer; an overlapped call answered from what is held
  // sets its event as an answered receive does.
  struct Part {
    WORD room, length;
    BYTE flags;
  } parts[] = {{3, 3, GT4_FLAG_BUFFER_CONTINUES}, {64, 1, 0}, {64, 4, 0}};
  std::vector<BYTE> serial;
  for (const auto& p : parts) {
    GT4_PRIM_DESC d{};
    d.Session = GT4_NO_SESSION;
    d.Length = p.room;
    d.Data = room;
    ResetEvent(r.ov.hEvent);
    ASSERT_TRUE(GT4GetPrim(c, &d, sizeof d, &r.ov));
    EXPECT_EQ(d.Code, SVR_VAR_IS);
    EXPECT_EQ(d.Session, 0);
    EXPECT_EQ(d.Length, p.length);
    EXPECT_EQ(d.Flags, p.flags);
    EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 0), WAIT_OBJECT_0);
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(c->Device, &r.ov, &got, FALSE));
    EXPECT_EQ(got, 28u);
    if (serial.size() < 4) serial.insert(serial.end(), room, room + d.Length);
    if (p.flags) {
      EXPECT_EQ(GT4HeldPieces(c), 2u) << "a piece given out in part is still held";
    }
  }
  EXPECT_EQ(GT4HeldPieces(c), 0u);
  EXPECT_EQ(GT4HeldPieces(nullptr), 0u);
  EXPECT_EQ(BE32(serial), kSerialOfCard0);
  ASSERT_TRUE(GT4GetStatus(c, &st, sizeof st));
  EXPECT_EQ(st.ClientUnread, 0);
  // Held ones given out, the next call waits in the driver.
  EXPECT_FALSE(r.Start(c));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(GT4CloseClient(c));
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 60000), WAIT_OBJECT_0);
}

TEST_F(Gt4Machine, AHeldReceiveHandsOutOnlyWhatTheLibraryHolds) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  BYTE room[64];
  auto held = [&](GT4_HANDLE client, WORD session, BYTE* data) {
    GT4_PRIM_DESC d{};
    d.Session = session;
    d.Length = sizeof room;
    d.Data = data;
    const BOOL ok = GT4GetHeldPrim(client, &d, sizeof d);
    return std::make_pair(ok, ok ? d.Code : GetLastError());
  };
  // Nothing held: the driver is not asked, what it has queued stays there.
  AskSerial(c, 0, 3);
  const DWORD queued = Status().Unread;
  EXPECT_EQ(held(c, GT4_NO_SESSION, room), std::make_pair(FALSE, DWORD{ERROR_NO_DATA}));
  const DWORD after = Status().Unread;  // a packed field, read by value
  EXPECT_EQ(after, queued) << "the driver was asked";

  OverlappedReceive r;
  ASSERT_TRUE(r.Start(c));
  ASSERT_EQ(GT4HeldPieces(c), 2u);
  const struct {
    GT4_HANDLE client;
    WORD session;
    BYTE* data;
    std::pair<BOOL, DWORD> expected;
  } cases[] = {
      {nullptr, GT4_NO_SESSION, room, {FALSE, GT4_ERR_BAD_CLIENT}},
      {c, GT4_NO_SESSION, nullptr, {FALSE, GT4_ERR_REQUEST}},  // refused as the driver would refuse it
      {c, 0, room, {FALSE, GT4_ERR_BAD_MGR_REF}},
      {c, GT4_NO_SESSION, room, {TRUE, SVR_VAR_IS}},
      {c, GT4_NO_SESSION, room, {TRUE, SVR_VAR_IS}},
      {c, GT4_NO_SESSION, room, {FALSE, ERROR_NO_DATA}},
  };
  DWORD handed = 0;
  for (const auto& k : cases) {
    EXPECT_EQ(held(k.client, k.session, k.data), k.expected);
    handed += k.expected.first;
    EXPECT_EQ(GT4HeldPieces(c), 2u - handed);
  }
  EXPECT_EQ(BE32(std::vector<BYTE>(room, room + 4)), kSerialOfCard0);
  EXPECT_TRUE(GT4CloseClient(c));
}

// A descriptor for GT4SendPrims: the card's serial number asked on session s.
GT4_PRIM_DESC SerialAsk(WORD s) {
  GT4_PRIM_DESC d{};
  d.Code = SVR_GET_VAR;
  d.Session = s;
  d.Param[0] = 127;
  d.Param[1] = 2;
  return d;
}

TEST_F(Gt4Machine, SendsMadeTogetherGoInOrderEachAsAloneUntilOneIsRefused) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  constexpr DWORD kUntouched = 0xA5A5A5A5;
  BYTE room[4];
  GT4_PRIM_DESC pointerWithoutLength = SerialAsk(0);
  pointerWithoutLength.Data = room;
  GT4_PRIM_DESC lengthWithoutPointer = SerialAsk(0);
  lengthWithoutPointer.Length = 4;
  GT4_PRIM_DESC openOn(SerialAsk(5));
  openOn.Code = MGR_OPEN_USER;  // no data: any adapter; the session opens only if this is sent
  struct Case {
    const char* name;
    std::vector<GT4_PRIM_DESC> descs;
    DWORD sent, refusal;  // refusal GT4_OK: all sent
  } cases[] = {
      {"all sent", {SerialAsk(0), SerialAsk(0), SerialAsk(0)}, 3, GT4_OK},
      {"a session not open", {SerialAsk(0), SerialAsk(9), openOn}, 1, GT4_ERR_BAD_MGR_REF},
      {"a pointer without a length", {SerialAsk(0), pointerWithoutLength, openOn}, 1, GT4_ERR_REQUEST},
      {"a length without a pointer", {lengthWithoutPointer, openOn}, 0, GT4_ERR_REQUEST},
  };
  // The library's own call, and the numbered calls standing in for it where
  // a library does not have it.
  const orb::gt4api::Extension own = orb::gt4api::Extension::Loaded(), standIn = orb::gt4api::Extension::In(nullptr);
  ASSERT_TRUE(own.Complete());
  for (const orb::gt4api::Extension* calls : {&own, &standIn}) {
    for (Case k : cases) {
      SCOPED_TRACE(std::string(k.name) + (calls == &own ? "" : ", the numbered calls"));
      for (GT4_PRIM_DESC& d : k.descs) d.Status = kUntouched;
      DWORD sent = 99;
      SetLastError(0);
      EXPECT_EQ(calls->SendPrims(c, k.descs.data(), static_cast<DWORD>(k.descs.size()), sizeof(GT4_PRIM_DESC), &sent),
                k.refusal == GT4_OK ? TRUE : FALSE);
      if (k.refusal != GT4_OK) {
        EXPECT_EQ(GetLastError(), k.refusal);
      }
      EXPECT_EQ(sent, k.sent);
      for (DWORD i = 0; i < k.descs.size(); ++i)
        EXPECT_EQ(k.descs[i].Status, i < k.sent ? GT4_OK : i == k.sent ? k.refusal : kUntouched) << "descriptor " << i;
      // Each ask sent is answered, in order, and nothing after a refusal went:
      // the open of session 5 never reached the driver.
      for (DWORD i = 0; i < k.sent; ++i) {
        Received r;
        ASSERT_TRUE(Receive(c, r));
        EXPECT_EQ(r.code, SVR_VAR_IS);
        EXPECT_EQ(BE32(r.data), kSerialOfCard0);
      }
      EXPECT_FALSE(Send(c, SVR_OPEN_USER, 5));
      EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);
    }
  }

  // More than one exchange's area: every send goes, in order (the looped
  // back board gives each frame back before it answers the last ask).
  std::vector<BYTE> big(4096);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  std::vector<GT4_PRIM_DESC> many(17, SerialAsk(0));
  for (size_t i = 0; i + 1 < many.size(); ++i) {
    many[i].Code = STD_DATA_REQ;
    many[i].Data = big.data();
    many[i].Length = static_cast<WORD>(big.size());
  }
  DWORD sent = 0;
  EXPECT_TRUE(GT4SendPrims(c, many.data(), static_cast<DWORD>(many.size()), sizeof(GT4_PRIM_DESC), &sent))
      << GetLastError();
  EXPECT_EQ(sent, many.size());
  int looped = 0;
  for (Received r; Receive(c, r, 4096) && r.code != SVR_VAR_IS;) looped += r.code == STD_DATA_IND && r.data == big;
  EXPECT_EQ(looped, 16);

  // Refused as a whole: nothing to send, a bad client, a bad record.
  EXPECT_TRUE(GT4SendPrims(c, many.data(), 0, sizeof(GT4_PRIM_DESC), &sent));
  EXPECT_EQ(sent, 0u);
  EXPECT_FALSE(GT4SendPrims(nullptr, many.data(), 1, sizeof(GT4_PRIM_DESC), &sent));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_CLIENT);
  EXPECT_FALSE(GT4SendPrims(c, nullptr, 1, sizeof(GT4_PRIM_DESC), &sent));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
  EXPECT_FALSE(GT4SendPrims(c, many.data(), 1, 27, &sent));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
  EXPECT_TRUE(GT4CloseClient(c));
}

TEST_F(Gt4Machine, TheBoardsCloseOfASessionIsReadByTheCallThatFetchesIt) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 4), 0);
  AskSerial(c, 4, 2);
  ASSERT_TRUE(Send(c, MGR_CLOSE_USER, 4));
  GT4_STATUS_REC st{};
  ASSERT_TRUE(Eventually([&] { return GT4GetStatus(c, &st, sizeof st) && st.ClientUnread >= 3; }));
  Received r;
  ASSERT_TRUE(Receive(c, r));
  EXPECT_EQ(r.code, SVR_VAR_IS);
  ASSERT_TRUE(Receive(c, r));
  EXPECT_EQ(r.code, SVR_VAR_IS);
  // The close is queued, not read: the session is not free yet.
  EXPECT_FALSE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);
  ASSERT_TRUE(ReceiveCode(c, MGR_USER_CLOSED, r));
  EXPECT_EQ(r.session, 4);
  EXPECT_TRUE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0})) << GetLastError();
  EXPECT_TRUE(GT4CloseClient(c));
}

// Waits until the driver and the library together hold n primitives for the client.
bool Unread(GT4_HANDLE c, int n) {
  GT4_STATUS_REC st{};
  return Eventually([&] { return GT4GetStatus(c, &st, sizeof st) && st.ClientUnread == n; });
}

// An answered open comes in the exchange of what is queued before it, and a
// request made before the application has read it is answered as before; the
// board's close comes first in an exchange, with what follows it, and the
// session is free once the call that fetched the close returns.
TEST_F(Gt4Machine, SessionChangesTravelInBatchesAndAreReadOneCallAtATime) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(SendAlone(c, SVR_GET_VAR, 0, {}, serial));
  ASSERT_TRUE(SendAlone(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0}));
  ASSERT_TRUE(Unread(c, 2));
  Received r;
  ASSERT_TRUE(Receive(c, r));
  EXPECT_EQ(r.code, SVR_VAR_IS);
  EXPECT_EQ(GT4HeldPieces(c), 1u) << "the answered open came in the same exchange";
  EXPECT_FALSE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0})) << "the session is in use, read or not";
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);
  ASSERT_TRUE(Receive(c, r));
  EXPECT_EQ(r.code, MGR_USER_OPENED);
  EXPECT_EQ(r.session, 4);

  ASSERT_TRUE(SendAlone(c, MGR_CLOSE_USER, 4));
  ASSERT_TRUE(Unread(c, 1));
  ASSERT_TRUE(SendAlone(c, SVR_GET_VAR, 0, {}, serial));
  ASSERT_TRUE(Unread(c, 2));
  ASSERT_TRUE(Receive(c, r));
  EXPECT_EQ(r.code, MGR_USER_CLOSED);
  EXPECT_EQ(r.session, 4);
  EXPECT_EQ(GT4HeldPieces(c), 1u) << "what followed the close came with it";
  EXPECT_TRUE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0})) << GetLastError();
  ASSERT_TRUE(Receive(c, r));
  EXPECT_EQ(r.code, SVR_VAR_IS);
  ASSERT_TRUE(Receive(c, r));
  EXPECT_EQ(r.code, MGR_USER_OPENED);
  EXPECT_EQ(r.session, 4);
  EXPECT_TRUE(GT4CloseClient(c));
}

// Two threads on one client: a receive and a send made at once, with data,
// the board's close of a session and data queued. Whichever reaches the
// driver first, the application reads them in order and the session stays
// the driver's until the close has been handed out: an open on it is
// refused before, taken after.
TEST_F(Gt4Machine, AReceiveAndASendAtOnceLeaveTheCloseInItsPlace) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  Received r;
  for (int round = 0; round < 40 && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0}));
    ASSERT_TRUE(Receive(c, r));
    ASSERT_EQ(r.code, MGR_USER_OPENED);
    ASSERT_TRUE(SendAlone(c, SVR_GET_VAR, 0, {}, serial));
    ASSERT_TRUE(Unread(c, 1));
    ASSERT_TRUE(SendAlone(c, MGR_CLOSE_USER, 4));
    ASSERT_TRUE(Unread(c, 2));
    ASSERT_TRUE(SendAlone(c, SVR_GET_VAR, 0, {}, serial));
    ASSERT_TRUE(Unread(c, 3));

    std::atomic<int> ready{0};
    Received first;
    bool received = false;
    std::thread receiver([&] {
      ++ready;
      while (ready.load() < 2) {
      }
      received = Receive(c, first);
    });
    ++ready;
    while (ready.load() < 2) {
    }
    const bool sent = Send(c, SVR_GET_VAR, 0, {}, serial);
    receiver.join();
    ASSERT_TRUE(sent && received);
    EXPECT_EQ(first.code, SVR_VAR_IS);
    EXPECT_FALSE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0})) << "the close not handed out yet";
    EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);
    ASSERT_TRUE(Receive(c, r));
    EXPECT_EQ(r.code, MGR_USER_CLOSED);
    EXPECT_EQ(r.session, 4);
    for (int answer = 0; answer < 2; ++answer) {
      ASSERT_TRUE(Receive(c, r));
      EXPECT_EQ(r.code, SVR_VAR_IS);
    }
  }
  EXPECT_TRUE(GT4CloseClient(c));
}

// Threads keep sending on a session while another receives, with the
// board's close of another session first in the queue: no send takes
// anything (a send's answer stops before a session's end), and the receive
// still reaches the driver and fetches the close while the sends go on,
// refused or not once the queue is full.
TEST_F(Gt4Machine, AReceiveIsNotHeldOffByAThreadThatKeepsSending) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 1), 0);
  ASSERT_EQ(OpenUser(c, 4), 0);
  ASSERT_TRUE(Unread(c, 0));
  ASSERT_TRUE(SendAlone(c, MGR_CLOSE_USER, 4));
  ASSERT_TRUE(Unread(c, 1));

  // The senders stop once the receive is answered, or after kSends sends
  // among them.
  constexpr int kSenders = 3, kSends = 20000;
  std::atomic<bool> answered{false};
  std::atomic<int> sends{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t)
    senders.emplace_back([&] {
      while (!answered.load() && sends.load() < kSends) {
        Send(c, STD_DATA_REQ, 1, {0x5A});
        ++sends;
      }
    });
  while (sends.load() < kSenders) std::this_thread::yield();  // the sends are under way
  Received r;
  const bool received = Receive(c, r);
  const int sentBefore = sends.load();
  answered = true;
  for (auto& t : senders) t.join();
  ASSERT_TRUE(received) << GetLastError();
  EXPECT_LT(sentBefore, kSends) << "the receive waited for as long as the sends went on";
  EXPECT_EQ(r.code, MGR_USER_CLOSED);
  EXPECT_EQ(r.session, 4);
  EXPECT_TRUE(GT4CloseClient(c));
}

TEST_F(Gt4Machine, ASendsAnswerBringsWhatIsQueuedForTheClient) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};

  // Frames looped back by the board, each answered by a confirmation and
  // given back: all of it waits in the driver. The next send's answer
  // brings it along, whether one send or several, when the library holds
  // nothing.
  OverlappedReceive r;
  std::vector<BYTE> looped;
  int confirmed = 0, answered = 0, handed = 0;
  // What is held is handed out one per call, at once and in order, the
  // event set as for an answered receive.
  auto handOut = [&] {
    for (DWORD held = GT4HeldPieces(c); held > 0; --held) {
      ResetEvent(r.ov.hEvent);
      ASSERT_TRUE(r.Start(c));
      EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 0), WAIT_OBJECT_0);
      EXPECT_EQ(GT4HeldPieces(c), held - 1);
      if (r.d.Code == STD_DATA_IND) looped.push_back(r.room[0]);
      confirmed += r.d.Code == STD_DATA_CONF;
      answered += r.d.Code == SVR_VAR_IS;
      ++handed;
    }
  };
  for (BYTE i = 1; i <= 2; ++i) ASSERT_TRUE(SendAlone(c, STD_DATA_REQ, 0, {i}));
  ASSERT_TRUE(Unread(c, 4));
  ASSERT_TRUE(Send(c, SVR_GET_VAR, 0, {}, serial));
  EXPECT_GE(GT4HeldPieces(c), 4u) << "what was queued stayed in the driver";
  handOut();
  ASSERT_TRUE(SendAlone(c, STD_DATA_REQ, 0, {3}));
  ASSERT_TRUE(Unread(c, 7 - handed));
  GT4_PRIM_DESC asks[2] = {SerialAsk(0), SerialAsk(0)};
  DWORD sent = 0;
  ASSERT_TRUE(GT4SendPrims(c, asks, 2, sizeof(GT4_PRIM_DESC), &sent));
  EXPECT_GE(GT4HeldPieces(c), static_cast<DWORD>(7 - handed)) << "what was queued stayed in the driver";
  ASSERT_TRUE(Unread(c, 9 - handed)) << "held ones still count as unread";
  handOut();
  EXPECT_EQ(looped, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(confirmed, 3);
  for (Received got; answered < 3 && Receive(c, got);) answered += got.code == SVR_VAR_IS;
  EXPECT_EQ(answered, 3);
  ASSERT_TRUE(Unread(c, 0));

  // A receive that waits in the driver (answered on the link's reader
  // thread) takes the answer first; the send's answer brings nothing.
  ASSERT_FALSE(r.Start(c));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(Send(c, SVR_GET_VAR, 0, {}, serial));
  ASSERT_EQ(WaitForSingleObject(r.ov.hEvent, 60000), WAIT_OBJECT_0);
  DWORD got = 0;
  EXPECT_TRUE(GetOverlappedResult(c->Device, &r.ov, &got, FALSE));
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  EXPECT_EQ(GT4HeldPieces(c), 0u);

  // The board's close of a session stays for the call that fetches it: a
  // send's answer brings what came before it and stops there.
  ASSERT_EQ(OpenUser(c, 4), 0);
  ASSERT_TRUE(SendAlone(c, SVR_GET_VAR, 4, {}, serial));
  ASSERT_TRUE(SendAlone(c, MGR_CLOSE_USER, 4));
  ASSERT_TRUE(Unread(c, 2));  // the ask's answer and the board's close
  ASSERT_TRUE(Send(c, SVR_GET_VAR, 0, {}, serial));
  EXPECT_GE(GT4HeldPieces(c), 1u);
  EXPECT_FALSE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0})) << "the close was read by a send";
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);
  Received closed;
  ASSERT_TRUE(ReceiveCode(c, MGR_USER_CLOSED, closed));
  EXPECT_EQ(closed.session, 4);
  EXPECT_TRUE(Send(c, MGR_OPEN_USER, 4, {0xFF, 0xFF, 0, 0})) << GetLastError();
  EXPECT_TRUE(GT4CloseClient(c));
}

// A device on top of the host-API device: it counts the device requests that
// pass, by control code (and the exchanges that end in a receive), and can
// play a driver that does not know the exchange.
class RequestCounter {
 public:
  RequestCounter() {
    driver_ = orb::kernel::CreateDriverObject("OrbGT4Counter");
    for (PDRIVER_DISPATCH& d : driver_->MajorFunction) d = Pass;
    PDEVICE_OBJECT gt4 = orb::kernel::FindDevice("\\DosDevices\\OrbGT4");
    if (gt4 && NT_SUCCESS(IoCreateDevice(driver_, 0, nullptr, gt4->DeviceType, 0, FALSE, &top_))) {
      lower_ = IoAttachDeviceToDeviceStack(top_, gt4);
      top_->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
    }
  }
  ~RequestCounter() {
    if (lower_) IoDetachDevice(lower_);
    if (top_) IoDeleteDevice(top_);
    orb::kernel::DeleteDriverObject(driver_);
    lower_ = nullptr;
  }
  bool Attached() const { return lower_ != nullptr; }
  // Device controls that passed (all, or of one code).
  int Requests(ULONG code = 0) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (ULONG c : codes_) n += code == 0 || c == code;
    return n;
  }
  // Exchanges that passed and end in a receive.
  int ReceivingExchanges() {
    std::lock_guard<std::mutex> g(lock_);
    return receiving_;
  }
  static inline std::atomic<bool> refuseExchanges{false};
  // Sends (alone or in an exchange) fail as the device fails, reaching nothing.
  static inline std::atomic<bool> failSends{false};

 private:
  static NTSTATUS Pass(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    if (s->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      const ULONG code = s->Parameters.DeviceIoControl.IoControlCode;
      {
        std::lock_guard<std::mutex> g(lock_);
        codes_.push_back(code);
        const auto* in = static_cast<const BYTE*>(s->Parameters.DeviceIoControl.Type3InputBuffer);
        using orb::gt4wire::kExchangeThen;
        if (code == IOCTL_GT4_EXCHANGE && in != nullptr && in[kExchangeThen] == orb::gt4wire::kThenReceive) ++receiving_;
      }
      if (code == IOCTL_GT4_EXCHANGE && refuseExchanges) {
        constexpr NTSTATUS kInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010);
        irp->IoStatus.Status = kInvalidDeviceRequest;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return kInvalidDeviceRequest;
      }
      if ((code == IOCTL_GT4_SEND_PRIM || code == IOCTL_GT4_EXCHANGE) && failSends) {
        constexpr NTSTATUS kIoDeviceError = static_cast<NTSTATUS>(0xC0000185);
        irp->IoStatus.Status = kIoDeviceError;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return kIoDeviceError;
      }
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower_, irp);
  }
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT top_ = nullptr;
  static inline PDEVICE_OBJECT lower_ = nullptr;
  static inline std::mutex lock_;
  static inline std::vector<ULONG> codes_;
  static inline int receiving_ = 0;
};

// Sends made with a receive go before it (in one exchange when the library
// holds nothing): a refusal fails the call at once, with the status of each
// descriptor sent and of the one refused, and takes nothing; all sent, the
// call is the receive's, answered at once, waiting and cancelled as one.
// Where the library holds pieces, or a descriptor must go alone, the sends
// go apart first, with the same results.
TEST_F(Gt4Machine, SendsMadeWithAReceiveGoFirstAndARefusalTakesNothing) {
  RequestCounter counter;
  ASSERT_TRUE(counter.Attached());
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  int before = 0;
  auto exchanges = [&] {  // device requests since the last call
    const int now = counter.Requests();
    return now - std::exchange(before, now);
  };
  constexpr DWORD kUntouched = 0xA5A5A5A5;
  OverlappedReceive r;
  std::vector<DWORD> results;
  auto start = [&](std::vector<GT4_PRIM_DESC> descs) {
    results.assign(descs.size(), kUntouched);
    r.d = GT4_PRIM_DESC{};
    r.d.Session = GT4_NO_SESSION;
    r.d.Length = sizeof r.room;
    r.d.Data = r.room;
    return GT4SendPrimsThenGet(c, descs.data(), static_cast<DWORD>(descs.size()), sizeof(GT4_PRIM_DESC),
                               results.data(), &r.d, &r.ov);
  };
  auto received = [&](BOOL started) {
    DWORD got = 0;
    return started || (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(c->Device, &r.ov, &got, TRUE) &&
                       got == 28);
  };
  using Results = std::vector<DWORD>;
  GT4_PRIM_DESC openOn = SerialAsk(5);
  openOn.Code = MGR_OPEN_USER;  // no data: any adapter; the session opens only if this is sent

  // Nothing queued: the receive takes the answer of the ask sent with it,
  // in one exchange.
  exchanges();
  const int receiving = counter.ReceivingExchanges();
  ASSERT_TRUE(received(start({SerialAsk(0)})));
  EXPECT_EQ(exchanges(), 1);
  EXPECT_EQ(counter.ReceivingExchanges() - receiving, 1);
  EXPECT_EQ(results, Results{GT4_OK});
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  EXPECT_EQ(BE32(std::vector<BYTE>(r.room, r.room + r.d.Length)), kSerialOfCard0);

  // A refusal: what came before it was sent, nothing after it; what is
  // queued stays in the driver.
  AskSerial(c, 0, 1);
  SetLastError(0);
  exchanges();
  EXPECT_FALSE(start({SerialAsk(0), SerialAsk(9), openOn}));
  EXPECT_EQ(GetLastError(), GT4_ERR_SENDS_REFUSED);
  EXPECT_EQ(exchanges(), 1);
  EXPECT_EQ(results, (Results{GT4_OK, GT4_ERR_BAD_MGR_REF, kUntouched}));
  EXPECT_EQ(GT4HeldPieces(c), 0u) << "nothing taken";
  ASSERT_TRUE(Unread(c, 2)) << "the answer queued before and the first ask's";
  EXPECT_FALSE(Send(c, SVR_OPEN_USER, 5)) << "the open after the refusal never went";
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);

  // Both queued: answered at once, the other held by the library.
  exchanges();
  ASSERT_TRUE(start({SerialAsk(0)}));
  EXPECT_EQ(exchanges(), 1);
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  EXPECT_EQ(results, Results{GT4_OK});
  ASSERT_GE(GT4HeldPieces(c), 1u);

  // While the library holds pieces the sends go first, apart: refused, the
  // held piece stays; sent, the receive is handed it at once.
  const DWORD held = GT4HeldPieces(c);
  const int together = counter.ReceivingExchanges();
  EXPECT_FALSE(start({SerialAsk(9)}));
  EXPECT_EQ(GetLastError(), GT4_ERR_SENDS_REFUSED);
  EXPECT_EQ(results, Results{GT4_ERR_BAD_MGR_REF});
  EXPECT_EQ(GT4HeldPieces(c), held);
  ASSERT_TRUE(start({SerialAsk(0)}));
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  EXPECT_EQ(results, Results{GT4_OK});
  EXPECT_EQ(GT4HeldPieces(c), held - 1);
  EXPECT_EQ(counter.ReceivingExchanges(), together) << "the sends went apart";
  // A descriptor a batch cannot carry (a pointer without a length) goes
  // alone, refused as GT4SendPrim refuses it.
  BYTE room[4];
  GT4_PRIM_DESC pointerWithoutLength = SerialAsk(0);
  pointerWithoutLength.Data = room;
  EXPECT_FALSE(start({pointerWithoutLength}));
  EXPECT_EQ(GetLastError(), GT4_ERR_SENDS_REFUSED);
  EXPECT_EQ(results, Results{GT4_ERR_REQUEST});
  EXPECT_EQ(counter.ReceivingExchanges(), together);
  // Five asks went: three answers were received, two are left.
  for (int i = 0; i < 2; ++i) {
    Received got;
    ASSERT_TRUE(Receive(c, got));
    EXPECT_EQ(got.code, SVR_VAR_IS);
  }
  ASSERT_TRUE(Unread(c, 0));

  // Nothing to send and nothing queued: the receive waits, and is cancelled.
  ASSERT_FALSE(start({}));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIo(c->Device));
  DWORD got = 0;
  EXPECT_FALSE(GetOverlappedResult(c->Device, &r.ov, &got, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  // Sends that bring nothing back: the receive waits, so they all went, and
  // the results say so also when the wait is cancelled.
  GT4_PRIM_DESC ack{};
  ack.Code = SVR_DATA_ACK;
  ASSERT_FALSE(start({ack, ack}));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIo(c->Device));
  EXPECT_FALSE(GetOverlappedResult(c->Device, &r.ov, &got, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(results, (Results{GT4_OK, GT4_OK}));
  // The next one is answered.
  ASSERT_TRUE(received(start({SerialAsk(0)})));
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  EXPECT_EQ(results, Results{GT4_OK});

  // Sends that fail as a whole, in an exchange or alone: the failure itself,
  // not a refusal, and the results as they were.
  RequestCounter::failSends = true;
  constexpr DWORD kIoDeviceError = 1117;  // ERROR_IO_DEVICE
  const struct {
    const char* what;
    GT4_PRIM_DESC desc;
  } failed[] = {{"in an exchange", SerialAsk(0)}, {"alone", pointerWithoutLength}};
  for (const auto& row : failed) {
    SCOPED_TRACE(row.what);
    SetLastError(0);
    EXPECT_FALSE(start({row.desc}));
    EXPECT_EQ(GetLastError(), kIoDeviceError);
    EXPECT_EQ(results, Results{kUntouched});
  }
  RequestCounter::failSends = false;

  // A driver that does not know the exchange: the sends, then the receive,
  // and the library asks no more; what it sends and receives goes apart.
  RequestCounter::refuseExchanges = true;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const int asked = counter.Requests(IOCTL_GT4_EXCHANGE);
    ASSERT_TRUE(received(start({SerialAsk(0)})));
    EXPECT_EQ(r.d.Code, SVR_VAR_IS);
    EXPECT_EQ(results, Results{GT4_OK});
    EXPECT_EQ(counter.Requests(IOCTL_GT4_EXCHANGE) - asked, i == 0 ? 1 : 0);
  }
  GT4_PRIM_DESC twoAsks[2] = {SerialAsk(0), SerialAsk(0)};
  DWORD sentApart = 0;
  const int asked = counter.Requests(IOCTL_GT4_EXCHANGE);
  EXPECT_TRUE(GT4SendPrims(c, twoAsks, 2, sizeof(GT4_PRIM_DESC), &sentApart));
  EXPECT_EQ(sentApart, 2u);
  EXPECT_EQ(counter.Requests(IOCTL_GT4_EXCHANGE), asked);
  for (int i = 0; i < 2; ++i) {
    Received got;
    ASSERT_TRUE(Receive(c, got));
    EXPECT_EQ(got.code, SVR_VAR_IS);
  }
  EXPECT_EQ(counter.Requests(IOCTL_GT4_EXCHANGE), asked);
  RequestCounter::refuseExchanges = false;

  // Refused as a whole, nothing sent: a bad client, no results, a bad record.
  GT4_PRIM_DESC ask = SerialAsk(0);
  DWORD status = kUntouched;
  EXPECT_FALSE(GT4SendPrimsThenGet(nullptr, &ask, 1, sizeof ask, &status, &r.d, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_CLIENT);
  EXPECT_FALSE(GT4SendPrimsThenGet(c, &ask, 1, sizeof ask, nullptr, &r.d, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
  EXPECT_FALSE(GT4SendPrimsThenGet(c, &ask, 1, 27, &status, &r.d, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
  EXPECT_FALSE(GT4SendPrimsThenGet(c, &ask, 1, sizeof ask, &status, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
  EXPECT_EQ(status, kUntouched);
  EXPECT_TRUE(GT4CloseClient(c));
}

// Where a library does not have its own calls, the numbered ones do their
// work: the sends made with a receive go first, in order, and the receive
// takes the answer; a refusal fails the call with each descriptor's status
// and receives nothing; a failure as a whole leaves the results as they
// were; and no piece is said to be held, whatever the library holds.
TEST_F(Gt4Machine, TheNumberedCallsDoTheWorkOfTheLibrarysOwnWhereItHasNone) {
  const orb::gt4api::Extension standIn = orb::gt4api::Extension::In(nullptr);
  ASSERT_FALSE(standIn.Complete());
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  constexpr DWORD kUntouched = 0xA5A5A5A5;
  using Results = std::vector<DWORD>;
  OverlappedReceive r;
  Results results;
  auto start = [&](GT4_HANDLE client, std::vector<GT4_PRIM_DESC> descs) {
    results.assign(descs.size(), kUntouched);
    r.d = GT4_PRIM_DESC{};
    r.d.Session = GT4_NO_SESSION;
    r.d.Length = sizeof r.room;
    r.d.Data = r.room;
    return standIn.SendPrimsThenGet(client, descs.data(), static_cast<DWORD>(descs.size()), sizeof(GT4_PRIM_DESC),
                                    results.data(), &r.d, &r.ov);
  };
  DWORD got = 0;
  const BOOL started = start(c, {SerialAsk(0), SerialAsk(0)});
  ASSERT_TRUE(started || (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(c->Device, &r.ov, &got, TRUE)));
  EXPECT_EQ(r.d.Code, SVR_VAR_IS);
  EXPECT_EQ(results, (Results{GT4_OK, GT4_OK}));
  ASSERT_TRUE(Unread(c, 1)) << "the second ask's answer";

  GT4_PRIM_DESC openOn = SerialAsk(5);
  openOn.Code = MGR_OPEN_USER;  // no data: any adapter; the session opens only if this is sent
  SetLastError(0);
  EXPECT_FALSE(start(c, {SerialAsk(0), SerialAsk(9), openOn}));
  EXPECT_EQ(GetLastError(), GT4_ERR_SENDS_REFUSED);
  EXPECT_EQ(results, (Results{GT4_OK, GT4_ERR_BAD_MGR_REF, kUntouched}));
  ASSERT_TRUE(Unread(c, 2)) << "nothing received";
  EXPECT_FALSE(Send(c, SVR_OPEN_USER, 5)) << "the open after the refusal never went";
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_MGR_REF);

  EXPECT_FALSE(start(nullptr, {SerialAsk(0)}));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_CLIENT);
  EXPECT_EQ(results, Results{kUntouched});

  // The library receives both answers in one exchange and holds the second.
  ASSERT_TRUE(r.Start(c));
  ASSERT_EQ(GT4HeldPieces(c), 1u);
  EXPECT_EQ(standIn.HeldPieces(c), 0u);
  GT4_PRIM_DESC d{};
  d.Session = GT4_NO_SESSION;
  d.Length = sizeof r.room;
  d.Data = r.room;
  SetLastError(0);
  EXPECT_FALSE(standIn.GetHeldPrim(c, &d, sizeof d));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  ASSERT_TRUE(GT4GetPrim(c, &d, sizeof d, nullptr)) << "handed out by the numbered call";
  EXPECT_EQ(d.Code, SVR_VAR_IS);
  EXPECT_TRUE(GT4CloseClient(c));
}

// A client that keeps sending without reading: a send's answer brings what
// is queued only while the library holds nothing, so the library holds at
// most one batch and the rest stays unread in the driver (a frame is
// acknowledged to the board only once it is taken from there), until the
// application reads.
TEST_F(Gt4Machine, ASenderThatDoesNotReadHoldsAtMostOneBatch) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  ASSERT_TRUE(Unread(c, 0));
  constexpr BYTE kSends = 6;
  DWORD batch = 0;
  for (BYTE i = 1; i <= kSends; ++i) {
    ASSERT_TRUE(Send(c, STD_DATA_REQ, 0, {i}));
    // Its confirmation and the frame looped back, in the driver or held.
    ASSERT_TRUE(Unread(c, 2 * i));
    const DWORD held = GT4HeldPieces(c);
    if (batch == 0) {
      batch = held;
    } else {
      EXPECT_EQ(held, batch) << "send " << int{i} << " took more while pieces were held";
    }
  }
  ASSERT_GT(batch, 0u) << "no send brought what was queued";
  EXPECT_LT(batch, 2u * kSends) << "the driver keeps the rest";

  // All of it, in order, once the application reads.
  std::vector<BYTE> looped;
  int confirmed = 0;
  for (Received r; looped.size() < kSends && Receive(c, r);) {
    if (r.code == STD_DATA_IND && r.data.size() == 1) looped.push_back(r.data[0]);
    confirmed += r.code == STD_DATA_CONF;
  }
  EXPECT_EQ(looped, (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(GT4HeldPieces(c), 0u);
  ASSERT_TRUE(Unread(c, kSends - confirmed));
  EXPECT_TRUE(GT4CloseClient(c));
}

TEST_F(Gt4Machine, ReadersOnSeveralThreadsShareTheBatchesWithoutLoss) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenUser(c, 0), 0);
  // Each thread reads its share of the answers; a call refused because
  // another thread's receive waits in the driver is made again.
  constexpr int kThreads = 3, kEach = 20;
  std::atomic<int> read{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t)
    readers.emplace_back([&] {
      for (int got = 0; got < kEach;) {
        GT4_PRIM_DESC d{};
        BYTE room[16];
        d.Session = GT4_NO_SESSION;
        d.Length = sizeof room;
        d.Data = room;
        if (!GT4GetPrim(c, &d, sizeof d, nullptr)) {
          if (GetLastError() == GT4_ERR_MISSING_PRIM) {
            std::this_thread::yield();  // let the receive that waits, and the senders, run
            continue;
          }
          ++wrong;
          return;
        }
        if (d.Code != SVR_VAR_IS || BE32(std::vector<BYTE>(room, room + d.Length)) != kSerialOfCard0) ++wrong;
        ++got;
        ++read;
      }
    });
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < kThreads * kEach; ++i) EXPECT_TRUE(Send(c, SVR_GET_VAR, 0, {}, serial));
  for (auto& t : readers) t.join();
  EXPECT_EQ(read.load(), kThreads * kEach);
  EXPECT_EQ(wrong.load(), 0);
  GT4_STATUS_REC st{};
  ASSERT_TRUE(GT4GetStatus(c, &st, sizeof st));
  EXPECT_EQ(st.ClientUnread, 0);
  EXPECT_TRUE(GT4CloseClient(c));
}

TEST_F(Gt4Machine, ThreadsOfOneProcessShareAClient) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(c, nullptr);
  constexpr int kThreads = 4;
  for (WORD s = 0; s < kThreads; ++s) ASSERT_EQ(OpenUser(c, s), 0);
  // Every thread sends on its own session; the answers are read by one.
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (WORD s = 0; s < kThreads; ++s)
    senders.emplace_back([&, s] {
      const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
      for (int i = 0; i < 10; ++i)
        if (!Send(c, SVR_GET_VAR, s, {}, serial)) ++failures;
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(failures.load(), 0);
  int perSession[kThreads] = {};
  Received r;
  for (int i = 0; i < kThreads * 10; ++i) {
    ASSERT_TRUE(Receive(c, r));
    ASSERT_EQ(r.code, SVR_VAR_IS);
    ASSERT_LT(r.session, kThreads);
    EXPECT_EQ(BE32(r.data), kSerialOfCard0);
    ++perSession[r.session];
  }
  for (int n : perSession) EXPECT_EQ(n, 10);
  EXPECT_TRUE(GT4CloseClient(c));
}

// A manager client with a stack of card 0 open and linked to listen, and
// the slot of card 0's board; false (and c left null) when a step failed.
bool ListenOnCard0(GT4_HANDLE& c, ULONG& slot) {
  c = nullptr;
  slot = orb::board::kSlots;
  if (!trunktest::AddListeningStack(0)) return false;
  c = trunktest::OpenManager(0);
  if (!c) return false;
  if (!trunktest::Send(c, 1, MGR_OPEN_STACK, trunktest::Text("SISDN_TRNK_0000")) ||
      !trunktest::Await(c, MGR_STACK_OPENED) || !trunktest::Send(c, 1, MGR_LINK_STACK, {0, 1}) ||
      !trunktest::Await(c, MGR_STACK_LINKED))
    return false;
  for (const auto& b : orb::host::Boards())
    if (b.card == 0) slot = b.slot;
  return slot < orb::board::kSlots;
}

// A call the network offers to a stack listening on a board whose processor
// sleeps is in the board's ring once the network has placed it: the board
// takes the network's primitive on the network's own thread rather than
// waking its processor's thread for it.
TEST_F(Gt4Machine, TheNetworksOfferIsInTheRingOfAnIdleBoardOnceTheCallIsPlaced) {
  GT4_HANDLE c = nullptr;
  ULONG slot = 0;
  ASSERT_TRUE(ListenOnCard0(c, slot));
  for (int call = 0; call < 3; ++call) {
    orb::board::Quiesce(slot);
    const ULONG sent = orb::board::CountersOf(slot).sent;
    std::string error;
    const ULONG id = orb::board::net::PlaceCall(0, 0, "5551234", "200", {0x04, 0x02, 0x88, 0x90}, &error);
    ASSERT_NE(id, 0u) << error;
    EXPECT_GT(orb::board::CountersOf(slot).sent, sent) << "call " << call;
    ASSERT_TRUE(trunktest::Await(c, MGR_SUBMIT_IDENT)) << "call " << call;
    ASSERT_TRUE(orb::board::net::ClearCall(id, 16, &error)) << error;
    ASSERT_TRUE(trunktest::Await(c, MGR_IDENT_CANCELED)) << "call " << call;  // the stack listens on
  }
  trunktest::CloseManager(c);
}

// The network's primitive for a board whose processor sleeps raises the
// board's interrupt on the network's own thread, which takes it itself (the
// network's thread holds nothing of the host) rather than waking the
// interrupt's thread for it.
TEST_F(Gt4Machine, TheNetworksThreadTakesTheInterruptItsOfferRaises) {
  GT4_HANDLE c = nullptr;
  ULONG slot = 0;
  ASSERT_TRUE(ListenOnCard0(c, slot));
  const ULONG vector = orb::board::ResourcesOf(slot).vector;
  orb::board::Quiesce(slot);
  ASSERT_TRUE(Eventually([&] { return orb::kernel::CountsOfVector(vector).idle; }));
  const ULONG taken = orb::kernel::CountsOfVector(vector).taken;
  std::string error;
  const ULONG id = orb::board::net::PlaceCall(0, 0, "5551234", "200", {0x04, 0x02, 0x88, 0x90}, &error);
  ASSERT_NE(id, 0u) << error;
  EXPECT_GT(orb::kernel::CountsOfVector(vector).taken, taken);
  ASSERT_TRUE(trunktest::Await(c, MGR_SUBMIT_IDENT));
  ASSERT_TRUE(orb::board::net::ClearCall(id, 16, &error)) << error;
  ASSERT_TRUE(trunktest::Await(c, MGR_IDENT_CANCELED));
  trunktest::CloseManager(c);
}

}  // namespace
