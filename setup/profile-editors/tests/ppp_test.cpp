#include "stkforms/ppp.h"

#include "profile.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using prftest::Str;
using namespace stkforms;

Bytes BE(DWORD v) { return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }
Bytes Lqm(BYTE tag, bool on) {
  return Cat({{tag, 15, BYTE(on), 0, BYTE(on)}, BE(tag == 4 ? 5000 : 0), BE(0), BE(86400000)});
}
Bytes Idle(DWORD a, DWORD b, DWORD c) { return Cat({{132, 12}, BE(a), BE(b), BE(c)}); }
// What every written profile ends with, for magic number, LQM and idle words.
Bytes Tail(BYTE magic, bool lqm, DWORD a, DWORD b, DWORD c) {
  return Cat({{5, 1, magic}, Lqm(68, lqm), Lqm(4, lqm), Idle(a, b, c)});
}

PppState Open(Profile& p) {
  PppState s;
  const Refusal r = PppRead(&p.p, s);
  EXPECT_FALSE(r) << r.message << " " << r.recordName;
  return s;
}

Bytes Commit(Profile& p, PppState& s) {
  DWORD rc = 1;
  const Refusal r = PppCommit(&p.p, s, &rc);
  EXPECT_FALSE(r) << r.message;
  EXPECT_EQ(rc, 0u);
  return p.bytes();
}

TEST(PppProfile, EmptyProfileWritesTheDefaults) {
  Profile p;
  PppState s = Open(p);
  EXPECT_EQ(s.idleMode, 1);
  EXPECT_EQ(s.magic, 3);
  EXPECT_EQ(Commit(p, s), Cat({{3, 3, 0, 0, 0, 67, 3, 0, 0, 0}, Tail(3, false, 1999, 1999, 1999)}));
  // Opened and confirmed again: nothing changes.
  PppState again = Open(p);
  Commit(p, again);
  EXPECT_EQ(p.p.changed, 0u);
}

TEST(PppProfile, AuthenticationCodesOfEachSide) {
  struct Case {
    bool pap, papMandatory, chap, chapMandatory;
    Bytes code;
    bool papBack, papMandatoryBack, chapMandatoryBack;
  };
  // The code cannot carry every combination: {2, 0, 2} reads back without
  // PAP (its identifier records enable it again), {1, 1, 1} without the mark.
  const Case cases[] = {
      {false, false, false, false, {0, 0, 0}, false, false, false},
      {true, false, false, false, {1, 0, 1}, true, false, false},
      {true, true, false, false, {1, 1, 1}, true, false, false},
      {false, false, true, false, {2, 0, 2}, false, false, false},
      {false, false, true, true, {2, 2, 2}, false, false, true},
      {true, true, true, false, {2, 1, 2}, true, true, false},
      {true, false, true, false, {2, 0, 2}, false, false, false},
  };
  for (const Case& c : cases) {
    for (const bool remote : {false, true}) {
      SCOPED_TRACE(testing::Message() << "PAP " << c.pap << c.papMandatory << " CHAP " << c.chap << c.chapMandatory
                                      << (remote ? " remote" : " local"));
      const int pap = remote ? PPP_REMOTE_PAP : PPP_LOCAL_PAP;
      const int chap = remote ? PPP_REMOTE_CHAP : PPP_LOCAL_CHAP;
      Profile p;
      PppState s = Open(p);
      if (c.pap) {
        PppEnableSet(s, pap, true);
        s.set[pap].mandatory = c.papMandatory;
        (remote ? s.set[pap].remoteId : s.set[pap].localId) = "1";
        s.set[pap].password = s.set[pap].confirmation = "p";
      }
      if (c.chap) {
        PppEnableSet(s, chap, true);
        s.set[chap].mandatory = c.chapMandatory;
        s.set[chap].localId = "2";
        s.set[chap].remoteId = "3";
        s.set[chap].password = s.set[chap].confirmation = "q";
      }
      Commit(p, s);
      BYTE len = 0;
      const BYTE* code = PRFGetTag(&p.p, remote ? 67 : 3, &len, 0);
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(Bytes(code, code + len), c.code);
      // Read back from the code alone, without the identifier records.
      Profile bare(Cat({{BYTE(remote ? 67 : 3), 3}, c.code}));
      PppState back = Open(bare);
      EXPECT_EQ(back.set[pap].enabled, c.papBack);
      EXPECT_EQ(back.set[pap].mandatory, c.papMandatoryBack);
      EXPECT_EQ(back.set[chap].enabled, c.chap);
      EXPECT_EQ(back.set[chap].mandatory, c.chapMandatoryBack);
    }
  }
}

TEST(PppProfile, SetsOpenFromTheirRecordsAndWriteTheirBytes) {
  Profile p({3, 3, 2, 2, 2});
  PppState s = Open(p);
  EXPECT_TRUE(s.set[PPP_LOCAL_CHAP].enabled);
  EXPECT_TRUE(s.set[PPP_LOCAL_CHAP].mandatory);
  s.set[PPP_LOCAL_CHAP].localId = "0x41,\"BC\"";
  s.set[PPP_LOCAL_CHAP].remoteId = "\"far\"";
  s.set[PPP_LOCAL_CHAP].password = s.set[PPP_LOCAL_CHAP].confirmation = "secret";
  PppEnableSet(s, PPP_REMOTE_PAP, true);
  s.set[PPP_REMOTE_PAP].remoteId = "7";
  s.set[PPP_REMOTE_PAP].password = s.set[PPP_REMOTE_PAP].confirmation = "pw";
  s.lqm = 1;
  s.magic = 1;
  s.idleMode = 2;
  s.idleSeconds = 5;
  EXPECT_EQ(Commit(p, s), Cat({{3, 3, 2, 2, 2, 67, 3, 1, 0, 1, 200, 1, 7, 201, 2}, Str("pw"),
                               {138, 3, 0x41, 0x42, 0x43, 139, 3}, Str("far"), {140, 6}, Str("secret"),
                               Tail(1, true, 5000, 5000, 86400000)}));
  PppState back = Open(p);
  EXPECT_EQ(back.set[PPP_LOCAL_CHAP].password, "secret");
  EXPECT_EQ(back.set[PPP_LOCAL_CHAP].confirmation, "secret");
  EXPECT_EQ(back.set[PPP_REMOTE_PAP].remoteBytes, Bytes{7});
  EXPECT_EQ(back.idleMode, 2);
  EXPECT_EQ(back.idleSeconds, 5);
  EXPECT_EQ(back.lqm, 1);
}

TEST(PppProfile, IdleModesAndTheStoredWords) {
  struct Case {
    int mode;
    WORD seconds;
    DWORD stored[3];
    Bytes idle;
  };
  const Case cases[] = {
      {0, 0, {1999, 1999, 1999}, Idle(0, 0, 1999)},
      {1, 0, {1999, 1999, 1999}, Idle(1999, 1999, 1999)},
      {2, 5, {1999, 1999, 1999}, Idle(5000, 5000, 86400000)},
      {2, 5, {1999, 9000, 3000}, Idle(5000, 0, 86400000)},
      {2, 5, {1999, 9000, 9000}, Idle(5000, 0, 9000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.stored[1]);
    Profile p(Idle(c.stored[0], c.stored[1], c.stored[2]));
    PppState s = Open(p);
    s.idleMode = c.mode;
    s.idleSeconds = c.seconds;
    Commit(p, s);
    BYTE len = 0;
    const BYTE* v = PRFGetTag(&p.p, 132, &len, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Cat({{132, len}, Bytes(v, v + len)}), c.idle);
  }
}

TEST(PppProfile, DiscriminatorsOnlyWithMultilink) {
  Profile p(Cat({{19, 2, 1, 2, 83, 1, 9}, Tail(3, false, 1999, 1999, 1999)}), 256, PRF_PPP_MULTILINK);
  PppState s = Open(p);
  EXPECT_EQ(s.localDiscrimBytes, (Bytes{1, 2}));
  s.remoteDiscrim = "\"AB\"";
  Commit(p, s);
  BYTE len = 0;
  const BYTE* v = PRFGetTag(&p.p, 83, &len, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Bytes(v, v + len), (Bytes{'A', 'B'}));
  ASSERT_NE(PRFGetTag(&p.p, 19, &len, 0), nullptr);
  // Without the switch, OK deletes both.
  p.p.flags = 0;
  PppState plain = Open(p);
  Commit(p, plain);
  EXPECT_EQ(PRFGetTag(&p.p, 19, &len, 0), nullptr);
  EXPECT_EQ(PRFGetTag(&p.p, 83, &len, 0), nullptr);
}

TEST(PppProfile, ReaderRefusals) {
  struct Case {
    Bytes in;
    DWORD flags;
    DWORD name;
  };
  Bytes longDiscrim{19, 22};
  longDiscrim.resize(24, 1);
  const Case cases[] = {
      {{3, 2, 1, 1}, 0, PPP_LOCAL_AUTHENT_NAME},
      {{67, 4, 1, 1, 1, 1}, 0, PPP_REMOTE_AUTHENT_NAME},
      {{5, 2, 1, 1}, 0, PPP_LOCAL_MAGICNUM_NAME},
      {{4, 1, 1}, 0, PPP_LOCAL_LQM_NAME},
      {{68, 14, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, PPP_LOCAL_LQM_NAME},
      {{132, 4, 0, 0, 0, 0}, 0, PPP_IDLE_NAME},
      {longDiscrim, PRF_PPP_MULTILINK, PPP_LOCAL_DISCRIM_NAME},
      {{83, 22, 1}, PRF_PPP_MULTILINK, PPP_LOCAL_AUTHENT_NAME},  // runs past the profile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p(c.in, 256, c.flags);
    PppState s;
    const Refusal r = PppRead(&p.p, s);
    EXPECT_EQ(r.message, PRF_MSG_BAD_LENGTH);
    EXPECT_EQ(r.recordName, c.name);
  }
  // A long discriminator is no fault without multilink: it is not read.
  Profile plain(longDiscrim);
  PppState s;
  EXPECT_FALSE(PppRead(&plain.p, s));
}

TEST(PppProfile, FieldRefusalsNameTheirFieldAndTab) {
  struct Case {
    const char* what;
    int set;
    std::string local, remote, password, confirmation;
    DWORD message;
    int control, tab;
  };
  const Case cases[] = {
      {"local PAP without identifier", PPP_LOCAL_PAP, "", "", "p", "p", PPP_MSG_NO_LOCAL_ID, 257, PPP_LOCAL_PAP},
      {"remote PAP without identifier", PPP_REMOTE_PAP, "", "", "p", "p", PPP_MSG_NO_REMOTE_ID, 259, PPP_REMOTE_PAP},
      {"CHAP without remote identifier", PPP_LOCAL_CHAP, "1", "", "p", "p", PPP_MSG_NO_REMOTE_ID, 259, PPP_LOCAL_CHAP},
      {"identifier syntax", PPP_LOCAL_PAP, "0x4G", "", "p", "p", PPP_MSG_SYNTAX, 257, PPP_LOCAL_PAP},
      {"identifier too long", PPP_REMOTE_CHAP, "1", std::string("\"") + std::string(256, 'x') + "\"", "p", "p",
       PPP_MSG_TOO_LONG, 259, PPP_REMOTE_CHAP},
      {"no password", PPP_LOCAL_PAP, "1", "", "", "", PPP_MSG_NO_PASSWORD, 261, PPP_LOCAL_PAP},
      {"no confirmation", PPP_LOCAL_PAP, "1", "", "p", "", PPP_MSG_NO_CONFIRM, 268, PPP_LOCAL_PAP},
      {"confirmation differs", PPP_LOCAL_PAP, "1", "", "p", "q", PPP_MSG_NOT_CONFIRMED, 268, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p({9, 1, 1});
    PppState s = Open(p);
    PppEnableSet(s, c.set, true);
    s.set[c.set].localId = c.local;
    s.set[c.set].remoteId = c.remote;
    s.set[c.set].password = c.password;
    s.set[c.set].confirmation = c.confirmation;
    DWORD rc = 99;
    const Refusal r = PppCommit(&p.p, s, &rc);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.control, c.control);
    EXPECT_EQ(r.set, c.tab);
    EXPECT_EQ(p.bytes(), (Bytes{9, 1, 1}));  // nothing written
  }
  // Discriminators: 22 bytes are too many.
  Profile p({}, 256, PRF_PPP_MULTILINK);
  PppState s = Open(p);
  s.localDiscrim = "\"" + std::string(22, 'd') + "\"";
  const Refusal r = PppCommit(&p.p, s, nullptr);
  EXPECT_EQ(r.message, PPP_MSG_TOO_LONG);
  EXPECT_EQ(r.control, 1195);
}

TEST(PppProfile, SameAsReferences) {
  // Local PAP and Remote CHAP: equal password, the identifiers crosswise.
  Profile p(Cat({{136, 1, 5, 137, 2}, Str("pw"), {203, 1, 6, 202, 1, 5, 204, 2}, Str("pw")}));
  PppState s = Open(p);
  EXPECT_EQ(s.set[PPP_LOCAL_PAP].reference, PPP_REMOTE_CHAP);
  // A CHAP set takes no PAP set's values: it needs both identifiers.
  EXPECT_EQ(s.set[PPP_REMOTE_CHAP].reference, PPP_NO_SET);
  EXPECT_EQ(PppSameAsChoices(s, PPP_REMOTE_CHAP), (std::vector<int>{}));
  // Remote PAP enabled with Remote CHAP's remote identifier and password names it.
  s.set[PPP_REMOTE_PAP].remoteId = "0x05";
  s.set[PPP_REMOTE_PAP].password = "pw";
  PppEnableSet(s, PPP_REMOTE_PAP, true);
  EXPECT_EQ(s.set[PPP_REMOTE_PAP].reference, PPP_REMOTE_CHAP);
  // Switching Remote CHAP off gives both a copy that they keep.
  PppEnableSet(s, PPP_REMOTE_CHAP, false);
  EXPECT_EQ(s.set[PPP_LOCAL_PAP].localId, "0x05");
  EXPECT_EQ(s.set[PPP_REMOTE_PAP].remoteId, "0x05");
  EXPECT_EQ(s.set[PPP_REMOTE_PAP].password, "pw");
  // Each looked for an identical set again (in set order): Local PAP now names Remote PAP.
  EXPECT_EQ(s.set[PPP_REMOTE_PAP].reference, PPP_NO_SET);
  EXPECT_EQ(s.set[PPP_LOCAL_PAP].reference, PPP_REMOTE_PAP);
  // A chosen reference: the set takes its values.
  PppSetReference(s, PPP_REMOTE_PAP, PPP_NO_SET);
  PppSetReference(s, PPP_LOCAL_PAP, PPP_NO_SET);
  s.set[PPP_LOCAL_PAP].localId = "0x09";
  PppSetReference(s, PPP_REMOTE_PAP, PPP_LOCAL_PAP);
  EXPECT_EQ(s.set[PPP_REMOTE_PAP].remoteId, "0x09");
  s.set[PPP_LOCAL_PAP].confirmation = "pw";
  Commit(p, s);
  BYTE len = 0;
  EXPECT_EQ(PRFGetTag(&p.p, 203, &len, 0), nullptr);
  EXPECT_EQ(PRFGetTag(&p.p, 204, &len, 0), nullptr);
  for (const BYTE tag : {BYTE(136), BYTE(200)}) {
    const BYTE* id = PRFGetTag(&p.p, tag, &len, 0);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(Bytes(id, id + len), Bytes{9});
  }
}

TEST(PppProfile, PasswordsAreWipedFromTheStateOnceWritten) {
  Profile p;
  PppState s = Open(p);
  PppEnableSet(s, PPP_LOCAL_PAP, true);
  s.set[PPP_LOCAL_PAP].localId = "1";
  s.set[PPP_LOCAL_PAP].password = s.set[PPP_LOCAL_PAP].confirmation = "topsecret";
  Commit(p, s);
  EXPECT_TRUE(s.set[PPP_LOCAL_PAP].password.empty());
  EXPECT_TRUE(s.set[PPP_LOCAL_PAP].confirmation.empty());
  EXPECT_TRUE(s.set[PPP_LOCAL_PAP].passwordBytes.empty());
  BYTE len = 0;
  const BYTE* pw = PRFGetTag(&p.p, 137, &len, 0);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(std::string(pw, pw + len), "topsecret");
}

} // namespace
