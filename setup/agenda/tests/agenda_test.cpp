// Names of board objects, stack definitions, request codes and the messages.
#include "agenda/agenda.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/error.h"

namespace {

TEST(ObjectNames, BuiltFromTheirParts) {
  struct Case {
    char type;
    const char* protocol;
    const char* owner;
    const char* suffix;
    const char* name;
  } cases[] = {
      {'S', "ISDN", "CFGC", "CM00", "SISDN_CFGC_CM00"}, {'P', "ISDN", "CFGC", "CM02", "PISDN_CFGC_CM02"},
      {'P', "DM", "SERD", "DFLT", "PDM___SERD_DFLT"},   {'S', "FRB", "CFGC", "F001", "SFRB__CFGC_F001"},
      {'P', "X25B", "CFGC", "X012", "PX25B_CFGC_X012"}, {'S', "MVIP", "TEST", "OUTS", "SMVIP_TEST_OUTS"},
      {'P', "LS", "CFGC", "X003", "PLS___CFGC_X003"},
  };
  for (const Case& c : cases) {
    char name[AGD_NAME];
    std::memset(name, 0x7F, sizeof name);
    ASSERT_TRUE(AGDMakeName(name, c.type, c.protocol, c.owner, c.suffix)) << c.name;
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(std::strlen(name), 15u);
  }
  char name[AGD_NAME];
  EXPECT_FALSE(AGDMakeName(name, 'X', "ISDN", "CFGC", "CM00"));
  EXPECT_FALSE(AGDMakeName(name, 'S', "ISDN_X", "CFGC", "CM00"));
  EXPECT_FALSE(AGDMakeName(name, 'S', "ISDN", "CFG", "CM00"));
  EXPECT_FALSE(AGDMakeName(name, 'S', "ISDN", "CFGC", "CM0"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(StackDefinitions, TheFormsTheSetupBuilds) {
  char def[264];
  const char* fr[] = {"PLS___CFGC_F001+PFRB__CFGC_F001"};
  ASSERT_TRUE(AGDStackDefinition(def, sizeof def, "SFRB__CFGC_F001", fr, 1));
  EXPECT_STREQ(def, "SFRB__CFGC_F001=PLS___CFGC_F001+PFRB__CFGC_F001");
  const char* x25[] = {"PLS___CFGC_X001+PLAPB_CFGC_X001+PX25B_CFGC_X001",
                       "PISDN_CFGC_X001+PLAPB_CFGC_X001+PX25B_CFGC_X001"};
  ASSERT_TRUE(AGDStackDefinition(def, sizeof def, "SX25B_CFGC_X001", x25, 2));
  EXPECT_STREQ(def,
               "SX25B_CFGC_X001=PLS___CFGC_X001+PLAPB_CFGC_X001+PX25B_CFGC_X001|"
               "PISDN_CFGC_X001+PLAPB_CFGC_X001+PX25B_CFGC_X001");
  const char* one[] = {"PISDN_CFGC_CM00"};
  EXPECT_FALSE(AGDStackDefinition(def, 20, "SISDN_CFGC_CM00", one, 1)) << "16 + 15 + NUL do not fit in 20";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(RequestCodes, OperationKindAndFlags) {
  EXPECT_EQ(AGD_CODE(AGD_READ, AGD_KIND_SVR, 0), 0x000301u);
  EXPECT_EQ(AGD_CODE(AGD_WRITE, AGD_KIND_SVR, AGD_MARK_LOAD), 0x800300u);
  EXPECT_EQ(AGD_CODE(AGD_WRITE, AGD_KIND_SVR, AGD_NO_AUTOLOAD), 0x400300u);
  EXPECT_EQ(AGD_CODE(AGD_DELETE, AGD_KIND_SVR, AGD_BOARD), 0x100302u);
  EXPECT_EQ(AGD_CODE(AGD_WRITE, AGD_KIND_PROFILE, AGD_ADD_ONLY | AGD_MARK_LOAD), 0x810100u);
  EXPECT_EQ(AGD_CODE(AGD_WRITE, AGD_KIND_STACK, AGD_DISPLAY), 0x200200u);
  EXPECT_EQ(AGD_CODE(AGD_READ, AGD_KIND_PROFILE, AGD_VALUE_ONLY), 0x020101u);
  EXPECT_EQ(AGD_CODE(AGD_LOAD, AGD_KIND_STACK, AGD_BOARD), 0x100204u);
  EXPECT_TRUE(AGDIsLoaded(0));
  EXPECT_TRUE(AGDIsLoaded(AGD_LOADED_MARKED)) << "an explicitly loaded object is loaded";
  EXPECT_FALSE(AGDIsLoaded(AGD_STORED));
  EXPECT_FALSE(AGDIsLoaded(0x80000000u));
}

TEST(Messages, FormattedFromTheSetupsTextsAndShownThroughTheHook) {
  static std::string shown;
  static DWORD caption, icon;
  EXPECT_EQ(AGDMessage(nullptr, 14000, 15039, AGD_ICON_STOP, 0x200001FDu), 0) << "no hook: not shown";
  AGDSetMessageHook([](HWND, DWORD c, DWORD, DWORD i, const char* text) -> INT {
    shown = text;
    caption = c;
    icon = i;
    return 1;
  });
  EXPECT_EQ(AGDMessage(nullptr, 14000, 15039, AGD_ICON_STOP, 0x200001FDu), 1);
  EXPECT_EQ(shown,
            "Error: 0x200001FD\rUnable to update data, the driver ORBGT4 is missing or is not working properly.");
  EXPECT_EQ(caption, 14000u);
  EXPECT_EQ(icon, AGD_ICON_STOP);
  AGDMessage(nullptr, 14000, 15042, AGD_ICON_STOP, 1, 0, "T1/E1", 0x200002C0u, "ISDN_PORT_PRI0");
  EXPECT_EQ(shown,
            "Adapter\t[1]\rPort\t[0] T1/E1\rError\t0200002C0 \rProfile\tISDN_PORT_PRI0\r\rUnable to save parameters.");
  AGDSetMessageHook(nullptr);
}

}  // namespace
