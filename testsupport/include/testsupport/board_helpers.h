// Helpers of the call manager's end-to-end tests: host-API clients that play
// the setup and a calling party on the simulated boards, and a client of the
// status pipe. Every wait has a bound; a wait that runs out says what it
// waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "gt4api/gt4api.h"
#include "testsupport/eventually.h"
#include "win32/device.h"
#include "win32/win32.h"

namespace trunktest {

// One receive waits this long for a primitive.
inline constexpr DWORD kReceiveMs = 5000;
// A whole exchange (an answer among other primitives) waits this long.
inline constexpr auto kExchangeLimit = std::chrono::seconds(30);

inline bool Send(GT4_HANDLE c, WORD ref, WORD code, const std::vector<BYTE>& data, BYTE flags = 0) {
  GT4_PRIM_DESC d{};
  d.Code = code;
  d.Session = ref;
  d.Flags = flags;
  d.Length = static_cast<WORD>(data.size());
  d.Data = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
  return GT4SendPrim(c, &d, sizeof d) != FALSE;
}

inline std::vector<BYTE> Text(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end() + 1); }

enum class Got { Prim, Nothing, Error };

// Receives one primitive (any session) into the descriptor, whose Data and
// Length the caller set, within ms. A receive still waiting then is
// withdrawn; if even the withdrawal does not end it, its buffer would stay
// the driver's, so the test program stops there, saying so.
inline Got Receive(GT4_HANDLE c, GT4_PRIM_DESC& d, DWORD ms = kReceiveMs) {
  d.Session = 0xFFFF;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool got = GT4GetPrim(c, &d, 28, &ov) != FALSE;
  bool timedOut = false;
  if (!got && GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(ov.hEvent, ms) != WAIT_OBJECT_0) {
      timedOut = true;
      CancelIo(c->Device);
      if (WaitForSingleObject(ov.hEvent, 10000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "a host-API receive was not withdrawn within 10 s of its cancel\n");
        std::abort();
      }
    }
    DWORD n = 0;
    got = GetOverlappedResult(c->Device, &ov, &n, FALSE) && n == 28;
  }
  CloseHandle(ov.hEvent);
  if (got) return Got::Prim;
  return timedOut ? Got::Nothing : Got::Error;
}

inline std::string CodeText(WORD code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", code);
  return text;
}

// Receives on a client until a primitive of one of the codes arrives (other
// primitives are passed over); its code in *which and its data in *data.
inline ::testing::AssertionResult AwaitAny(GT4_HANDLE c, std::initializer_list<WORD> codes, WORD* which = nullptr,
                                           std::string* data = nullptr) {
  std::string wanted;
  for (WORD code : codes) wanted += (wanted.empty() ? "" : " or ") + CodeText(code);
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + kExchangeLimit;
  while (std::chrono::steady_clock::now() < until) {
    BYTE buffer[512] = {};
    GT4_PRIM_DESC d{};
    d.Length = sizeof buffer - 1;
    d.Data = buffer;
    const Got got = Receive(c, d);
    if (got == Got::Error) return ::testing::AssertionFailure() << "the receive failed waiting for " << wanted;
    if (got == Got::Nothing) continue;
    for (WORD code : codes) {
      if (d.Code != code) continue;
      if (which) *which = code;
      if (data) data->assign(reinterpret_cast<const char*>(buffer), d.Length);
      return ::testing::AssertionSuccess();
    }
    seen += " " + CodeText(d.Code);
  }
  return ::testing::AssertionFailure() << "no " << wanted << " within " << kExchangeLimit.count()
                                       << " s (seen:" << (seen.empty() ? " nothing" : seen) << ")";
}

inline ::testing::AssertionResult Await(GT4_HANDLE c, WORD code) { return AwaitAny(c, {code}); }

// A client with a manager session on the adapter; null when it cannot be had.
inline GT4_HANDLE OpenManager(DWORD adapter) {
  GT4_HANDLE c = GT4OpenClient(0x0200000F, 0, 0);
  if (!c) return nullptr;
  if (!Send(c, 1, 0x7F01, {0xFF, 0xFF, 0, static_cast<BYTE>(adapter)}) || !Await(c, 0x7F01)) {
    GT4CloseClient(c);
    return nullptr;
  }
  return c;
}

inline void CloseManager(GT4_HANDLE c) {
  Send(c, 1, 0x7F00, {});
  GT4CloseClient(c);
}

// The listening stack the setup leaves on a card: a profile taking any
// port's offered calls to the host (or only those of the bearer capability,
// a whole element, when one is given), and the stack "SISDN_TRNK_0000" of it.
inline ::testing::AssertionResult AddListeningStack(DWORD adapter, const std::vector<BYTE>& bearer = {}) {
  GT4_HANDLE c = OpenManager(adapter);
  if (!c) return ::testing::AssertionFailure() << "no manager session on adapter " << adapter;
  std::vector<BYTE> record(36, 0);
  const std::string name = "PISDN_TRNK_L000";
  std::copy(name.begin(), name.end(), record.begin());
  record[23] = 0x10;
  record[25] = 1;
  if (!bearer.empty()) {
    record.push_back(0x01);
    record.push_back(static_cast<BYTE>(bearer.size()));
    record.insert(record.end(), bearer.begin(), bearer.end());
  }
  for (BYTE b : {0x61, 0x01, 0x00, 0x41, 0x02, 0xFF, 0xFF}) record.push_back(b);
  ::testing::AssertionResult ok = ::testing::AssertionSuccess();
  if (!Send(c, 1, 0x7F09, record) || !(ok = Await(c, 0x7F0A)) ||
      !Send(c, 1, 0x7F0A, Text("SISDN_TRNK_0000=PISDN_TRNK_L000")) || !(ok = Await(c, 0x7F0B))) {
    if (ok) ok = ::testing::AssertionFailure() << "a send failed";
  }
  CloseManager(c);
  if (!ok) return ok << " (the listening stack of adapter " << adapter << ")";
  return ok;
}

// The record of a name on a card, as the board answers MGR_QUERY_NAME; empty
// when the board does not know the name.
inline std::string Query(DWORD adapter, const std::string& name) {
  GT4_HANDLE c = OpenManager(adapter);
  if (!c) {
    ADD_FAILURE() << "no manager session on adapter " << adapter;
    return "";
  }
  std::string answer;
  WORD which = 0;
  if (!Send(c, 1, 0x7F0D, Text(name))) {
    ADD_FAILURE() << "MGR_QUERY_NAME not sent";
  } else if (::testing::AssertionResult r = AwaitAny(c, {0x7F0F, 0x7F10}, &which, &answer); !r) {
    ADD_FAILURE() << r.message() << " (the answer to MGR_QUERY_NAME " << name << ")";
  }
  if (which != 0x7F0F) answer.clear();
  if (auto end = answer.find('\0'); end != std::string::npos) answer.resize(end);
  CloseManager(c);
  return answer;
}

// A calling party on a card: a session with an outgoing profile to the
// number whose linked stack places the call (names numbered by the
// attempt); the client, or null. The default number is card 0's port 0's own
// (a number of no port goes to the network peer).
inline GT4_HANDLE PlaceCall(DWORD adapter, int attempt, const std::string& number = "200") {
  GT4_HANDLE c = OpenManager(adapter);
  if (!c) {
    ADD_FAILURE() << "no manager session on adapter " << adapter << " for the calling party";
    return nullptr;
  }
  std::vector<BYTE> record(36, 0);
  const std::string name = "PCALL" + std::to_string(attempt);
  const std::string stack = "SCALL" + std::to_string(attempt);
  std::copy(name.begin(), name.end(), record.begin());
  record[23] = 0x10;
  record[25] = 2;
  record.push_back(0x01);
  record.push_back(static_cast<BYTE>(number.size() + 3));
  for (BYTE b : {BYTE{0x70}, static_cast<BYTE>(number.size() + 1), BYTE{0x80}}) record.push_back(b);  // called party number
  record.insert(record.end(), number.begin(), number.end());
  for (BYTE b : {0x61, 0x01, 0x00}) record.push_back(b);
  ::testing::AssertionResult ok = ::testing::AssertionSuccess();
  if (!Send(c, 1, 0x7F09, record) || !(ok = Await(c, 0x7F0A)) || !Send(c, 1, 0x7F0A, Text(stack + "=" + name)) ||
      !(ok = Await(c, 0x7F0B)) || !Send(c, 1, 0x7F03, Text(stack)) || !(ok = Await(c, 0x7F03)) ||
      !Send(c, 1, 0x7F05, {0, 2})) {
    ADD_FAILURE() << "the calling party on adapter " << adapter << ": " << (ok ? "a send failed" : ok.message());
    GT4CloseClient(c);
    return nullptr;
  }
  return c;
}

// The WAN driver's side of the modems of a modem card: a data session of the
// digital-modem module that listens for the calls the card's modems are
// given, takes them at once (no identification asked) and sends no counted
// acknowledgements. The client, or null.
inline GT4_HANDLE ListenForModemCalls(DWORD adapter) {
  GT4_HANDLE c = OpenManager(adapter);
  if (!c) {
    ADD_FAILURE() << "no manager session on adapter " << adapter << " for the modems' data";
    return nullptr;
  }
  std::vector<BYTE> record(36, 0);
  const std::string name = "PDATA_L000";
  std::copy(name.begin(), name.end(), record.begin());
  record[23] = 0x22;  // the digital-modem module
  record[25] = 1;
  for (BYTE b : {0x07, 0x01, 0x01, 0x61, 0x01, 0x01, 0x44, 0x01, 0x00}) record.push_back(b);
  ::testing::AssertionResult ok = ::testing::AssertionSuccess();
  if (!Send(c, 1, 0x7F09, record) || !(ok = Await(c, 0x7F0A)) || !Send(c, 1, 0x7F0A, Text("SDATA_L000=" + name)) ||
      !(ok = Await(c, 0x7F0B)) || !Send(c, 1, 0x7F03, Text("SDATA_L000")) || !(ok = Await(c, 0x7F03)) ||
      !Send(c, 1, 0x7F05, {0, 1}) || !(ok = Await(c, 0x7F05))) {
    ADD_FAILURE() << "the modems' data session on adapter " << adapter << ": "
                  << (ok ? "a send failed" : ok.message());
    GT4CloseClient(c);
    return nullptr;
  }
  return c;
}

// The bytes of the next data indication on a client (other primitives are
// passed over).
inline ::testing::AssertionResult ReceiveData(GT4_HANDLE c, std::string* data) {
  return AwaitAny(c, {0x0004}, nullptr, data);
}

// A client of the status pipe whose every answer is awaited with a bound.
class PipeClient {
 public:
  ~PipeClient() { Close(); }
  bool Open(const char* name) {
    pipe_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    return pipe_ != INVALID_HANDLE_VALUE;
  }
  void Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  // Writes the request and reads an answer of the size; the bytes read (all
  // zero where nothing came). A pipe that stays silent for 10 s is closed
  // (which ends the read) and the test fails naming the request.
  std::vector<BYTE> Ask(const std::vector<BYTE>& request, DWORD size) {
    std::vector<BYTE> answer(size);
    if (pipe_ == INVALID_HANDLE_VALUE) return answer;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto transfer = [&](bool writing, BYTE* data, DWORD n) -> DWORD {
      OVERLAPPED ov{};
      ov.hEvent = event;
      DWORD done = 0;
      BOOL ok = writing ? WriteFile(pipe_, data, n, &done, &ov) : ReadFile(pipe_, data, n, &done, &ov);
      if (!ok && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
          ADD_FAILURE() << "the status pipe did not " << (writing ? "take" : "answer") << " request 0x"
                        << std::hex << int(request.size() > 1 ? request[1] : 0) << " within 10 s";
          Close();
          return 0;
        }
        ok = GetOverlappedResult(pipe_, &ov, &done, FALSE);
      }
      return ok ? done : 0;
    };
    DWORD sent = 0;
    while (pipe_ != INVALID_HANDLE_VALUE && sent < request.size()) {
      DWORD n = transfer(true, const_cast<BYTE*>(request.data()) + sent, static_cast<DWORD>(request.size()) - sent);
      if (!n) break;
      sent += n;
    }
    DWORD got = 0;
    while (pipe_ != INVALID_HANDLE_VALUE && sent == request.size() && got < size) {
      DWORD n = transfer(false, answer.data() + got, size - got);
      if (!n) break;
      got += n;
    }
    CloseHandle(event);
    return answer;
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// Card 1 calls card 0's number until the pipe counts one incoming call
// CONNECTED (the listening sessions the summary counts may not be linked
// yet: a call that finds no listener is refused, and card 1 calls again).
// The calling party's client, or null.
inline GT4_HANDLE CardOneCallsUntilConnected(PipeClient& pipe) {
  GT4_HANDLE caller = nullptr;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (caller) GT4CloseClient(caller);
    caller = PlaceCall(1, attempt);
    if (!caller) return nullptr;
    if (orb::test::Eventually([&] { return pipe.Ask({0x01, 0x01}, 6)[3] == 1; }, std::chrono::seconds(3)))
      return caller;
  }
  GT4CloseClient(caller);
  ADD_FAILURE() << "card 1's calls never showed CONNECTED on the pipe";
  return nullptr;
}

}  // namespace trunktest
