// The call manager at full load on a machine of four boards: the kernel host
// program on the default machine with its call manager (the service CvnTrunk,
// a process of its own), a fourth board with digital modems plugged as a user
// plugs it (orb-machine plug), and the network peer placing and taking the
// calls. Every one of the call manager's 120 call records carries a call,
// all connected at once and none refused, then all are cleared.
//
// What the machine carries: cards 2 and 3 (0x9033) have 60 modems each (one
// per B channel of their two E1 lines), and the call manager chooses at most
// 30 call ids per modem card for incoming calls. 120 calls are therefore 60
// calls that the modems dial out (30 per modem card, on the card's own first
// line) and 60 incoming calls offered to the modems. Each network card keeps
// 8 listening sessions in call records of their own while records are free,
// so the incoming calls come in two steps: 28 on the modem cards' second
// lines while the listeners are replaced (88 calls and 32 listeners fill the
// 120 records), then 8 on each card, which take up the last listeners.
// Each call is placed once: one that is refused fails the test.
//
// In the call manager's process the host-API driver then holds 120 call
// sessions, the sessions with the 2 modem cards and the 4 network cards, and
// the MVIP library's session with each of the 4 boards: 130 of the driver's
// session records. The machine runs with the driver's table as installed
// (256 records) and with a table of 150 (MaxSessions, as an administrator
// sets it), which still holds them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/peer.h"
#include "testsupport/board_helpers.h"
#include "testsupport/installed_machine.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "peer_calls.h"

namespace {

constexpr int kRecords = 120;
constexpr int kOutgoingPerModemCard = 30;
constexpr int kListeners = 8;  // MaxListen as installed
constexpr int kCards = 4;

// Polls the state every few milliseconds (each look is a request to another
// process) until it holds, for at most the limit.
template <class Pred>
bool Until(Pred reached, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > until) return reached();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The host-API driver's session table: 0 leaves it as installed.
class CallManagerAtFullLoad : public ::testing::TestWithParam<DWORD> {
 protected:
  // The call manager's summary on its status pipe: records, connected
  // incoming, connected outgoing, other busy records (listening sessions
  // among them).
  struct Summary {
    int records = -1, incoming = -1, outgoing = -1, others = -1;
  };
  Summary Read() {
    const std::vector<BYTE> a = pipe.Ask({0x01, 0x01}, 6);
    if (a[0] != 5 || a[1] != 0x11) return {};
    return {a[2], a[3], a[4], a[5]};
  }
  std::string Said(const Summary& s) {
    return std::to_string(s.records) + " records: " + std::to_string(s.incoming) + " incoming and " +
           std::to_string(s.outgoing) + " outgoing calls connected, " + std::to_string(s.others) + " other busy records";
  }
  // The records that are busy but not connected (or, but for listening
  // sessions): index, state, modem card, network card, direction and the
  // numbers, one line each.
  std::string Unfinished(bool butListeners = false) {
    std::string all;
    for (BYTE i = 0; i < kRecords; ++i) {
      const std::vector<BYTE> r = pipe.Ask({0x02, 0x02, i}, 60);
      if (r[1] != 0x12 || r[3] == 0 || r[3] == 4) continue;
      if (butListeners && r[3] == 1 && r[12] == 'I' && r[4] == 0xFF) continue;
      all += "record " + std::to_string(i) + ": state " + std::to_string(r[3]) + ", modem card " +
             std::to_string(r[4]) + ", network card " + std::to_string(r[9]) + ", direction " +
             std::string(1, r[12] ? static_cast<char>(r[12]) : '-') + ", local " +
             std::string(reinterpret_cast<const char*>(&r[13]), 20).c_str() + ", remote " +
             std::string(reinterpret_cast<const char*>(&r[33]), 20).c_str() + "\n";
    }
    return all;
  }
  std::string Lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  // The network's calls: the lines of `calls` that name a call.
  std::vector<std::string> NetworkCalls() {
    std::vector<std::string> answer, calls;
    if (!peer->Command("calls", &answer)) return calls;
    for (const std::string& l : answer)
      if (l.rfind("call ", 0) == 0) calls.push_back(l);
    return calls;
  }
  // The network calls a card's port once: the call must be connected, the
  // call manager's n-th incoming call connected.
  void CallOnce(int card, int port, int n) {
    const std::string call = "call " + std::to_string(card) + " " + std::to_string(port) + " 555 from " +
                             std::to_string(5550000 + n) + " bearer 04 02 90 90";
    ASSERT_TRUE(peer->Command(call, &answer)) << call << ": " << Lines(answer);
    const std::string id = answer.at(0).substr(5, answer[0].find(' ', 5) - 5);
    ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 20000", &answer))
        << "call " << n << " to card " << card << " port " << port << " was not connected:\n" << Lines(answer)
        << Said(Read());
    ASSERT_TRUE(Until([&] { return Read().incoming == n; }))
        << "call " << n << " to card " << card << " port " << port << ": " << Said(Read()) << "\n" << Unfinished();
  }
  // A modem of the card dials out: the call manager places the call on the
  // card's own lines and the network answers it.
  void DialOut(int card, int n) {
    const std::string dial = "modem dial " + std::to_string(card) + " " + std::to_string(5553000 + n);
    ASSERT_TRUE(peer->Command(dial, &answer)) << dial << ": " << Lines(answer);
  }

  orb::test::TempMachineRoot root;
  orb::test::InstalledMachine machine;
  std::unique_ptr<orb::network::Peer> peer;
  trunktest::PipeClient pipe;
  std::vector<std::string> answer;
};

TEST_P(CallManagerAtFullLoad, AllItsCallRecordsCarryConnectedCallsOnFourBoards) {
  if (const DWORD table = GetParam()) {
    orb::registry::ScopedKey key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\OrbGT4\\Parameters", key.Receive()),
              0);
    ASSERT_EQ(RegSetValueExA(key.get(), "MaxSessions", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&table), sizeof table),
              0);
  }
  ASSERT_TRUE(machine.Start(ORB_KERNEL_HOST, root.path() + "/host.out")) << machine.Said();
  std::string out;
  ASSERT_EQ(orb::test::RunProgram({WIZARD_PROGRAM, "plug", "3", "0x9033"}, &out, orb::test::kErrorsWithOutput), 0)
      << out;
  std::string error;
  peer = orb::network::Peer::Connect(&error);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(orb::test::Eventually([&] { return pipe.Open("\\\\.\\pipe\\CVNTRUNKDMP"); }))
      << "the status pipe never opened";

  // The call manager took the fourth board: 8 listening sessions on each
  // card. Each card answers a call, and the modems of both modem cards
  // dial out (the new card's once its call control is up); each call is
  // cleared again.
  ASSERT_TRUE(Until([&] { return Read().others == kCards * kListeners; })) << Said(Read()) << "\n" << machine.Said();
  for (int card = 0; card < kCards; ++card) {
    SCOPED_TRACE("card " + std::to_string(card));
    const std::string id = trunktest::PeerCallsUntilConnected(
        *peer, "call " + std::to_string(card) + " 1 555 from 5559999 bearer 04 02 90 90");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << Lines(answer);
  }
  for (int card : {2, 3}) {
    SCOPED_TRACE("modem card " + std::to_string(card));
    const std::string dial = "modem dial " + std::to_string(card) + " 5559999";
    ASSERT_TRUE(orb::test::Eventually([&] { return peer->Command(dial, &answer); })) << Lines(answer);
    std::vector<std::string> calls;
    ASSERT_TRUE(Until([&] {
      calls = NetworkCalls();
      return calls.size() == 1 && calls[0].find(": connected") != std::string::npos;
    })) << Lines(calls);
    ASSERT_TRUE(peer->Command("clear " + calls[0].substr(5, calls[0].find(':') - 5) + " 16", &answer))
        << Lines(answer);
  }
  ASSERT_TRUE(Until([&] {
    const Summary s = Read();
    return s.incoming == 0 && s.outgoing == 0 && s.others == kCards * kListeners && NetworkCalls().empty();
  })) << Said(Read());

  // 60 calls dialled out, 30 by each modem card: they take the first line
  // of their own card.
  for (int n = 0; n < 2 * kOutgoingPerModemCard; ++n) ASSERT_NO_FATAL_FAILURE(DialOut(2 + n % 2, n));
  ASSERT_TRUE(Until([&] { return Read().outgoing == 2 * kOutgoingPerModemCard; })) << Said(Read());
  // 14 calls to the second line of each modem card, each listener replaced
  // in a record of its own, until the records are all taken.
  int incoming = 0;
  const int beforeLast = kRecords - 2 * kOutgoingPerModemCard - kCards * kListeners;
  for (int card : {2, 3})
    for (int n = 0; n < beforeLast / 2; ++n) ASSERT_NO_FATAL_FAILURE(CallOnce(card, 1, ++incoming));
  Summary s = Read();
  EXPECT_EQ(s.incoming + s.outgoing + s.others, kRecords) << Said(s);
  // 8 calls to each card take its listeners. A modem card's second line
  // joins its modems on the card's resource stream 6, where the calls that
  // cards 0 and 1 pass over the MVIP bus take their resource slots too:
  // those come last, so that the free slots they take are none of the line's.
  for (int card : {2, 3, 0, 1})
    for (int n = 0; n < kListeners; ++n)
      ASSERT_NO_FATAL_FAILURE(CallOnce(card, card == 0 ? n / 2 : card == 1 ? n % 2 : 1, ++incoming));

  // All at once: every record a connected call, the network's 120 calls
  // connected, every modem of both modem cards in use.
  s = Read();
  EXPECT_EQ(s.records, kRecords);
  EXPECT_EQ(s.incoming, kRecords / 2);
  EXPECT_EQ(s.outgoing, kRecords / 2);
  EXPECT_EQ(s.others, 0) << "no listening session left, nothing half set up:\n" << Unfinished();
  const std::vector<std::string> calls = NetworkCalls();
  EXPECT_EQ(calls.size(), static_cast<size_t>(kRecords)) << Lines(calls);
  for (const std::string& c : calls) EXPECT_NE(c.find(": connected"), std::string::npos) << c;
  ASSERT_TRUE(peer->Command("modems", &answer));
  const std::string modems = Lines(answer);
  EXPECT_NE(modems.find("card 2: 60 modems, 60 in use"), std::string::npos) << modems;
  EXPECT_NE(modems.find("card 3: 60 modems, 60 in use"), std::string::npos) << modems;

  // The network clears them all: the call manager frees their records and
  // its modems.
  for (const std::string& c : calls)
    ASSERT_TRUE(peer->Command("clear " + c.substr(5, c.find(':') - 5) + " 16", &answer)) << Lines(answer);
  std::string freed;
  EXPECT_TRUE(Until([&] {
    s = Read();
    if (s.incoming != 0 || s.outgoing != 0 || !NetworkCalls().empty() || !peer->Command("modems", &answer)) return false;
    freed = Lines(answer);
    return freed.find("card 2: 60 modems, 0 in use") != std::string::npos &&
           freed.find("card 3: 60 modems, 0 in use") != std::string::npos && Unfinished(true).empty();
  })) << Said(s) << "\n" << Lines(NetworkCalls()) << freed << Unfinished(true);
}

INSTANTIATE_TEST_SUITE_P(SessionTables, CallManagerAtFullLoad, ::testing::Values(0u, 150u),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return info.param ? "MaxSessions" + std::to_string(info.param) : std::string("AsInstalled");
                         });

}  // namespace
