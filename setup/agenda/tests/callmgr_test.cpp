// The call manager's objects as the setup builds them.
#include "agenda/callmgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

TEST(CallManagerObjects, StackDefinitionAndProfileRecords) {
  AGD_CALLMGR_OBJECTS o;
  AGDBuildCallMgrObjects(&o);
  EXPECT_STREQ(o.Definition, "SISDN_CFGC_CM00=PISDN_CFGC_CM00|PISDN_CFGC_CM01|PISDN_CFGC_CM02");
  const std::vector<BYTE> bearers[3] = {{0x21, 4, 0x04, 0x02, 0x90, 0x90},
                                        {0x21, 5, 0x04, 0x03, 0x80, 0x90, 0xA3},
                                        {0x21, 5, 0x04, 0x03, 0x80, 0x90, 0xA1}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const BYTE* r = o.Profile[i].Record;
    std::vector<BYTE> head(AGD_PROFILE_HEAD, 0);
    std::snprintf(reinterpret_cast<char*>(head.data()), AGD_NAME, "PISDN_CFGC_CM%02d", i);
    head[23] = 0x10;
    head[24] = 3;
    head[25] = 1;
    EXPECT_EQ(std::vector<BYTE>(r, r + AGD_PROFILE_HEAD), head);
    std::vector<BYTE> tags = {0x61, 1, 0x00, 0x41, 2, 0xFF, 0xFF, 0x42, 1, 0x04};
    tags.insert(tags.end(), bearers[i].begin(), bearers[i].end());
    ASSERT_EQ(o.Profile[i].TagLength, tags.size());
    EXPECT_EQ(std::vector<BYTE>(r + AGD_PROFILE_HEAD, r + AGD_PROFILE_HEAD + tags.size()), tags);
  }
  EXPECT_EQ(AGD_PROFILE_HEAD + o.Profile[0].TagLength, 36u + 16u);
  EXPECT_EQ(AGD_PROFILE_HEAD + o.Profile[1].TagLength, 36u + 17u);
  EXPECT_EQ(AGD_PROFILE_HEAD + o.Profile[2].TagLength, 36u + 17u);
}

}  // namespace
