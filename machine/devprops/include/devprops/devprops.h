// The machine's device properties: the property sheet of one device with
// the pages its property-page provider adds (the provider that
// EnumPropPages32 names in the device's driver key), as the device manager
// shows it; when the sheet closes, a property change the pages left pending
// is sent to the device through the class installer (DIF_PROPERTYCHANGE).
//
// The adapters' provider, ORBSET.CPL's WanSetupPropPage, is linked in: the
// window system is a static library, so pages made by a loaded library
// would live in that library's own copy of it, away from this program's
// display. Any other provider is loaded by name (only the machine's own
// libraries).
#pragma once

#include <cstdio>

namespace orb::devprops {

// Shows the sheet of the device `instanceId` on the display DISPLAY names
// until it is closed: 0 when it was shown, 1 when it cannot be (the reason
// written to `errors`: no such device, no pages, no display, the provider's
// failure). A failed property change is written to `errors` too.
int ShowDeviceProperties(const char* instanceId, std::FILE* errors);

}  // namespace orb::devprops
