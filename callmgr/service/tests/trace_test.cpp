#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cvntrunk/config.h"
#include "cvntrunk/frame.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/win32.h"

namespace {

using cvntrunk::bTrace;
using cvntrunk::Trace;

std::string ReadText(const char* name) {
  HANDLE f = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<none>";
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
  CloseHandle(f);
  return text;
}

std::vector<std::string>* g_debugger = nullptr;

struct TraceTest : ::testing::Test {
  orb::test::TempMachineRoot root;
  std::vector<std::string> debugger;

  void SetUp() override {
    ASSERT_TRUE(cvntrunklog::RegisterMessages());
    ASSERT_EQ(orb::eventlog::RegisterSource("cvntrunk", "Application", "CVNTRUNKLOG.DLL"), ERROR_SUCCESS);
    g_debugger = &debugger;
    orb::win32::SetDebugOutputSink([](const std::string& t) { g_debugger->push_back(t); });
    Trace() = cvntrunk::TraceSettings{};
  }
  void TearDown() override {
    cvntrunk::vCloseTraceFile();
    orb::win32::SetDebugOutputSink(nullptr);
    Trace() = cvntrunk::TraceSettings{};
  }
};

std::vector<orb::eventlog::Entry> Entries() { return orb::eventlog::ReadAll(); }

// Drops the "TRNK hh:mm:ss(mmm):" stamp of every line.
std::string WithoutStamps(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size() - 1;
    std::string line = text.substr(pos, end - pos + 1);
    if (line.rfind("TRNK ", 0) == 0 && line.size() >= 19 && line[18] == ':') line = line.substr(19);
    out += line;
    pos = end + 1;
  }
  return out;
}

TEST_F(TraceTest, RoutingByTraceFlagFileAndLogLevel) {
  Trace().maxSize = 1000000;
  Trace().fileName = "C:\\cvntrunk.dbg";
  Trace().logLevel = 1;
  bTrace(0, "[t] plain\n");
  bTrace(1, "[t] notable\n");
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] error %d\n", 7);
  bTrace(cvntrunklog::MSG_NORMAL_EXECUTION, "Service started\n");
  EXPECT_TRUE(debugger.empty()) << "trace off: nothing to the debugger";
  EXPECT_EQ(WithoutStamps(ReadText("C:\\cvntrunk.dbg")), "[t] error 7\r\nService started\r\n");
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u) << "LogLevel 1: normal execution only";
  EXPECT_EQ(entries[0].eventId, cvntrunklog::MSG_NORMAL_EXECUTION);
  EXPECT_EQ(entries[0].type, EVENTLOG_SUCCESS);
  ASSERT_EQ(entries[0].strings.size(), 1u);
  EXPECT_EQ(entries[0].strings[0].substr(19), "Service started") << "the final newline is removed";
  EXPECT_EQ(entries[0].strings[0].substr(0, 5), "TRNK ");

  // Trace on: every line to the debugger; LogLevel 2: every event id, as errors but one.
  Trace().on = true;
  Trace().logLevel = 2;
  bTrace(0, "[t] now traced\n");
  bTrace(cvntrunklog::MSG_INIT_ERROR, "[t] init\n");
  ASSERT_EQ(debugger.size(), 2u);
  EXPECT_EQ(WithoutStamps(debugger[0]), "[t] now traced\n");
  entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].eventId, cvntrunklog::MSG_INIT_ERROR);
  EXPECT_EQ(entries[1].type, EVENTLOG_ERROR_TYPE);

  // LogLevel 0: nothing to the event log; no file without DebugMaxSize.
  Trace().logLevel = 0;
  Trace().maxSize = 0;
  cvntrunk::vCloseTraceFile();
  bTrace(cvntrunklog::MSG_NORMAL_EXECUTION, "Service normally stopped\n");
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_EQ(WithoutStamps(ReadText("C:\\cvntrunk.dbg")), "[t] error 7\r\nService started\r\n[t] now traced\r\n[t] init\r\n");
}

// Every line begins "TRNK hh:mm:ss(mmm):", the local time of day in fixed
// widths; on the virtual clock the test reads the same time the line took.
TEST_F(TraceTest, TheStampIsTheLocalTimeInFixedWidths) {
  Trace().on = true;
  orb::clk::UseVirtual(1000);
  // Steps that move each field through its short and long values.
  const std::uint64_t steps[] = {0, 1, 8, 90, 900, 9 * 1000, 50 * 1000, 7 * 60 * 1000, 3 * 3600 * 1000, 13 * 3600 * 1000};
  for (std::uint64_t step : steps) {
    orb::clk::Advance(step);
    SYSTEMTIME t;
    GetLocalTime(&t);
    char expected[64];
    std::snprintf(expected, sizeof expected, "TRNK %02u:%02u:%02u(%03u):[t] line\n", unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond}, unsigned{t.wMilliseconds});
    debugger.clear();
    bTrace(0, "[t] line\n");
    ASSERT_EQ(debugger.size(), 1u);
    EXPECT_EQ(debugger[0], expected) << "after a step of " << step << " ms";
  }
  orb::clk::UseReal();
}

// bTraced tells the callers that build costly arguments whether bTrace
// would produce the line at all: with the trace off, lines of ids 0 and 1
// go nowhere (not to the debugger, the file or the log); every other id is
// produced, on or off.
TEST_F(TraceTest, TracedSaysWhichLinesAreProduced) {
  Trace().maxSize = 1000000;
  Trace().fileName = "C:\\traced.dbg";
  Trace().logLevel = 2;
  const DWORD ids[] = {cvntrunk::TRACE_LINE, cvntrunk::TRACE_NOTABLE, cvntrunklog::MSG_EXECUTION_ERROR,
                       cvntrunklog::MSG_NORMAL_EXECUTION};
  for (bool on : {false, true}) {
    Trace().on = on;
    for (DWORD id : ids) {
      const std::string before = ReadText("C:\\traced.dbg");
      const std::size_t lines = debugger.size(), reports = Entries().size();
      bTrace(id, "[t] id %u\n", static_cast<unsigned>(id));
      const bool produced = ReadText("C:\\traced.dbg") != before || debugger.size() != lines || Entries().size() != reports;
      EXPECT_EQ(cvntrunk::bTraced(id), produced) << "id " << id << (on ? " with the trace on" : " with the trace off");
      EXPECT_EQ(cvntrunk::bTraced(id), on || id > cvntrunk::TRACE_NOTABLE) << "id " << id;
    }
  }
}

// A primitive received is traced with its name while the trace is on, and
// not at all while it is off.
TEST_F(TraceTest, AReceivedPrimitiveIsTracedOnlyWhileTheTraceIsOn) {
  Trace().maxSize = 1000000;
  Trace().fileName = "C:\\received.dbg";
  GT4_PRIM_DESC d{};
  d.Code = 0x7F22;
  d.Session = 3;
  d.Length = 12;
  cvntrunk::TraceReceived(d);
  EXPECT_TRUE(debugger.empty());
  EXPECT_EQ(ReadText("C:\\received.dbg"), "<none>");
  Trace().on = true;
  cvntrunk::TraceReceived(d);
  d.Code = 0x7F11;
  cvntrunk::TraceReceived(d);
  const char* expected[] = {"[vServiceMain] recv Prim : MGR_ADAPTER_CONFIGURED (Ref=3 Length=12)\n",
                            "[vServiceMain] recv Prim : UNKNOWN (0x7f11) (Ref=3 Length=12)\n"};
  ASSERT_EQ(debugger.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(WithoutStamps(debugger[i]), expected[i]);
  auto inFile = [](std::string line) { return line.substr(0, line.size() - 1) + "\r\n"; };
  EXPECT_EQ(WithoutStamps(ReadText("C:\\received.dbg")), inFile(expected[0]) + inFile(expected[1]));
}

TEST_F(TraceTest, ANewFileNameTakesTheLinesThatFollow) {
  Trace().maxSize = 1000000;
  Trace().fileName = "C:\\first.dbg";
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] one\n");
  Trace().fileName = "C:\\second.dbg";  // as the registry's DebugFileName replaces the command line's
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] two\n");
  EXPECT_EQ(WithoutStamps(ReadText("C:\\first.dbg")), "[t] one\r\n");
  EXPECT_EQ(WithoutStamps(ReadText("C:\\second.dbg")), "[t] two\r\n");
}

TEST_F(TraceTest, LinesWithoutFileStillReachDebuggerAndLog) {
  Trace().maxSize = 1000000;
  Trace().fileName = "C:\\cvntrunk.dbg";
  Trace().on = true;
  cvntrunk::vTraceNoFile(cvntrunklog::MSG_NORMAL_EXECUTION, "BEGIN Call %d - Sense %c - Local %s - Remote %s\n", 3,
                         'I', "100", "200");
  EXPECT_EQ(ReadText("C:\\cvntrunk.dbg"), "<none>");
  ASSERT_EQ(debugger.size(), 1u);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings[0].substr(19), "BEGIN Call 3 - Sense I - Local 100 - Remote 200");
}

// Each report is in the event log when bReportEvent returns, in the order
// made, with the time it was made at.
TEST_F(TraceTest, EachReportIsInTheLogWhenItReturns) {
  Trace().logLevel = 2;
  orb::clk::UseVirtual(1000);
  const std::int64_t start = orb::clk::WallMs();
  const struct {
    const char* text;
    std::int64_t at;
    DWORD id;
    WORD type;
  } expected[] = {{"[t] first", 0, cvntrunklog::MSG_EXECUTION_ERROR, EVENTLOG_ERROR_TYPE},
                  {"BEGIN Call 4", 7, cvntrunklog::MSG_NORMAL_EXECUTION, EVENTLOG_SUCCESS},
                  {"[t] third", 12, cvntrunklog::MSG_INIT_ERROR, EVENTLOG_ERROR_TYPE}};
  bTrace(expected[0].id, "%s\n", expected[0].text);
  EXPECT_EQ(orb::eventlog::ReadAll().size(), 1u);
  orb::clk::Advance(7);
  cvntrunk::vTraceNoFile(expected[1].id, "BEGIN Call %d\n", 4);
  EXPECT_EQ(orb::eventlog::ReadAll().size(), 2u);
  orb::clk::Advance(5);
  bTrace(expected[2].id, "%s\n", expected[2].text);
  const std::vector<orb::eventlog::Entry> entries = orb::eventlog::ReadAll();
  orb::clk::UseReal();
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].strings.at(0).substr(19), expected[i].text) << i;
    EXPECT_EQ(entries[i].timeWrittenMs, start + expected[i].at) << i;
    EXPECT_EQ(entries[i].eventId, expected[i].id) << i;
    EXPECT_EQ(entries[i].type, expected[i].type) << i;
  }
}

// A report the event log does not take is lost; the trace says so.
TEST_F(TraceTest, AReportTheLogRefusesIsTraced) {
  Trace().on = true;
  Trace().logLevel = 2;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD tiny = 16;  // smaller than any entry
  ASSERT_EQ(RegSetValueExA(key, "MaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tiny), sizeof tiny), ERROR_SUCCESS);
  RegCloseKey(key);
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] too large\n");
  EXPECT_TRUE(Entries().empty());
  ASSERT_EQ(debugger.size(), 2u);
  const std::string reported = debugger[0].substr(0, debugger[0].size() - 1);  // the line, as reported
  EXPECT_EQ(WithoutStamps(debugger[1]), "[bReportEvent] : report not written to the event log: \"" + reported +
                                            "\" (" + std::to_string(ERROR_LOG_FILE_FULL) + ")\n");
}

// As many reports as the other thread below makes at most, and a log that
// holds them all (none overwritten).
constexpr int kOtherReportsMost = 100'000;
constexpr DWORD kEndLogSize = 64u << 20;

// In a child process: a second thread keeps reporting; once it has made
// some reports, this one reports "main after <how many>" and ends the
// process, by exit() or by ExitProcess(), into the machine named by the
// variable `root`.
[[noreturn]] void ReportAndEnd(bool exitProcess, const char* root) {
  setenv("ORB_MACHINE_ROOT", std::getenv(root), 1);
  static std::atomic<int> made{0};
  std::thread([] {
    char text[32];
    for (int i = 0; i < kOtherReportsMost; ++i) {
      std::snprintf(text, sizeof text, "other %d", i);
      cvntrunk::bReportEvent(cvntrunklog::MSG_EXECUTION_ERROR, text);
      made.store(i + 1);
    }
  }).detach();
  while (made.load() < 200) std::this_thread::yield();
  char text[32];
  std::snprintf(text, sizeof text, "main after %d", made.load());
  cvntrunk::bReportEvent(cvntrunklog::MSG_NORMAL_EXECUTION, text);
  if (exitProcess) ExitProcess(0);
  std::exit(0);
}

// The machine a child process ends into, for one case of a test: the event
// log's source made in it, and the variable `variable`_0 or _1 (the case)
// naming it for the child while this lasts. The child runs the test again up
// to its own case: the machine it writes to is the one this process made
// (kept, not replaced, there).
class ChildMachine {
 public:
  ChildMachine(const char* variable, bool second) : root_(std::string(variable) + (second ? "_1" : "_0")) { Make(); }
  ~ChildMachine() { unsetenv(root_.c_str()); }
  ChildMachine(const ChildMachine&) = delete;
  ChildMachine& operator=(const ChildMachine&) = delete;
  const char* root() const { return root_.c_str(); }

 private:
  void Make() {
    ASSERT_TRUE(cvntrunklog::RegisterMessages());
    ASSERT_EQ(orb::eventlog::RegisterSource("cvntrunk", "Application", "CVNTRUNKLOG.DLL"), ERROR_SUCCESS);
    setenv(root_.c_str(), ending_.path().c_str(), 0);
  }
  orb::test::TempMachineRoot ending_;
  std::string root_;
};

// The process ends while another thread keeps reporting: the log holds the
// reports in the order made, none missing between them.
TEST_F(TraceTest, TheProcesssEndKeepsTheOrderOfAnotherThreadsReports) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool exitProcess : {false, true}) {
    SCOPED_TRACE(exitProcess ? "ExitProcess" : "exit");
    ChildMachine child("TRACE_TEST_END_ROOT", exitProcess);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "MaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kEndLogSize), sizeof kEndLogSize),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EXIT(ReportAndEnd(exitProcess, child.root()), ::testing::ExitedWithCode(0), "");
    int others = 0, before = -1, after = -1;
    std::string wrong;
    for (const auto& e : orb::eventlog::ReadAll()) {
      const std::string& t = e.strings.at(0);
      if (std::sscanf(t.c_str(), "main after %d", &after) == 1) {
        if (before >= 0) wrong += "a second \"main after\"; ";
        before = others;
      } else if (t != "other " + std::to_string(others++)) {
        wrong += "\"" + t + "\" as report " + std::to_string(others - 1) + " of the other thread; ";
        break;
      }
    }
    EXPECT_EQ(wrong, "");
    EXPECT_GE(before, after) << "\"main after " << after << "\" written before report " << after - 1
                             << " of the other thread, made before it";
    EXPECT_GE(after, 200);
  }
}

// In a child process: reports "first", then ends the process by exit(),
// into the machine named by the variable `root`; an exit handler reports
// "late" as the end goes on, registered before the first report (it runs
// after every handler registered since) or after it. An end that hangs is
// cut by an alarm after 30 s.
[[noreturn]] void ReportLateAndEnd(bool registeredFirst, const char* root) {
  setenv("ORB_MACHINE_ROOT", std::getenv(root), 1);
  alarm(30);
  auto late = [] { cvntrunk::bReportEvent(cvntrunklog::MSG_EXECUTION_ERROR, "late"); };
  if (registeredFirst) std::atexit(late);
  cvntrunk::bReportEvent(cvntrunklog::MSG_EXECUTION_ERROR, "first");
  if (!registeredFirst) std::atexit(late);
  std::exit(0);
}

// A report made as the process ends neither holds the end nor is lost: the
// log holds it after those made before.
TEST_F(TraceTest, AReportMadeAsTheProcessEndsIsWrittenAndDoesNotHoldTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool registeredFirst : {false, true}) {
    SCOPED_TRACE(registeredFirst ? "its handler registered before the first report" : "its handler registered after it");
    ChildMachine child("TRACE_TEST_LATE_ROOT", registeredFirst);
    EXPECT_EXIT(ReportLateAndEnd(registeredFirst, child.root()), ::testing::ExitedWithCode(0), "");
    std::vector<std::string> written;
    for (const auto& e : orb::eventlog::ReadAll()) written.push_back(e.strings.at(0));
    EXPECT_EQ(written, (std::vector<std::string>{"first", "late"}));
  }
}

TEST_F(TraceTest, RollOverAtTheLimitAndItsNames) {
  struct Case {
    const char* file;
    const char* rolled;
  } cases[] = {{"C:\\cvntrunk.dbg", "C:\\cvntrunk.dbo"}, {"C:\\TRACE", "C:\\TRACE.dbo"}, {"C:\\a.b.log", "C:\\a.b.dbo"}};
  for (const auto& c : cases) {
    Trace().maxSize = 40;
    Trace().fileName = c.file;
    bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] %s\n", "0123456789");  // 19 + 16 = 35 bytes
    EXPECT_EQ(ReadText(c.rolled), "<none>") << c.file;
    bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] x\n");  // 35 < 40: appended
    std::string full = ReadText(c.file);
    EXPECT_EQ(full.size(), 61u) << c.file;
    bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] after\n");
    EXPECT_EQ(ReadText(c.rolled), full) << c.file << ": the full file is copied to the roll-over name";
    EXPECT_EQ(WithoutStamps(ReadText(c.file)), "[t] after\r\n") << c.file;
    cvntrunk::vCloseTraceFile();
  }
  // Exactly at the limit rolls over.
  Trace().fileName = "C:\\exact.dbg";
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] %s\n", "0123456789");
  Trace().maxSize = 35;
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] next\n");
  EXPECT_EQ(ReadText("C:\\exact.dbo").size(), 35u);
}

TEST_F(TraceTest, TextIsWrittenAsItIsAndLongLinesAreCut) {
  Trace().maxSize = 1000000;
  Trace().fileName = "C:\\t.dbg";
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] number %s\n", "12%s%d34");
  std::string long_(400, 'x');
  bTrace(cvntrunklog::MSG_EXECUTION_ERROR, "[t] %s\n", long_.c_str());
  std::string text = WithoutStamps(ReadText("C:\\t.dbg"));
  EXPECT_EQ(text.substr(0, 20), "[t] number 12%s%d34\r");
  std::string second = ReadText("C:\\t.dbg").substr(ReadText("C:\\t.dbg").find("\r\n") + 2);
  EXPECT_EQ(second.size(), cvntrunk::kTraceLineSize - 1) << "cut to the line's buffer";
}

TEST_F(TraceTest, ConsoleModePrintsEveryReportedEvent) {
  Trace().console = true;
  Trace().logLevel = 2;
  testing::internal::CaptureStdout();
  bTrace(cvntrunklog::MSG_FATAL_ERROR, "[main] : bad command line\n");
  bTrace(0, "[main] : not an event\n");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_GE(out.size(), 19u);
  EXPECT_EQ(out.substr(19), "[main] : bad command line\n");
}

TEST(TraceNames, Tables) {
  char b[256];
  EXPECT_STREQ(cvntrunk::pucReqName(0x2202, b, sizeof b), "DM_CC_CONN_REQ");
  EXPECT_STREQ(cvntrunk::pucReqName(0x1234, b, sizeof b), "UNKNOWN (0x1234)");
  EXPECT_STREQ(cvntrunk::pucIndName(0x7F22, b, sizeof b), "MGR_ADAPTER_CONFIGURED");
  EXPECT_STREQ(cvntrunk::pucIndName(0x7F11, b, sizeof b), "UNKNOWN (0x7f11)");
  EXPECT_STREQ(cvntrunk::pucMgrErrName(20, b, sizeof b), "MGR_ERR_LINK_PROFILE");
  EXPECT_STREQ(cvntrunk::pucMgrDiscName(7, b, sizeof b), "MGR_DISC_ADAPTER_INACT");
  EXPECT_STREQ(cvntrunk::pucGt4ErrName(0x20000192, b, sizeof b), "GT4_ERR_HARD_FAILURE");
  EXPECT_STREQ(cvntrunk::pucMvipCmdName(273, b, sizeof b), "MVIP95_CMD_CONFIG_BOARD_CLOCK");
  EXPECT_STREQ(cvntrunk::pucCallStateName(0x104, b, sizeof b), "CONNECTED") << "low byte";
  EXPECT_STREQ(cvntrunk::pucCallStateName(9, b, sizeof b), "UNKNOWN 0x9");
  EXPECT_STREQ(cvntrunk::pucSessionStatusName(0x1C03, 0, b, sizeof b), "SUBMIT_IDENT|ISDN_PARAM|TRAFFIC_ON|USR_OPENED|OPEN_USR");
  EXPECT_STREQ(cvntrunk::pucSessionStatusName(0x1C03, 1, b, sizeof b), "TRAFFIC_ON");
  EXPECT_STREQ(cvntrunk::pucSessionStatusName(0x1800, 1, b, sizeof b), "");
  EXPECT_STREQ(cvntrunk::pucSessionStatusName(0, 0, b, sizeof b), "");
  char small[52];
  EXPECT_STREQ(cvntrunk::pucSessionStatusName(0x7FFF, 1, small, sizeof small), "SVR_USR_OPENED");
}

// A name longer than the caller's buffer is cut to it, terminated, and
// nothing is written past it (a size of 0 writes nothing at all).
TEST(TraceNames, CutToTheBuffer) {
  using Name = char* (*)(char*, std::size_t);
  const struct {
    const char* what;
    Name name;
    std::string full;
  } cases[] = {
      {"request", [](char* b, std::size_t n) { return cvntrunk::pucReqName(0x2202, b, n); }, "DM_CC_CONN_REQ"},
      {"unknown indication", [](char* b, std::size_t n) { return cvntrunk::pucIndName(0x7F11, b, n); },
       "UNKNOWN (0x7f11)"},
      {"disconnect reason", [](char* b, std::size_t n) { return cvntrunk::pucMgrDiscName(7, b, n); },
       "MGR_DISC_ADAPTER_INACT"},
      {"gt4 status", [](char* b, std::size_t n) { return cvntrunk::pucGt4ErrName(0x20000192, b, n); },
       "GT4_ERR_HARD_FAILURE"},
      {"call state", [](char* b, std::size_t n) { return cvntrunk::pucCallStateName(4, b, n); }, "CONNECTED"},
      {"every session bit", [](char* b, std::size_t n) { return cvntrunk::pucSessionStatusName(0x1C03, 0, b, n); },
       "SUBMIT_IDENT|ISDN_PARAM|TRAFFIC_ON|USR_OPENED|OPEN_USR"},
      {"most advanced step", [](char* b, std::size_t n) { return cvntrunk::pucSessionStatusName(0x1C03, 1, b, n); },
       "TRAFFIC_ON"},
  };
  for (const auto& c : cases) {
    for (std::size_t size = 0; size <= c.full.size() + 1; ++size) {
      char b[80];
      std::memset(b, '#', sizeof b);
      EXPECT_EQ(c.name(b, size), b) << c.what;
      const std::size_t kept = size == 0 ? 0 : std::min(size - 1, c.full.size());
      if (size > 0) {
        EXPECT_EQ(std::string(b), c.full.substr(0, kept)) << c.what << " in " << size << " bytes";
      }
      EXPECT_EQ(b[size == 0 ? 0 : kept + 1], '#') << c.what << ": written past " << size << " bytes";
    }
  }
}

TEST(TraceUtilities, PathHelpers) {
  EXPECT_STREQ(cvntrunk::gpucGetFileName("C:\\WINNT\\system32\\CVNTRUNKLOG.DLL"), "CVNTRUNKLOG.DLL");
  EXPECT_STREQ(cvntrunk::gpucGetFileName("D:x.dll"), "x.dll");
  struct Case {
    const char* dir;
    const char* rel;
    const char* expected;
  } cases[] = {{"C:\\WINNT", "system32\\a.dll", "C:\\WINNT\\system32\\a.dll"},
               {"C:\\WINNT\\", ".\\.\\a.dll", "C:\\WINNT\\a.dll"},
               {"C:\\WINNT", "D:.\\a.dll", "C:\\WINNT\\a.dll"}};
  for (const auto& c : cases) {
    std::string d = c.dir;
    cvntrunk::gvCatPath(d, c.rel);
    EXPECT_EQ(d, c.expected);
  }
}

TEST(CommandLine, Options) {
  struct Case {
    std::vector<const char*> args;
    int ok;
    bool on, console;
    DWORD maxSize;
    const char* file;
  } cases[] = {
      {{"cvntrunk"}, 1, false, false, 0, ""},
      {{"cvntrunk", "-on", "-m"}, 1, true, true, 0, ""},
      {{"cvntrunk", "-dbg"}, 1, false, false, 1000000, "CVNTRUNK.DBG"},
      {{"cvntrunk", "-dbg", "-on"}, 1, true, false, 1000000, "CVNTRUNK.DBG"},
      {{"cvntrunk", "-dbg", "c:\\t.dbg", "-on", "-off"}, 1, false, false, 1000000, "c:\\t.dbg"},
      {{"cvntrunk", "-x"}, 0, false, false, 0, ""},
      {{"-on", "-M"}, 0, true, false, 0, ""},
      {{"-on"}, 1, true, false, 0, ""},
  };
  for (const auto& c : cases) {
    Trace() = cvntrunk::TraceSettings{};
    bool console = false;
    EXPECT_EQ(cvntrunk::ucParseCmd(static_cast<int>(c.args.size()), c.args.data(), console), c.ok) << c.args.back();
    if (!c.ok) continue;
    EXPECT_EQ(Trace().on, c.on) << c.args.back();
    EXPECT_EQ(console, c.console) << c.args.back();
    EXPECT_EQ(Trace().maxSize, c.maxSize) << c.args.back();
    EXPECT_EQ(Trace().fileName, c.file) << c.args.back();
  }
  std::string longName(300, 'n');
  const char* args[] = {"cvntrunk", "-dbg", longName.c_str()};
  bool console = false;
  ASSERT_EQ(cvntrunk::ucParseCmd(3, args, console), 1);
  EXPECT_EQ(Trace().fileName.size(), cvntrunk::kMaxFileName);
  Trace() = cvntrunk::TraceSettings{};
}

}  // namespace
