#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "config/cards.h"
#include "win32/error.h"

namespace {

TEST(CardTypes, DescriptionLayoutIsTheInterfaceRecord) {
  EXPECT_EQ(offsetof(CFGC_CARD_DESC, ModelName), 4u);
  EXPECT_EQ(offsetof(CFGC_CARD_DESC, Ports), 52u);
  EXPECT_EQ(offsetof(CFGC_CARD_DESC, Flags), 84u);
}

TEST(CardTypes, LookUpByTypeIdAndPciId) {
  struct Case {
    DWORD id;
    INT row;
    const char* model;
  } cases[] = {
      {0x9010, 9, "K510-1P-PRI"}, {0x9052, 12, "K410"},        {0x9013, 15, "K510-2P-PRI"},
      {0x9033, 19, "K511-2P-PRI"}, {0x901F, 1, "K510 MBoard"}, {0x1234, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CFGFindCardType(c.id), c.row);
    EXPECT_EQ(CFGFindCardTypeByPciId(c.id), c.row);
    if (c.row >= 0) {
      EXPECT_STREQ(CFGCardType(c.row)->Desc.ModelName, c.model);
    }
  }
  // Type id 0 is the unknown type of row 0, whose model name is blank.
  EXPECT_EQ(CFGFindCardType(0), 0);
  EXPECT_EQ(std::string(CFGCardType(0)->Desc.ModelName), std::string(21, ' '));
  EXPECT_EQ(CFGCardType(CFG_CARD_TYPES), nullptr);
}

TEST(CardTypes, PortsFlagsAndStandardImages) {
  const CFG_CARD_TYPE* k511 = CFGCardType(18);
  EXPECT_EQ(k511->Desc.Ports[CFG_KIND_PRI], 1u);
  EXPECT_EQ(k511->Desc.Ports[CFG_KIND_DM], 1u);
  EXPECT_EQ(k511->Desc.Flags, CFG_CAP_MVIP | CFG_CAP_MODEMS);
  EXPECT_EQ(CFGCardType(7)->Desc.Ports[CFG_KIND_SR], 1u);
  EXPECT_EQ(CFGCardType(7)->Desc.Ports[CFG_KIND_BRI], 1u);
  for (DWORD row = 0; row < CFG_CARD_TYPES; ++row) {
    const CFG_CARD_TYPE* t = CFGCardType(row);
    EXPECT_EQ(t->PciDeviceId, t->Desc.TypeId);
    EXPECT_EQ(t->Firmware[0].Standard, row == 0 ? 0u : 1u);
    EXPECT_EQ(t->Firmware[1].Standard, 0u);
  }
}

TEST(CardTypes, ImageNameByLineVariant) {
  struct Case {
    DWORD row, variant;
    const char* name;
  } cases[] = {
      {9, 0, "CVNPPR"}, {9, 1, "CVNPPRA"}, {9, 2, "CVNPPR"}, {11, 1, ""},
      {12, 1, "CVNMPRA"}, {18, 2, "CVNPMP"}, {18, 1, ""},     {0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row * 10 + c.variant);
    ASSERT_NE(CFGCardImageName(c.row, c.variant), nullptr);
    EXPECT_STREQ(CFGCardImageName(c.row, c.variant), c.name);
  }
}

TEST(CardTypes, MixedLineVariantIsRefusedNotUsedAsIndex) {
  SetLastError(0);
  EXPECT_EQ(CFGCardImageName(9, 3), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CFGCardImageName(CFG_CARD_TYPES, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PortKinds, ProfilesPerVariant) {
  const CFG_PORT_KIND* isdnPri = CFGPortKind(CFG_VARIANT_ISDN, CFG_KIND_PRI);
  EXPECT_EQ(isdnPri->ProfileCount, 2u);
  EXPECT_EQ(isdnPri->ModuleId[0], 0x0010);
  EXPECT_EQ(isdnPri->ModuleId[1], 0x80FF);
  EXPECT_STREQ(isdnPri->NamePattern[0], "ISDN_PORT_PRI%d");
  EXPECT_STREQ(isdnPri->NamePattern[1], "CSU__PORT_PRI%d");
  EXPECT_STREQ(CFGPortKind(CFG_VARIANT_ATM, CFG_KIND_PRI)->NamePattern[0], "ATM__PORT_PRI%d");
  EXPECT_EQ(CFGPortKind(CFG_VARIANT_LEASED, CFG_KIND_PRI)->ModuleId[0], 0x0023);
  EXPECT_EQ(CFGPortKind(CFG_VARIANT_ISDN, CFG_KIND_SR)->Shared, 1u);
  EXPECT_EQ(CFGPortKind(CFG_VARIANT_LEASED, CFG_KIND_SR)->Shared, 1u);
  EXPECT_EQ(CFGPortKind(CFG_VARIANT_ATM, CFG_KIND_SR)->Shared, 0u);
  EXPECT_EQ(CFGPortKind(CFG_VARIANT_ATM, CFG_KIND_BRI)->Configurable, 0u);
  EXPECT_EQ(CFGPortKind(CFG_VARIANT_ATM, CFG_KIND_BRI)->ModuleId[0], CFG_NO_MODULE);
  EXPECT_EQ(CFGPortKind(3, 0), nullptr);
  EXPECT_EQ(CFGPortKind(0, CFG_PORT_KINDS), nullptr);
}

TEST(PortKinds, LabelFollowsSpecificSwitchAndSetupFlags) {
  struct Case {
    DWORD kind, variant;
    BOOL specific;
    DWORD flags;
    const char* label;
  } cases[] = {
      {4, 1, FALSE, 0, "T1/E1"},
      {4, 1, FALSE, 0x40, "T1/E1 ATM"},
      {4, 1, TRUE, 0, "T1/E1 ATM"},
      {4, 0, FALSE, 0x10, "ISDN PRI"},
      {4, 0, FALSE, 0x0F, "T1/E1"},
      {4, 2, TRUE, 0, "T1/E1 Leased Line Service"},
      {3, 2, TRUE, 0, "ISDN BRI"},
      {5, 0, FALSE, 0, "Digital Modems"},
      {2, 1, FALSE, 0, "SR"},
      {6, 0, FALSE, 0, "Unknown"},
      {0, 3, TRUE, 0, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.variant));
    CFGSetSetupFlags(c.flags);
    EXPECT_STREQ(CFGPortKindLabel(c.kind, c.variant, c.specific), c.label);
  }
  CFGSetSetupFlags(0);
}

TEST(Modules, NameFieldMatching) {
  struct Case {
    const char* field;
    INT row;
  } cases[] = {
      {"FR LINK", 1},  {"fr link", 1},  {"FRLA ADAPT", 6}, {"FRLA", 6},       {"FR", -1},
      {"X.25 PLP", 0}, {"X.25", -1},    {"PPP ", 4},       {"ISDN Q931", 9}, {"ORBOS KERNEL", 17},
      {"LS ", 7},      {"LSX", -1},     {"", -1},          {"FIRMWARE ", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CFGFindModule(c.field), c.row);
  }
  EXPECT_EQ(CFGFindModule(nullptr), -1);
}

TEST(Modules, IdAndAlternateId) {
  EXPECT_EQ(CFGFindModuleById(0x0013), 0);
  EXPECT_EQ(CFGFindModuleById(0x0012), 0);
  EXPECT_EQ(CFGFindModuleById(0x001A), 1);
  EXPECT_EQ(CFGFindModuleById(0x0024), 10);
  EXPECT_EQ(CFGFindModuleById(0x8100), 19);
  EXPECT_EQ(CFGFindModuleById(CFG_NO_MODULE), -1);
  EXPECT_EQ(CFGFindModuleById(0x0099), -1);
}

TEST(Modules, NetworkRoutinesArePluggedIntoTheirRow) {
  static int loads = 0;
  CFG_NET_LOAD load = [](void*, CARD_SLOT*) -> BOOL { return ++loads; };
  ASSERT_TRUE(CFGSetModuleNetworks(1, nullptr, nullptr, nullptr, load));
  ASSERT_NE(CFGModule(1)->Load, nullptr);
  CFGModule(1)->Load(nullptr, nullptr);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(CFGModule(0)->Load, nullptr);
  EXPECT_FALSE(CFGSetModuleNetworks(CFG_MODULES, nullptr, nullptr, nullptr, nullptr));
  CFGSetModuleNetworks(1, nullptr, nullptr, nullptr, nullptr);
}

TEST(Buses, OnlyPci) {
  EXPECT_EQ(CFGBusType(5), 5);
  EXPECT_EQ(CFGBusType(1), -1);
  EXPECT_STREQ(CFGBusName(5), "PCI");
  EXPECT_EQ(CFGBusName(-1), nullptr);
}

}  // namespace
