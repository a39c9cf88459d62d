// The network peer (orb-network's library) as the caller of the call
// manager's end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/peer.h"
#include "testsupport/eventually.h"

namespace trunktest {

// The network peer places the call (`call ...` command) until it connects
// (the listeners may not be linked yet, nor the modem card ready: the call
// is refused or rejected, and the peer calls again). The call's id, or ""
// after a failure naming what the peer said.
inline std::string PeerCallsUntilConnected(orb::network::Peer& peer, const std::string& call) {
  std::vector<std::string> answer;
  auto said = [&] {
    std::string all;
    for (const auto& l : answer) all += l + "\n";
    return all;
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!orb::test::Eventually([&] { return peer.Command(call, &answer); })) {
      ADD_FAILURE() << "no listener took the peer's call: " << said();
      return "";
    }
    const std::string id = answer.at(0).substr(5, answer[0].find(' ', 5) - 5);
    if (peer.Command("wait call " + id + ": connected within 3000", &answer)) return id;
  }
  ADD_FAILURE() << "the peer's calls never connected: " << said();
  return "";
}

}  // namespace trunktest
