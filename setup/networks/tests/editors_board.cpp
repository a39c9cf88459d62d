// Networks edited through the profile editors' dialogs, saved to the board
// store of the default machine's basic rate card, loaded by the board when
// the adapter restarts and read back equal; removed networks and the X.32
// side of a network that left X.32 are deleted by the next save.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "messages.h"
#include "agenda/restart.h"
#include "agenda/store.h"
#include "networks/netedit.h"
#include "setuplib/tlv.h"
#include "stkforms/stkforms.h"
#include "ui/driver.h"

namespace {

using nettest::Capture;
using nettest::gMessages;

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

namespace drv = orb::ui::driver;

std::vector<BYTE> Tag(NET_PROFILE& p, BYTE tag) {
  BYTE len = 0;
  const BYTE* v = TLVFind(NETProfileTags(&p), tag, &len, p.Length);
  return v ? std::vector<BYTE>(v, v + len) : std::vector<BYTE>{};
}

// One of a network's profiles edited in its editor's dialog, run on a thread
// of its own as the setup's user-interface thread, as the networks editor
// hands it over (capacity 256, no title, no flags) and takes it back.
class Edit {
 public:
  Edit(NET_RECORD* r, int index, INT (*editor)(HWND, PRFPROFILE*), const char* caption)
      : record_(r), profile_(&r->Profile[index]),
        p_{WORD(profile_->Length), NET_TAGS_MAX, NETProfileTags(profile_), 0, nullptr, 0},
        thread_([this, editor] { result_ = editor(nullptr, &p_); }) {
    dialog = drv::WaitForWindow({-1, "", caption}, 10000);
  }
  ~Edit() {
    if (thread_.joinable()) thread_.join();
  }
  HWND Item(int id) const { return drv::FindById(dialog, id); }
  void Type(int id, const std::string& text) const {
    drv::Click(Item(id));
    SetWindowTextA(Item(id), "");
    drv::Type(text);
  }
  // OK: the length taken back; a changed profile marks the network.
  INT Ok() {
    drv::Click(Item(IDOK));
    thread_.join();
    if (result_ == 1) {
      profile_->Length = p_.used;
      if (p_.changed) {
        profile_->Write = 1;
        record_->Changed = 1;
      }
    }
    return result_;
  }
  HWND dialog = nullptr;

 private:
  NET_RECORD* record_;
  NET_PROFILE* profile_;
  PRFPROFILE p_;
  std::atomic<INT> result_{-100};
  std::thread thread_;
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
  // A Frame Relay network on an ISDN B channel of port 1, its Frame Relay
  // profile edited: N201 1600 and the I-type management protocol.
  List fr;
  NET_RECORD* f = NETListAppend(&fr.head, TRUE, nullptr);
  ASSERT_TRUE(NETFrNewNetwork(fr.head, f, &Card0()));
  NETSetPort(f, 1);
  {
    Edit e(f, 1, PRFInputFR, "Frame Relay Data Link Properties");
    ASSERT_TRUE(e.dialog);
    ASSERT_TRUE(drv::SelectListItem(e.Item(1103), "I (Numeroted frames)"));
    e.Type(1109, "1600");
    ASSERT_EQ(e.Ok(), 1);
    EXPECT_EQ(Tag(f->Profile[1], 3), (std::vector<BYTE>{0x06, 0x40}));
    EXPECT_EQ(Tag(f->Profile[1], 16), (std::vector<BYTE>{2}));
  }
  // An X.25 network: on the ISDN B channel it is stored in X.32 form; its
  // packet level edited to modulo 128 with a window of 12.
  List x25;
  NET_RECORD* x = NETListAppend(&x25.head, TRUE, nullptr);
  ASSERT_TRUE(NETX25NewNetwork(x25.head, x, &Card0()));
  std::strcpy(x->DisplayName, "Paris");
  {
    Edit e(x, 2, PRFInputX25PKT, "X.25 Packet Level Properties");
    ASSERT_TRUE(e.dialog);
    ASSERT_TRUE(drv::SelectListItem(e.Item(1073), "Modulo 128"));
    ASSERT_TRUE(drv::SelectListItem(e.Item(1075), "12"));
    ASSERT_EQ(e.Ok(), 1);
    EXPECT_EQ(Tag(x->Profile[2], 6), (std::vector<BYTE>{12, 12}));
    NETX25FitLapb(x);
    // Packets below 256 bytes count as 256, with the 4-byte header of modulo 128.
    EXPECT_EQ(Tag(x->Profile[1], 3), (std::vector<BYTE>{0x01, 0x04}));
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
    Edit e(back, 2, PRFInputX25PKT, "X.25 Packet Level Properties");
    ASSERT_TRUE(e.dialog);
    ASSERT_TRUE(drv::SelectListItem(e.Item(1076), "DTE"));
    ASSERT_EQ(e.Ok(), 1);
    EXPECT_EQ(Tag(back->Profile[2], 0), (std::vector<BYTE>{1}));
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
