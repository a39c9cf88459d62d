// The pages a device's property-page provider hands to a sheet: the request
// it answers, and each page freed exactly once, whether the sheet takes it,
// refuses it, or it cannot be made.
#include <gtest/gtest.h>

#include "setuplib/dlg.h"

namespace {

struct Counted {
  int* released;
};
void Count(Counted* c) { ++*c->released; }

BOOL Refuse(PropSheetPage__*, LPARAM) { return FALSE; }
BOOL Keep(PropSheetPage__* page, LPARAM kept) {
  *reinterpret_cast<HPROPSHEETPAGE*>(kept) = page;
  return TRUE;
}

DLG_PROVIDED_PAGE<Counted>* NewPage(int* released, UINT templateId) {
  auto* p = new DLG_PROVIDED_PAGE<Counted>;
  p->record.released = released;
  p->dialog.templateId = templateId;
  return p;
}

TEST(ProvidedPage, EachPageIsFreedOnceWhenTheSheetLetsItGoOrAtOnceWhenItIsNotAdded) {
  int released = 0;
  HPROPSHEETPAGE kept = nullptr;
  EXPECT_TRUE((DLGProvidePage<Counted, Count>(NewPage(&released, 100), 7, Keep, reinterpret_cast<LPARAM>(&kept))));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(released, 0) << "held while the sheet has it";
  EXPECT_TRUE(DestroyPropertySheetPage(kept));
  EXPECT_EQ(released, 1);

  EXPECT_FALSE((DLGProvidePage<Counted, Count>(NewPage(&released, 100), 7, Refuse, 0)));
  EXPECT_EQ(released, 2) << "refused by the sheet";

  kept = nullptr;
  EXPECT_FALSE(
      (DLGProvidePage<Counted, Count>(NewPage(&released, 0), 7, Keep, reinterpret_cast<LPARAM>(&kept))));
  EXPECT_EQ(released, 3) << "a page without a template is never made";
  EXPECT_EQ(kept, nullptr);
}

TEST(ProvidedPage, ARequestNamesADeviceAndAWayToAddThePage) {
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
  SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, nullptr, &device};
  EXPECT_TRUE(DLGCheckPageRequest(&request, Keep));
  SP_PROPSHEETPAGE_REQUEST noDevice = request, badSize = request;
  noDevice.DeviceInfoData = nullptr;
  badSize.cbSize = sizeof request - 1;
  for (auto [r, add] : {std::pair{&noDevice, &Keep}, {&badSize, &Keep}, {&request, nullptr},
                        {static_cast<SP_PROPSHEETPAGE_REQUEST*>(nullptr), &Keep}}) {
    SetLastError(0);
    EXPECT_FALSE(DLGCheckPageRequest(r, add));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

}  // namespace
