#pragma once
// What the machine benchmarks share: a host-API client that sends and reads
// whole primitives, and the network peer they talk to.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gt4api/gt4api.h"
#include "runtime/primcodes.h"
#include "network/peer.h"

namespace orb::bench {

struct Client {
  GT4_HANDLE client = nullptr;
  std::unique_ptr<orb::network::Peer> peer;
  std::vector<BYTE> room = std::vector<BYTE>(8192);
  GT4_PRIM_DESC last{};  // the last piece read
  size_t length = 0;     // the data length of the last whole primitive

  bool Send(WORD code, WORD session, const std::vector<BYTE>& data = {}, const BYTE* param = nullptr) {
    GT4_PRIM_DESC d{};
    d.Code = code;
    d.Session = session;
    if (param) std::memcpy(d.Param, param, 8);
    d.Length = static_cast<WORD>(data.size());
    d.Data = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
    return GT4SendPrim(client, &d, sizeof d) != FALSE;
  }
  // One whole primitive, its pieces read one after the other.
  bool Get() {
    length = 0;
    for (;;) {
      last = GT4_PRIM_DESC{};
      last.Session = GT4_NO_SESSION;
      last.Length = static_cast<WORD>(room.size());
      last.Data = room.data();
      if (!GT4GetPrim(client, &last, sizeof last, nullptr)) return false;
      length += last.Length;
      if ((last.Flags & 3) == 0) return true;
    }
  }
  // Reads until a primitive of `code` comes, 16 at most. A request the board
  // refused (MGR_USER_ERR) ends the wait, as its answer never comes.
  bool Await(WORD code) {
    for (int i = 0; i < 16; ++i)
      if (!Get() || last.Code == MGR_USER_ERR) return false;
      else if (last.Code == code) return true;
    return false;
  }
  // A command to the network peer; `first` its answer's first line.
  bool Say(const std::string& line, std::string* first = nullptr) {
    std::vector<std::string> answer;
    bool done = peer->Command(line, &answer);
    if (first) *first = answer.empty() ? "" : answer[0];
    return done;
  }
};

}  // namespace orb::bench
