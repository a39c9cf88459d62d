// The WAN miniport on the values CVNRASINST wrote, end to end. The kernel
// host installs the default machine's RAS WAN devices through the class
// installer, with CVNRASINST.DLL as their co-installer:
// - the ISDN instance's lines listen on the filter stacks the co-installer
//   named and made in the card's store: with the co-installer's empty
//   called number the stack takes a data call to any number and the line
//   offers it; once the Call Setup gave it 200, a line opening the stack
//   takes calls to 200 only;
// - the idle timeout put into the digital-modem device as the RAS page's
//   Apply writes it (through the library), followed by the property change,
//   makes the restarted instance drop an idle call by itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "wanlink/wanlink.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "callsetup/stacks.h"
#include "rassetup/cvnrasinst.h"
#include "win32/error.h"
#include "win32/setupapi.h"

namespace {

using orb::test::Eventually;
namespace wire = orb::wanlink::wire;

class WanValues : public ::testing::Test {
 protected:
  void TearDown() override {
    if (set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(set);
    link.reset();
    peer.reset();
    orb::host::Stop();
  }

  void StartMachine() {
    orb::host::Options o;
    o.defaultMachine = true;
    ASSERT_TRUE(orb::host::Start(o));
    ASSERT_TRUE(Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
    for (const orb::host::ChildDriverInfo& c : orb::host::ChildDrivers())
      ASSERT_TRUE(c.running) << c.instancePath << " " << std::hex << c.status << " " << c.installError;
    std::string error;
    peer = orb::network::Peer::Connect(&error);
    ASSERT_TRUE(peer) << error;
    std::uint32_t code = 0;
    link = orb::wanlink::Client::Open(&code);
    ASSERT_TRUE(link) << code;
  }

  // A card's lines of the service, once its instance has its eight.
  std::vector<orb::wanlink::LineInfo> CardLines(std::uint32_t card, const char* service) {
    std::vector<orb::wanlink::LineInfo> mine;
    Eventually([&] {
      std::vector<orb::wanlink::LineInfo> all;
      mine.clear();
      if (!link->Lines(&all)) return false;
      for (const auto& l : all)
        if (l.card == card && l.service == service) mine.push_back(l);
      return mine.size() == 8;
    });
    return mine;
  }

  // A card's WAN device as the co-installer's library reads it.
  bool ReadCardDevice(DWORD card, RAS_DEVICE* d) {
    if (set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(set);
    set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    SP_DEVINFO_DATA data{sizeof data, {}, 0, 0};
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
      char id[256] = {};
      SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr);
      if (std::strncmp(id, "CVN_BASE\\CVNSERIAL", 18) == 0) continue;
      *d = RAS_DEVICE{};
      d->Set = set;
      d->Data = data;
      if (RASReadDevice(d) && d->VAVCardId == card) return true;
      RASFreeDevice(d);
    }
    return false;
  }

  // The network's data call to `called` on port 0 of card 0 from `calling`:
  // the call's id.
  std::string Call(const std::string& calling, const std::string& called = "200") {
    std::vector<std::string> answer;
    if (!Eventually([&] {
          return peer->Command("call 0 0 " + called + " from " + calling + " bearer 04 02 88 90", &answer);
        })) {
      ADD_FAILURE() << answer.at(0) << "\n" << Events();
      return "";
    }
    return answer.at(0).substr(5, answer[0].find(' ', 5) - 5);
  }
  std::string Events() {
    std::vector<std::string> answer;
    std::string all;
    if (peer && peer->Command("events", &answer))
      for (const std::string& a : answer) all += a + "\n";
    return all;
  }
  bool StateIs(std::uint32_t line, std::uint32_t state) {
    wire::Status st{};
    return Eventually([&] { return link->Status(line, &st) && st.state == state; });
  }

  orb::test::TempMachineRoot root;
  std::unique_ptr<orb::network::Peer> peer;
  std::unique_ptr<orb::wanlink::Client> link;
  HDEVINFO set = reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
};

// The device manager's property change when the page's sheet closes.
bool PropertyChange(HDEVINFO set, SP_DEVINFO_DATA* device) {
  SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, 0};
  return SetupDiSetClassInstallParamsA(set, device, &change.ClassInstallHeader, sizeof change) &&
         SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, device);
}

TEST_F(WanValues, TheIsdnLinesListenOnTheStacksTheCoInstallerMade) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  RAS_DEVICE d{};
  ASSERT_TRUE(ReadCardDevice(0, &d));
  EXPECT_EQ(d.Kind, RAS_KIND_ISDN);
  EXPECT_EQ(d.IdleTimeout, 0u);
  EXPECT_EQ(d.CallingFilterList, nullptr) << "a fresh installation accepts every number";
  // The card's four basic-rate ports, a stack each, named from the device's
  // number; the lines of each port listen on its port's stack.
  char first[16];
  std::snprintf(first, sizeof first, "SISDN_CNDI_%02X00", static_cast<unsigned>(d.AdapterNumber));
  ASSERT_STREQ(d.FilterStack[0], first);
  std::vector<orb::wanlink::LineInfo> lines = CardLines(0, "CVNBEARER");
  ASSERT_EQ(lines.size(), 8u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].stack, d.FilterStack[i / 2]) << "line " << i;

  // The stack as the co-installer made it has an empty called number: it
  // takes the network's data call to any number, which line 0 offers (and
  // then listens no more).
  ASSERT_TRUE(link->Listen(lines[0].line)) << link->Error();
  std::vector<std::string> answer;
  ASSERT_FALSE(Call("5551234", "4711").empty());
  EXPECT_TRUE(StateIs(lines[0].line, wire::kOffering)) << Events();

  // The Call Setup gives port 0's stack the called number 200: the port's
  // other line, listening now, opens the stack as it is then.
  CS_STACK stack;
  CS_ISDN_CELL cell{};
  ASSERT_TRUE(CSReadStack(first, 0, &stack));
  ASSERT_TRUE(CSParseIsdnStack(&cell, &stack));
  EXPECT_STREQ(cell.Number, "");
  std::snprintf(cell.Number, sizeof cell.Number, "200");
  ASSERT_TRUE(CSBuildIsdnStack(&cell, &stack));
  ASSERT_TRUE(CSSaveStack(0, &stack)) << std::hex << GetLastError();
  RASFreeDevice(&d);
  ASSERT_EQ(lines[1].stack, first);
  ASSERT_TRUE(link->Listen(lines[1].line)) << link->Error();
  const std::string id = Call("5551234");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(peer->Command("wait call " + id + ": offered to card 0 port 0", &answer)) << answer.back();
  // The board leaves the call to the WAN driver, which offers it on the line.
  EXPECT_TRUE(StateIs(lines[1].line, wire::kOffering)) << Events();
  // Withdrawn, the line's session listens again, for 200 only.
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  EXPECT_FALSE(peer->Command("call 0 0 4711 from 5551234 bearer 04 02 88 90", &answer));
  EXPECT_NE(answer.at(0).find("no session listens for 4711"), std::string::npos) << answer[0];
}

// The calling numbers the page's Apply writes reach the restarted ISDN
// instance: a call from a number outside the list is rejected, a call from
// the list is offered on the line.
TEST_F(WanValues, TheCallingNumbersOfThePageScreenTheIsdnCalls) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  RAS_DEVICE d{};
  ASSERT_TRUE(ReadCardDevice(0, &d));
  // Port 0's stack listens for 200 (the Call Setup's edit).
  CS_STACK stack;
  CS_ISDN_CELL cell{};
  ASSERT_TRUE(CSReadStack(d.FilterStack[0], 0, &stack));
  ASSERT_TRUE(CSParseIsdnStack(&cell, &stack));
  std::snprintf(cell.Number, sizeof cell.Number, "200");
  ASSERT_TRUE(CSBuildIsdnStack(&cell, &stack));
  ASSERT_TRUE(CSSaveStack(0, &stack)) << std::hex << GetLastError();

  // The page's Apply with one accepted number, then the property change.
  static const char kList[] = "5550000\0";  // the number, then the list's end
  std::free(d.CallingFilterList);
  d.CallingFilterList = static_cast<BYTE*>(std::malloc(sizeof kList));
  std::memcpy(d.CallingFilterList, kList, sizeof kList);
  d.CallingFilterSize = sizeof kList;
  d.Changed = 1;
  ASSERT_TRUE(RASWriteDevice(&d));
  ASSERT_TRUE(PropertyChange(set, &d.Data)) << std::hex << GetLastError();
  RASFreeDevice(&d);

  std::vector<orb::wanlink::LineInfo> lines = CardLines(0, "CVNBEARER");
  ASSERT_EQ(lines.size(), 8u);
  ASSERT_TRUE(link->Listen(lines[0].line)) << link->Error();
  std::vector<std::string> answer;
  std::string id = Call("5551234");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(peer->Command("wait call " + id + ": rejected by card 0", &answer)) << answer.back() << Events();
  EXPECT_TRUE(StateIs(lines[0].line, wire::kIdle));
  id = Call("5550000");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(StateIs(lines[0].line, wire::kOffering)) << Events();
}

TEST_F(WanValues, AnIdleTimeoutWrittenThroughTheLibraryDropsAnIdleModemCall) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  RAS_DEVICE d{};
  ASSERT_TRUE(ReadCardDevice(2, &d));
  EXPECT_EQ(d.Kind, RAS_KIND_DM);
  EXPECT_EQ(d.DigitalModem, 8u);
  EXPECT_EQ(d.IdleTimeout, 0u);
  char stack[16];
  std::snprintf(stack, sizeof stack, "SDM___CNDI_%02X00", static_cast<unsigned>(d.AdapterNumber));
  EXPECT_STREQ(d.FilterStack[0], stack);

  // The page's Apply: one second of idle time, then the property change.
  d.IdleTimeout = 1;
  d.Changed = 1;
  ASSERT_TRUE(RASWriteDevice(&d));
  ASSERT_TRUE(PropertyChange(set, &d.Data)) << std::hex << GetLastError();
  RASFreeDevice(&d);

  // A modem call of the restarted instance, connected and left idle, is
  // dropped by the instance itself.
  std::vector<orb::wanlink::LineInfo> lines = CardLines(2, "CVNMODEM");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].stack, stack);
  ASSERT_TRUE(link->Call(lines[0].line, "5551234")) << link->Error();
  ASSERT_TRUE(StateIs(lines[0].line, wire::kConnected)) << Events();
  // The line goes down, then the call leaves the connected state (two
  // indications of the driver, in that order).
  wire::Status st{};
  ASSERT_TRUE(Eventually([&] {
    return link->Status(lines[0].line, &st) && st.lineDowns == 1 && st.state != wire::kConnected;
  })) << wire::StateName(st.state) << ", " << st.lineDowns << " line downs\n" << Events();
}

}  // namespace
