#include "scripted_host_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "testsupport/eventually.h"

namespace orb::analyzer {
namespace {

using test::ScriptedHostApi;

// The engine thread and the receive thread both send to the board: the
// scripted board answers one primitive at a time, as a board does, so that
// a script that keeps state (a card noting which objects it switched on) is
// never run by two senders at once. The first answer lasts until the
// second sender is in its send and then until that send returns, or a
// while when it cannot return before this answer ends; the second answer
// must not have begun meanwhile.
TEST(ScriptedHostApi, AnswersOnePrimitiveAtATime) {
  ScriptedHostApi board;
  std::atomic<int> answering{0};
  std::atomic<int> most{0};
  std::atomic<bool> firstAnswering{false}, secondSending{false}, secondSent{false};
  board.SetAnswerer([&](ScriptedHostApi&, const test::SentPrim& s) {
    const int now = ++answering;
    most = std::max(most.load(), now);
    if (s.code == SVR_GET_VAR) {
      firstAnswering = true;
      EXPECT_TRUE(orb::test::Eventually([&] { return secondSending.load(); }));
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (!secondSent && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    --answering;
  });
  // The fake's calls, as the receive thread reaches them.
  const HostApi* api = UseHostApi(nullptr);
  UseHostApi(api);
  GT4_HANDLE client = api->openClient(0, 0, 0);
  ASSERT_NE(client, nullptr);
  auto send = [&](WORD code) {
    GT4_PRIM_DESC d{};
    d.Code = code;
    return api->sendPrim(client, &d, sizeof d);
  };
  std::thread first([&] { EXPECT_TRUE(send(SVR_GET_VAR)); });
  ASSERT_TRUE(orb::test::Eventually([&] { return firstAnswering.load(); }));
  secondSending = true;
  EXPECT_TRUE(send(SVR_SIGNAL_ON));
  secondSent = true;
  first.join();
  EXPECT_EQ(most.load(), 1) << "two primitives were answered at once";
  EXPECT_EQ(board.SentCodes(), (std::vector<WORD>{SVR_GET_VAR, SVR_SIGNAL_ON}));
  api->closeClient(client);
}

}  // namespace
}  // namespace orb::analyzer
