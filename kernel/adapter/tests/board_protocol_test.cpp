// The simulated firmware keeps its own table of the primitives it speaks
// (board/protocol.h); every code in it must be the runtime's code of the same
// name, and every module it serves one the manager knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/protocol.h"
#include "manager/manager.h"
#include "runtime/primcodes.h"

namespace {

namespace proto = orb::board::proto;

struct Entry {
  const char* name;
  LONG value;
};
#define ENTRY(name, value) {#name, value},
const std::vector<Entry> kRuntimeCodes = {ORB_PRIM_CODES(ENTRY) ORB_MGR_ERRORS(ENTRY) ORB_MGR_DISC_REASONS(ENTRY)};
const std::vector<Entry> kRuntimeResults = {ORB_SVR_RESULTS(ENTRY)};
const std::vector<Entry> kBoardCodes = {ORB_BOARD_CODES(ENTRY)};
const std::vector<Entry> kBoardResults = {ORB_BOARD_RESULTS(ENTRY)};
#undef ENTRY

const Entry* Find(const std::vector<Entry>& list, const std::string& name) {
  for (const Entry& e : list)
    if (name == e.name) return &e;
  return nullptr;
}

// The board's names the runtime does not list, each with the host's value it
// must have.
const Entry kBoardOwn[] = {
    {"MOD_ISDN", 0x0010},  // the ISDN module's id in profile records and session lists
    {"BOARD_REGISTER", orb::mgr::kBoardRegister},
    {"BOARD_DEREGISTER", orb::mgr::kBoardDeregister},
    {"SVR_CLASS", SVR_CLOSE_USER & 0xFF00},
    {"MGR_CLASS", MGR_CLOSE_USER & 0xFF00},
};

TEST(BoardProtocol, EveryCodeOfTheFirmwareIsTheRuntimes) {
  struct List {
    const char* what;
    const std::vector<Entry>& board;
    const std::vector<Entry>& runtime;
  } lists[] = {{"code", kBoardCodes, kRuntimeCodes}, {"result", kBoardResults, kRuntimeResults}};
  for (const List& l : lists) {
    for (const Entry& b : l.board) {
      if (const Entry* r = Find(l.runtime, b.name)) {
        EXPECT_EQ(b.value, r->value) << l.what << " " << b.name;
        continue;
      }
      const Entry* own = nullptr;
      for (const Entry& o : kBoardOwn)
        if (std::string(o.name) == b.name) own = &o;
      if (own) {
        EXPECT_EQ(b.value, own->value) << b.name;
      } else {
        ADD_FAILURE() << "the board's " << l.what << " " << b.name << " is not the runtime's";
      }
    }
  }
  // The modules the firmware answers to.
  EXPECT_EQ(proto::REF_GT4, ::REF_GT4);
  EXPECT_EQ(proto::REF_OWAN, ::REF_OWAN);
  EXPECT_EQ(proto::REF_OWAN2, ::REF_OWAN2);
  EXPECT_EQ(proto::REF_SRD, ::REF_SRD);
}

}  // namespace
