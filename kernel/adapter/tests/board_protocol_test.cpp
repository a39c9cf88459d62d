// The simulated firmware keeps its own table of the primitives it speaks
// (board/protocol.h); every code in it must be the runtime's code of the same
// name, and every module it serves one the manager knows.
#include <gtest/gtest.h>

#include <string>

#include "board/protocol.h"
#include "manager/manager.h"
#include "runtime/primnames.h"

namespace {

namespace proto = orb::board::proto;

TEST(BoardProtocol, EveryCodeOfTheFirmwareIsTheRuntimes) {
  struct Code {
    const char* name;
    ULONG board, host;
  } codes[] = {
#define SAME(name) {#name, proto::name, name}
      SAME(STD_DATA_REQ),
      SAME(STD_DATA_CONF),
      SAME(STD_DATA_IND),
      SAME(SVR_CLOSE_USER),
      SAME(SVR_USER_CLOSED),
      SAME(SVR_OPEN_USER),
      SAME(SVR_USER_OPENED),
      SAME(SVR_GET_VAR),
      SAME(SVR_VAR_IS),
      SAME(SVR_PARAMETERS),
      SAME(ERR_BIT),
      SAME(MGR_CLOSE_USER),
      SAME(MGR_USER_CLOSED),
      SAME(MGR_OPEN_USER),
      SAME(MGR_USER_OPENED),
      SAME(MGR_ADD_PROFILE),
      SAME(MGR_ADD_PROFILE_STACK),
      SAME(MGR_PROFILE_ADDED),
      SAME(MGR_DELETE_NAME),
      SAME(MGR_PROFILE_STACK_ADDED),
      SAME(MGR_NAME_DELETED),
      SAME(MGR_QUERY_NAME),
      SAME(MGR_PROFILE_NAME),
      SAME(MGR_PROFILE_STACK_NAME),
      SAME(MGR_USER_ERR),
      SAME(MGR_ERR_UNKNOWN_PRIMID),
      SAME(MGR_ERR_USER_CLOSED),
      SAME(MGR_ERR_USER_OPENED),
      SAME(MGR_ERR_BUFFER_LENGTH),
      SAME(MGR_ERR_INVALID_NAME),
      SAME(MGR_ERR_UNKNOWN_NAME),
      SAME(MGR_ERR_DUPLICATE_NAME),
      SAME(MGR_ERR_SYNTAX),
      SAME(MGR_ERR_INVALID_ADAPTER),
      SAME(MGR_ERR_ADAPTER_INACT),
      SAME(MGR_DISC_SESSION_CLOSED),
      SAME(REF_GT4),
      SAME(REF_OWAN),
      SAME(REF_OWAN2),
      SAME(REF_SRD),
#undef SAME
      {"BOARD_REGISTER", proto::BOARD_REGISTER, orb::mgr::kBoardRegister},
      {"BOARD_DEREGISTER", proto::BOARD_DEREGISTER, orb::mgr::kBoardDeregister},
      {"SVR_CLASS", proto::SVR_CLASS, SVR_CLOSE_USER & 0xFF00},
      {"MGR_CLASS", proto::MGR_CLASS, MGR_CLOSE_USER & 0xFF00},
  };
  for (const Code& c : codes) EXPECT_EQ(c.board, c.host) << c.name;
  // The server and manager codes of the firmware lie in their classes.
  for (USHORT code : {proto::SVR_OPEN_USER, proto::SVR_GET_VAR, proto::SVR_VAR_IS, proto::SVR_PARAMETERS}) {
    EXPECT_EQ(code & 0xFF00, proto::SVR_CLASS) << std::hex << code;
  }
  for (USHORT code : {proto::MGR_OPEN_USER, proto::MGR_USER_ERR, proto::MGR_QUERY_NAME}) {
    EXPECT_EQ(code & 0xFF00, proto::MGR_CLASS) << std::hex << code;
  }
}

TEST(BoardProtocol, TheFirmwaresCodesCarryTheRuntimesNames) {
  struct Named {
    USHORT code;
    int direction;
    const char* name;
  } named[] = {
      {proto::MGR_OPEN_USER, orb::prim::kRequest, "MGR_OPEN_USER"},
      {proto::MGR_USER_OPENED, orb::prim::kIndication, "MGR_USER_OPENED"},
      {proto::MGR_USER_ERR, orb::prim::kIndication, "MGR_USER_ERR"},
      {proto::MGR_PROFILE_STACK_NAME, orb::prim::kIndication, "MGR_PROFILE_STACK_NAME"},
      {proto::SVR_GET_VAR, orb::prim::kRequest, "SVR_GET_VAR"},
      {proto::SVR_VAR_IS, orb::prim::kIndication, "SVR_VAR_IS"},
      {proto::STD_DATA_IND, orb::prim::kIndication, "STD_DATA_IND"},
  };
  for (const Named& n : named) {
    char text[64];
    EXPECT_STREQ(orb::prim::PrimName(n.code, n.direction, text, sizeof text), n.name);
  }
  struct Result {
    SHORT value;
    const char* name;
  } results[] = {
      {proto::UNKNOWN_OBJECT, "UNKNOWN_OBJECT"},
      {proto::SESSION_ERR, "SESSION_ERR"},
      {proto::CMD_ERR, "CMD_ERR"},
  };
  for (const Result& r : results) {
    char text[32];
    EXPECT_STREQ(orb::prim::SvrResultName(r.value, text, sizeof text), r.name);
  }
  EXPECT_EQ(proto::UNKNOWN_OBJECT, UNKNOWN_OBJECT);
}

}  // namespace
