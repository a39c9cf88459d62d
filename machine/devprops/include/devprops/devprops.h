// The machine's device properties: the property sheet of one device with
// the pages its property-page provider adds (the provider that
// EnumPropPages32 names in the device's driver key), as the device manager
// shows it; when the sheet closes, a property change the pages left pending
// is sent to the device through the class installer (DIF_PROPERTYCHANGE).
//
// Every provider is loaded by name (only the machine's own libraries), the
// adapters' ORBSET.CPL's WanSetupPropPage as the children's: the adapter's
// pages and its children's then share ORBSET.CPL's configuration store.
#pragma once

#include <cstdio>

namespace orb::devprops {

// Shows the sheet of the device `instanceId` on the display DISPLAY names
// until it is closed: 0 when it was shown, 1 when it cannot be (the reason
// written to `errors`: no such device, no pages, no display, the provider's
// failure). A failed property change is written to `errors` too.
int ShowDeviceProperties(const char* instanceId, std::FILE* errors);

}  // namespace orb::devprops
