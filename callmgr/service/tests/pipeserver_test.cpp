#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "cvntrunk/pipeserver.h"
#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"

namespace {

using Bytes = std::vector<BYTE>;
using namespace cvntrunk;

struct Calls : ::testing::Test {
  void SetUp() override {
    Trace() = TraceSettings{};
    ASSERT_TRUE(bInitRecords());
  }
  // Takes record i off the free list into the active queue in a state.
  CallRecord& Busy(int i, BYTE state, BYTE direction) {
    CallRecord& r = Tables().calls[i];
    Tables().freeList->Remove(&r);
    Tables().active->Append(&r);
    r.state = state;
    r.direction = direction;
    return r;
  }
  Bytes Respond(const Bytes& request, BOOL* lastOut = nullptr) {
    BYTE b[256] = {};
    std::memcpy(b, request.data(), request.size());
    DWORD n = 0;
    BOOL last = FALSE;
    if (!bRespond(b, static_cast<DWORD>(request.size()), &n, &last)) return {};
    if (lastOut) *lastOut = last;
    Bytes answer(b, b + n);
    continuation.assign(b, b + 256);
    return answer;
  }
  Bytes Next(BOOL* last) {
    DWORD n = 0;
    if (!bRespond(continuation.data(), 0, &n, last)) return {};
    return Bytes(continuation.begin(), continuation.begin() + n);
  }
  Bytes continuation;
};

TEST_F(Calls, FreeListAndActiveQueue) {
  EXPECT_EQ(Tables().freeList->Count(), kCalls);
  CallRecord* first = Tables().freeList->gpGetQueue();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->index, 0);
  for (int i = 1; i < kCalls; ++i) ASSERT_NE(Tables().freeList->gpGetQueue(), nullptr);
  EXPECT_EQ(Tables().freeList->gpGetQueue(), nullptr) << "empty";

  // Freeing: an incoming call's modem id is released, an outgoing one's is not.
  ResCardEntry& res = Tables().res[1];
  res.calls = 2;
  res.callIdMap[3] = 1;
  res.callIdMap[4] = 1;
  CallRecord& in = Tables().calls[10];
  in.direction = 'I';
  in.resourceIndex = 1;
  in.modemCallId = 0x83;
  in.state = CONNECTED;
  std::strcpy(in.remoteNumber, "123");
  CallRecord& out = Tables().calls[11];
  out.direction = 'O';
  out.resourceIndex = 1;
  out.modemCallId = 0x84;
  vFreeCall(&in);
  vFreeCall(&out);
  EXPECT_EQ(res.callIdMap[3], 0);
  EXPECT_EQ(res.callIdMap[4], 1);
  EXPECT_EQ(res.calls, 0);
  EXPECT_EQ(in.state, IDLE);
  EXPECT_EQ(in.sessionRef, 10);
  EXPECT_EQ(in.resourceIndex, kNone);
  EXPECT_STREQ(in.remoteNumber, "");
  EXPECT_EQ(Tables().freeList->Count(), 2);
  for (int i = 0; i < kCards; ++i) EXPECT_STREQ(Tables().net[i].listeningStack, kDefaultListeningStack);
}

TEST_F(Calls, AnswersToTheMonitorsRequests) {
  for (int i : {0, 1}) Busy(i, CONNECTED, 'I');
  Busy(2, CONNECTED, 'O');
  for (int i = 3; i < 11; ++i) Busy(i, LINE_CONNECTING_BEGIN, 'I');
  BOOL last = FALSE;
  EXPECT_EQ(Respond({0x01, 0x01}, &last), (Bytes{0x05, 0x11, 0x78, 0x02, 0x01, 0x08}));
  EXPECT_TRUE(last);

  // One call's status, whatever its state: an idle record.
  Bytes idle = Respond({0x02, 0x02, 0x05 + 100});
  ASSERT_EQ(idle.size(), kStatusSize);
  Bytes expected(kStatusSize, 0);
  expected[0] = 59;
  expected[1] = 0x12;
  expected[2] = 105;
  expected[4] = expected[5] = expected[7] = expected[9] = expected[10] = 0xFF;
  EXPECT_EQ(idle, expected);

  // A connected call with its modem, MVIP pair and B channel.
  Records& t = Tables();
  t.res[1].adapter = 2;
  t.net[0].adapter = 0;
  CallRecord& c = t.calls[1];
  c.resourceIndex = 1;
  c.resourceStream = 6;
  c.resourceSlot = 3;
  c.mvipStream = 2;
  c.mvipSlot = 9;
  c.networkIndex = 0;
  c.localStream = 0;
  c.localSlot = 4;
  std::strcpy(c.localNumber, "100");
  std::memcpy(c.remoteNumber, "12345678901234567890", 20);  // 20 digits: no terminator in the answer
  c.changeTime = 0x01020304;
  Bytes one = Respond({0x02, 0x02, 0x01});
  ASSERT_EQ(one.size(), kStatusSize);
  EXPECT_EQ(Bytes(one.begin(), one.begin() + 13), (Bytes{59, 0x12, 1, 4, 2, 6, 3, 2, 9, 0, 0, 4, 'I'}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&one[13])), "100");
  EXPECT_EQ(Bytes(one.begin() + 33, one.begin() + 53), Bytes(c.remoteNumber, c.remoteNumber + 20));
  EXPECT_EQ(Bytes(one.begin() + 53, one.end()), (Bytes{0, 0, 0, 4, 3, 2, 1}));

  // Requests without an answer.
  EXPECT_TRUE(Respond({0x02, 0x02, 0x78}).empty());
  EXPECT_TRUE(Respond({0x01, 0x04}).empty()) << "the continuation is the server's own";
  EXPECT_TRUE(Respond({0x02, 0x01, 0x00}).empty()) << "wrong length for the summary";
  EXPECT_TRUE(Respond({0x01, 0x09}).empty());
}

TEST_F(Calls, EveryBusyCallInAChain) {
  BOOL last = TRUE;
  EXPECT_EQ(Respond({0x01, 0x03}, &last), (Bytes{0x05, 0x11, 0x78, 0x00, 0x00, 0x00})) << "no busy call";
  EXPECT_TRUE(last);
  Busy(3, CONNECTED, 'I');
  Busy(9, LINE_CONNECTING_BEGIN, 'I');
  Bytes first = Respond({0x01, 0x03}, &last);
  ASSERT_EQ(first.size(), kStatusSize);
  EXPECT_EQ(first[1], 0x92);
  EXPECT_EQ(first[2], 3);
  EXPECT_FALSE(last);
  Bytes second = Next(&last);
  ASSERT_EQ(second.size(), kStatusSize);
  EXPECT_EQ(second[1], 0x12);
  EXPECT_EQ(second[2], 9);
  EXPECT_TRUE(last);
  // A call freed while the chain runs: the continuation ends with the zero summary.
  Respond({0x01, 0x03}, &last);
  Tables().calls[9].state = IDLE;
  EXPECT_EQ(Next(&last), (Bytes{0x05, 0x11, 0x78, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(last);
}

// The server over the machine's pipe, with a client as the modem monitor is.
struct PipeServing : Calls {
  orb::test::TempMachineRoot root;

  static HANDLE Open() {
    for (int i = 0; i < 2000; ++i) {
      HANDLE h = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) return h;
      HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // the server may not be up yet
      WaitForSingleObject(e, 5);
      CloseHandle(e);
    }
    return INVALID_HANDLE_VALUE;
  }
  static bool Send(HANDLE h, const Bytes& m) {
    DWORD n = 0;
    return WriteFile(h, m.data(), static_cast<DWORD>(m.size()), &n, nullptr) && n == m.size();
  }
  // Reads one answer: its length byte and body.
  static Bytes Receive(HANDLE h) {
    BYTE len = 0;
    DWORD n = 0;
    if (!ReadFile(h, &len, 1, &n, nullptr) || n != 1) return {};
    Bytes m(len + 1u);
    m[0] = len;
    DWORD got = 0;
    while (got < len) {
      if (!ReadFile(h, m.data() + 1 + got, len - got, &n, nullptr)) return {};
      got += n;
    }
    return m;
  }
};

TEST_F(PipeServing, RequestsAnswersAndTheNextClient) {
  Busy(3, CONNECTED, 'I');
  Busy(9, CONNECTED, 'O');
  PipeServer server;
  ASSERT_TRUE(server.Start());
  HANDLE c = Open();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Send(c, {0x01, 0x01}));
  EXPECT_EQ(Receive(c), (Bytes{0x05, 0x11, 0x78, 0x01, 0x01, 0x00}));
  // No answer to a bad request; the next one is read.
  ASSERT_TRUE(Send(c, {0x02, 0x02, 0x78}));
  ASSERT_TRUE(Send(c, {0x01, 0x03}));
  Bytes a = Receive(c), b = Receive(c);
  ASSERT_EQ(a.size(), kStatusSize);
  ASSERT_EQ(b.size(), kStatusSize);
  EXPECT_EQ(a[1], 0x92);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(b[2], 9);
  CloseHandle(c);
  // The server drops the client gone and takes the next.
  c = Open();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Send(c, {0x02, 0x02, 0x09}));
  Bytes s = Receive(c);
  ASSERT_EQ(s.size(), kStatusSize);
  EXPECT_EQ(s[12], 'O');
  CloseHandle(c);
  server.Stop();
  EXPECT_FALSE(server.Active());
}

// The machine's clock, virtual while it lasts: the tests move it.
struct VirtualClock {
  VirtualClock() { orb::clk::UseVirtual(1'700'000'000'000ull); }
  ~VirtualClock() { orb::clk::UseReal(); }
};

HANDLE Connect() {
  return CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The next client (the modem monitor) gets the pipe and the summary given.
void ExpectTheNextClientServed(const Bytes& summary) {
  HANDLE monitor = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(orb::test::Eventually([&] { return (monitor = Connect()) != INVALID_HANDLE_VALUE; }));
  if (monitor == INVALID_HANDLE_VALUE) return;
  EXPECT_TRUE(PipeServing::Send(monitor, {0x01, 0x01}));
  EXPECT_EQ(PipeServing::Receive(monitor), summary);
  CloseHandle(monitor);
}

// The pipe has one instance: a client that begins a request and does not
// send it whole (here a length byte without its body) is dropped once the
// time-out has passed, so that the next client, the modem monitor, is
// served.
TEST_F(PipeServing, AClientThatSendsNoWholeRequestIsDroppedAfterTheTimeOut) {
  Busy(3, CONNECTED, 'I');
  VirtualClock clock;
  PipeServer server;
  ASSERT_TRUE(server.Start());
  HANDLE silent = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(orb::test::Eventually([&] { return (silent = Connect()) != INVALID_HANDLE_VALUE; }));
  ASSERT_TRUE(Send(silent, {0x02}));
  ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1)) << "the server waits for the request without a time-out";
  EXPECT_EQ(Connect(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  orb::clk::Advance(kPipeTimeoutMs);
  ExpectTheNextClientServed({0x05, 0x11, 0x78, 0x01, 0x00, 0x00});
  BYTE b = 0;
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(silent, &b, 1, &n, nullptr)) << "the silent client was not dropped";
  CloseHandle(silent);
  server.Stop();
}

// What the server did on its pipe as the test's pipe calls saw it, in
// order: each write, and each wait with its time-out.
struct PipeLog {
  enum Kind { kWrite, kWait };
  struct Event {
    Kind kind;
    DWORD timeout;
  };
  std::mutex lock;
  std::vector<Event> events;

  void Add(Kind kind, DWORD timeout = 0) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back({kind, timeout});
  }
  // The time-outs of the waits begun after the n-th write (counted from 1).
  std::vector<DWORD> WaitsAfterWrite(std::size_t n) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<DWORD> waits;
    std::size_t writes = 0;
    for (const Event& e : events) {
      if (e.kind == kWrite) {
        ++writes;
      } else if (writes >= n) {
        waits.push_back(e.timeout);
      }
    }
    return waits;
  }
};
PipeLog* g_log = nullptr;

BOOL LoggedWrite(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov) {
  g_log->Add(PipeLog::kWrite);
  return WriteFile(h, buffer, count, written, ov);
}
DWORD LoggedWait(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout) {
  g_log->Add(PipeLog::kWait, timeout);
  return WaitForMultipleObjects(count, handles, all, timeout);
}

// On the virtual clock, a server whose writes and waits are logged, and a
// client connected to it.
struct LoggedServing : PipeServing {
  VirtualClock clock;
  PipeLog log;
  std::unique_ptr<PipeServer> server;
  HANDLE client = INVALID_HANDLE_VALUE;

  void StartAndConnect() {
    g_log = &log;
    PipeOps ops;
    ops.write = &LoggedWrite;
    ops.wait = &LoggedWait;
    server = std::make_unique<PipeServer>(ops);
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(orb::test::Eventually([&] { return (client = Connect()) != INVALID_HANDLE_VALUE; }));
  }
  void TearDown() override {
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    if (server) server->Stop();
    g_log = nullptr;
  }
};

// The modem monitor keeps its pipe open and asks every PollingPeriod seconds
// (up to an hour): a client idle between requests keeps the pipe however
// long it waits, and its next request is answered. Here it asks once a
// minute, twice the time-out.
TEST_F(LoggedServing, AClientIdleBetweenRequestsKeepsThePipe) {
  Busy(3, CONNECTED, 'I');
  StartAndConnect();
  for (std::size_t poll = 1; poll <= 3; ++poll) {
    SCOPED_TRACE("poll " + std::to_string(poll));
    ASSERT_TRUE(Send(client, {0x01, 0x01}));
    ASSERT_EQ(Receive(client), (Bytes{0x05, 0x11, 0x78, 0x01, 0x00, 0x00}));
    // The answer written, the server waits for the next request.
    std::vector<DWORD> waits;
    ASSERT_TRUE(orb::test::Eventually([&] { return !(waits = log.WaitsAfterWrite(poll)).empty(); }));
    EXPECT_EQ(waits[0], INFINITE) << "the server waits for the next request with a time-out";
    orb::clk::Advance(2 * kPipeTimeoutMs);
  }
  EXPECT_EQ(Connect(), INVALID_HANDLE_VALUE) << "the pipe is still the monitor's";
}

// A client that asks and never reads its answers: once the pipe holds as
// much as it takes, the server's write waits for the client; the client is
// dropped once the time-out has passed, and the next client is served.
TEST_F(LoggedServing, AClientThatTakesNoAnswerIsDroppedAfterTheTimeOut) {
  for (int i = 0; i < kCalls; ++i) Busy(i, CONNECTED, 'I');
  StartAndConnect();
  // Every busy call's status, asked for again and again in one write: far
  // more answers than the pipe holds. The server reads the requests without
  // waiting; the first wait after its first write is for the client to read.
  Bytes requests;
  for (int i = 0; i < 100; ++i) requests.insert(requests.end(), {0x01, 0x03});
  ASSERT_TRUE(Send(client, requests));
  std::vector<DWORD> waits;
  ASSERT_TRUE(orb::test::Eventually([&] { return !(waits = log.WaitsAfterWrite(1)).empty(); }));
  ASSERT_NE(waits[0], INFINITE) << "the server waits for its answer to be read without a time-out";
  ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1));
  EXPECT_EQ(Connect(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  orb::clk::Advance(kPipeTimeoutMs);
  ExpectTheNextClientServed({0x05, 0x11, 0x78, kCalls, 0x00, 0x00});
  EXPECT_FALSE(Send(client, {0x01, 0x01})) << "the client that took no answer was not dropped";
}

// A pipe whose writes complete short, later: the server writes the rest
// instead of dropping its client.
BOOL ShortWrite(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov) {
  DWORD n = 0;
  if (!WriteFile(h, buffer, count < 7 ? count : 7, &n, nullptr)) return FALSE;
  if (written) *written = 0;
  ov->InternalHigh = n;
  ov->Internal = 0;
  SetEvent(ov->hEvent);
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

TEST_F(PipeServing, AShortWriteIsFinished) {
  Busy(3, CONNECTED, 'I');
  PipeOps ops;
  ops.write = &ShortWrite;
  PipeServer server(ops);
  ASSERT_TRUE(server.Start());
  HANDLE c = Open();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Send(c, {0x02, 0x02, 0x03}));
  Bytes s = Receive(c);
  ASSERT_EQ(s.size(), kStatusSize);
  EXPECT_EQ(s[2], 3);
  EXPECT_EQ(s[3], CONNECTED);
  CloseHandle(c);
  server.Stop();
}

}  // namespace
