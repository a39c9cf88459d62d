// The header builders, byte for byte.
#include "prim/prim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Built {
  GT4_PRIM_HDR h;
  BYTE data[64];
};

TEST(PrimHeaders, EachBuilderSetsItsCodeAndClearsTheRest) {
  struct Case {
    WORD code;
    BYTE* (*build)(GT4_PRIM_HDR*, BYTE);
  };
  const Case cases[] = {{MGR_CLOSE_USER, PRIMHdrCloseUser},          {MGR_OPEN_USER, PRIMHdrOpenUser},
                        {MGR_CLOSE_STACK, PRIMHdrCloseStack},        {MGR_UNLINK_STACK, PRIMHdrUnlinkStack},
                        {MGR_QUERY_NAME_LIST, PRIMHdrQueryNameList}, {STD_DATA_ACK, PRIMHdrDataAck}};
  for (const Case& c : cases) {
    GT4_PRIM_HDR h;
    std::memset(&h, 0xAB, sizeof h);
    BYTE* at = c.build(&h, 0x17);
    EXPECT_EQ(h.Code, c.code);
    EXPECT_EQ(h.User, 0x17);
    EXPECT_EQ(h.Length, 0);
    EXPECT_EQ(h.Flags, 0);
    EXPECT_EQ(at, h.Address) << "the address field is returned";
    for (BYTE b : h.Address) EXPECT_EQ(b, 0);
  }
}

TEST(PrimHeaders, TextBuildersCopyTheTextWithItsNul) {
  struct Case {
    WORD code;
    BYTE* (*build)(GT4_PRIM_HDR*, BYTE, BYTE*, const char*);
    const char* text;
  };
  const Case cases[] = {{MGR_OPEN_STACK, PRIMHdrOpenStack, "ABC"},
                        {MGR_LINK_STACK, PRIMHdrLinkStackName, "SISDN_LOOP_OUT_"},
                        {MGR_ADD_PROFILE_STACK, PRIMHdrAddProfileStack, "SX=PA+PB|PC"},
                        {MGR_DELETE_NAME, PRIMHdrDeleteName, "PISDN_CFGC_CM00"},
                        {MGR_QUERY_NAME, PRIMHdrQueryName, "S"}};
  for (const Case& c : cases) {
    Built b;
    std::memset(&b, 0xAB, sizeof b);
    BYTE* end = c.build(&b.h, 2, b.data, c.text);
    size_t n = std::strlen(c.text) + 1;
    EXPECT_EQ(b.h.Code, c.code);
    EXPECT_EQ(b.h.Length, n) << c.text;
    EXPECT_EQ(std::memcmp(b.data, c.text, n), 0);
    EXPECT_EQ(end, b.data + n) << "the position behind the NUL";
    EXPECT_EQ(b.data[n], 0xAB) << "nothing written past it";
  }
}

TEST(PrimHeaders, LinkStackValueIsBigEndianAndCallerLengthsAreKept) {
  Built b;
  BYTE* at = PRIMHdrLinkStack(&b.h, 1, b.data, 0x0102);
  EXPECT_EQ(b.h.Code, MGR_LINK_STACK);
  EXPECT_EQ(b.h.Length, 2);
  EXPECT_EQ(b.data[0], 0x01);
  EXPECT_EQ(b.data[1], 0x02);
  EXPECT_EQ(at, b.h.Address);

  PRIMHdrIdentAccept(&b.h, 3, 12, 0x80);
  EXPECT_EQ(b.h.Code, MGR_IDENT_ACCEPT);
  EXPECT_EQ(b.h.Length, 12);
  EXPECT_EQ(b.h.Flags, 0x80);
  PRIMHdrDataReq(&b.h, 4, 300);
  EXPECT_EQ(b.h.Code, STD_DATA_REQ);
  EXPECT_EQ(b.h.Length, 300);
  EXPECT_EQ(b.h.Flags, 0);
}

TEST(PrimHeaders, UserIndexIsTakenAsAByte) {
  GT4_PRIM_HDR h;
  PRIMHdrOpenUser(&h, static_cast<BYTE>(0x1FF));
  EXPECT_EQ(h.User, 0xFF);
}

}  // namespace
