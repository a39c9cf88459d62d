// Networks edited through the profile editors' records, saved to the board
// store of the default machine's basic rate card, loaded by the board when
// the adapter restarts and read back equal; removed networks and the X.32
// side of a network that left X.32 are deleted by the next save.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/restart.h"
#include "agenda/store.h"
#include "networks/netedit.h"
#include "stkforms/frame_relay.h"
#include "stkforms/x25.h"

namespace {

std::vector<std::string> gMessages;

INT Capture(HWND, DWORD caption, DWORD text, DWORD, const char* formatted) {
  gMessages.push_back(std::to_string(caption) + "/" + std::to_string(text) + ": " + (formatted ? formatted : ""));
  return 1;
}

// The restart's steps are not looked at; its pauses are skipped.
class QuietView : public PRG_VIEW {
 public:
  void Step(DWORD, const char*) override {}
  INT Message(DWORD, DWORD textId, DWORD, const char*) override {
    gMessages.push_back("restart/" + std::to_string(textId));
    return 1;
  }
  void Dialog(DWORD) override {}
  void End(DWORD) override {}
  void Pause(DWORD) override {}
};

struct List {
  NET_RECORD* head = nullptr;
  ~List() { NETListFree(&head); }
  std::vector<NET_RECORD*> Records() const {
    std::vector<NET_RECORD*> out;
    for (NET_RECORD* r = head; r; r = r->Next) out.push_back(r);
    return out;
  }
};

// One of a network's profiles as an editor gets it, and back.
struct Edit {
  NET_PROFILE* profile;
  PRFPROFILE p;
  explicit Edit(NET_PROFILE* pr) : profile(pr), p{WORD(pr->Length), NET_TAGS_MAX, NETProfileTags(pr), 0, nullptr, 0} {}
  void Done(NET_RECORD* r) {
    profile->Length = p.used;
    if (p.changed) {
      profile->Write = 1;
      r->Changed = 1;
    }
  }
};

class NetworkEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    AGDSetMessageHook(Capture);
    gMessages.clear();
    CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
  }
  void TearDown() override {
    AGDSetMessageHook(nullptr);
    CFGFreeStore(store.get());
    orb::host::Stop();
  }
  CARD_SLOT& Card0() { return store->Slots[0]; }
  std::vector<std::string> Names(DWORD kind) {
    GT4_HANDLE client = AGDOpenClient();
    char (*names)[AGD_NAME] = nullptr;
    DWORD count = 0;
    std::vector<std::string> out;
    if (client && NETListObjects(client, 0, &names, &count, kind))
      for (DWORD i = 0; i < count; ++i) out.emplace_back(names[i], strnlen(names[i], AGD_NAME));
    delete[] names;
    AGDCloseClient(client);
    return out;
  }
  bool Holds(DWORD kind, const std::string& name) {
    for (const auto& n : Names(kind))
      if (n == name) return true;
    return false;
  }
  DWORD Status(DWORD kind, const char* name) {
    GT4_HANDLE client = AGDOpenClient();
    DWORD status = 0xFFFFFFFF, code = 0, size = 0;
    if (client) AGDReadStatus(client, 0, kind, name, &status, &code, &size);
    AGDCloseClient(client);
    return status;
  }
  void Restart() {
    QuietView view;
    ASSERT_EQ(RSTRestartCard(&Card0(), &view), 0u);
    ASSERT_EQ(Card0().Card.Running, 1u);
  }
  orb::test::TempMachineRoot root;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
};

void ExpectSameNetwork(const NET_RECORD* want, const NET_RECORD* got, int profiles) {
  EXPECT_STREQ(got->DisplayName, want->DisplayName);
  EXPECT_STREQ(got->StackName, want->StackName);
  EXPECT_EQ(got->AccessType, want->AccessType);
  EXPECT_EQ(got->PortKind, want->PortKind);
  EXPECT_EQ(got->Port, want->Port);
  EXPECT_EQ(got->Changed, 0u) << "loaded in the board";
  for (int i = 0; i < profiles; ++i) {
    SCOPED_TRACE(reinterpret_cast<const char*>(want->Profile[i].Image));
    EXPECT_EQ(got->Profile[i].Write, 0u);
    ASSERT_EQ(got->Profile[i].Length, want->Profile[i].Length);
    EXPECT_EQ(std::memcmp(got->Profile[i].Image, want->Profile[i].Image, AGD_PROFILE_HEAD + want->Profile[i].Length), 0);
  }
}

TEST_F(NetworkEditors, EditedNetworksSurviveTheAdapterRestart) {
  ASSERT_EQ(Card0().Card.Running, 1u);
  // A Frame Relay network on an ISDN B channel of port 1, its data link
  // edited: N201 1600 and the I-type management protocol.
  List fr;
  NET_RECORD* f = NETListAppend(&fr.head, TRUE, nullptr);
  ASSERT_TRUE(NETFrNewNetwork(fr.head, f, &Card0()));
  NETSetPort(f, 1);
  {
    Edit e(&f->Profile[1]);
    stkforms::FrDataLink link;
    ASSERT_FALSE(stkforms::FrDataLinkRead(&e.p, link));
    link.lmi = 2;
    stkforms::FrDataLinkFields fields = stkforms::FrDataLinkShow(link);
    fields.n201 = "1600";
    ASSERT_FALSE(stkforms::FrDataLinkCheck(link, fields));
    ASSERT_EQ(stkforms::CommitEdit(&e.p, [&](PRFPROFILE* w) { return stkforms::FrDataLinkWrite(w, link); }), 0u);
    e.Done(f);
    ASSERT_EQ(e.p.changed, 1u);
  }
  // An X.25 network: on the ISDN B channel it is stored in X.32 form; its
  // packet level edited to modulo 128 with a window of 12.
  List x25;
  NET_RECORD* x = NETListAppend(&x25.head, TRUE, nullptr);
  ASSERT_TRUE(NETX25NewNetwork(x25.head, x, &Card0()));
  std::strcpy(x->DisplayName, "Paris");
  {
    Edit e(&x->Profile[2]);
    stkforms::X25Packet packet;
    ASSERT_FALSE(stkforms::X25PacketRead(&e.p, packet));
    stkforms::X25PacketSetSequence(packet, 4);
    packet.window = 12;
    ASSERT_EQ(stkforms::CommitEdit(&e.p, [&](PRFPROFILE* w) { return stkforms::X25PacketWrite(w, packet); }), 0u);
    e.Done(x);
    NETX25FitLapb(x);
  }
  ASSERT_TRUE(NETX25IsDual(x));

  ASSERT_TRUE(NETFrSave(nullptr, fr.head, nullptr, &Card0()));
  ASSERT_TRUE(NETX25Save(nullptr, x25.head, nullptr, &Card0()));
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();
  EXPECT_EQ(f->Changed + f->Profile[0].Write + f->Profile[1].Write, 0u);
  EXPECT_EQ(x->Changed + x->Profile[0].Write + x->Profile[1].Write + x->Profile[2].Write, 0u);
  for (const char* name : {"PX25B_CFGC_X000", "PX25B_CFGC_X001", "PLAPB_CFGC_X001", "PISDN_CFGC_X001"})
    EXPECT_TRUE(Holds(NET_KIND_PROFILES, name)) << name;

  Restart();
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();
  for (const char* name : {"PFRB__CFGC_F000", "PISDN_CFGC_F000", "PX25B_CFGC_X001"})
    EXPECT_TRUE(AGDIsLoaded(Status(AGD_KIND_PROFILE, name))) << name;
  EXPECT_TRUE(AGDIsLoaded(Status(AGD_KIND_STACK, "SFRB__CFGC_F000")));

  List frBack, x25Back;
  ASSERT_TRUE(NETFrLoadAll(&frBack.head, &Card0()));
  ASSERT_EQ(frBack.Records().size(), 1u);
  ExpectSameNetwork(f, frBack.head, 2);
  EXPECT_EQ(frBack.head->Port, 1);
  ASSERT_TRUE(NETX25LoadAll(&x25Back.head, &Card0()));
  ASSERT_EQ(x25Back.Records().size(), 1u);
  ExpectSameNetwork(x, x25Back.head, 3);

  // The X.25 network leaves X.32 (DTE on the packet level): saved as one
  // alternative, its X.32 side deleted. The Frame Relay network removed.
  NET_RECORD* back = x25Back.head;
  {
    Edit e(&back->Profile[2]);
    stkforms::X25Packet packet;
    ASSERT_FALSE(stkforms::X25PacketRead(&e.p, packet));
    packet.equipment = 1;
    ASSERT_EQ(stkforms::CommitEdit(&e.p, [&](PRFPROFILE* w) { return stkforms::X25PacketWrite(w, packet); }), 0u);
    e.Done(back);
    NETX25FitLapb(back);
  }
  ASSERT_FALSE(NETX25IsDual(back));
  List x25Reference;
  ASSERT_TRUE(NETX25LoadAll(&x25Reference.head, &Card0()));  // the store as it stands
  ASSERT_TRUE(NETX25Save(nullptr, x25Back.head, &x25Reference.head, &Card0()));
  EXPECT_EQ(x25Reference.head, nullptr);
  List frReference;
  ASSERT_TRUE(NETListCopy(&frReference.head, frBack.head));
  NETListFree(&frBack.head);
  ASSERT_TRUE(NETFrSave(nullptr, frBack.head, &frReference.head, &Card0()));
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();

  for (const char* name : {"PX25B_CFGC_X001", "PLAPB_CFGC_X001", "PISDN_CFGC_X001", "PFRB__CFGC_F000",
                           "PISDN_CFGC_F000"})
    EXPECT_FALSE(Holds(NET_KIND_PROFILES, name)) << name;
  EXPECT_FALSE(Holds(NET_KIND_STACKS, "SFRB__CFGC_F000"));
  for (const char* name : {"PX25B_CFGC_X000", "PLAPB_CFGC_X000", "PISDN_CFGC_X000"})
    EXPECT_TRUE(Holds(NET_KIND_PROFILES, name)) << name;

  Restart();
  List again;
  EXPECT_FALSE(NETFrLoadAll(&again.head, &Card0()));
  ASSERT_TRUE(NETX25LoadAll(&again.head, &Card0()));
  ASSERT_EQ(again.Records().size(), 1u);
  ExpectSameNetwork(back, again.head, 3);
  char definition[128];
  ASSERT_TRUE(NETStackDefinition(NET_PROTOCOL_X25, again.head, definition, sizeof definition));
  EXPECT_STREQ(definition, "SX25B_CFGC_X000=PISDN_CFGC_X000+PLAPB_CFGC_X000+PX25B_CFGC_X000");
}

}  // namespace
