// orb-devprops: the machine's device properties. It shows the property
// sheet of one device with the pages its property-page provider adds (the
// provider that EnumPropPages32 names in the device's driver key), as the
// device manager does; when the sheet closes, a property change the pages
// left pending is sent to the device through the class installer.
//
//   orb-devprops INSTANCE-ID
//
// The adapters' provider, ORBSET.CPL's WanSetupPropPage, is linked into
// this program: the window system is a static library, so pages made by a
// loaded library would live in that library's own copy of it, away from
// this program's display. Any other provider is loaded by name (only the
// machine's own libraries). Exit status 0 when the sheet was shown, 1 with
// the reason otherwise, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "applet/pages.h"
#include "setuplib/dlg.h"
#include "ui/display.h"
#include "ui/prsht.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

std::vector<HPROPSHEETPAGE> g_pages;

BOOL AddPage(PropSheetPage__* page, LPARAM) {
  g_pages.push_back(page);
  return TRUE;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "orb-devprops: %s\n", what.c_str());
  return 1;
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  char text[260] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, nullptr, reinterpret_cast<BYTE*>(text), sizeof text,
                                         nullptr))
    return {};
  return text;
}

// The provider EnumPropPages32 names; "" when the device has none.
std::string ProviderEntry(HDEVINFO set, SP_DEVINFO_DATA* device) {
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return {};
  char entry[260] = {};
  DWORD type = 0, size = sizeof entry - 1;
  const bool ok = RegQueryValueExA(key, "EnumPropPages32", nullptr, &type, reinterpret_cast<BYTE*>(entry), &size) == 0 &&
                  type == REG_SZ;
  RegCloseKey(key);
  return ok ? entry : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: orb-devprops INSTANCE-ID\n");
    return 2;
  }
#if defined(ORB_DEVPROPS_CVNRASINST) && defined(ORB_DEVPROPS_CVNCOMINST)
  // The child devices' page providers of this build (an adapter's sheet
  // carries its children's pages), unless the module path names others.
  if (orb::win32::LocateModuleFile("CVNRASINST.DLL").empty())
    orb::win32::RegisterModuleFile("CVNRASINST.DLL", ORB_DEVPROPS_CVNRASINST);
  if (orb::win32::LocateModuleFile("CVNCOMINST.DLL").empty())
    orb::win32::RegisterModuleFile("CVNCOMINST.DLL", ORB_DEVPROPS_CVNCOMINST);
#endif
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{sizeof device};
  if (!SetupDiOpenDeviceInfoA(set, argv[1], nullptr, 0, &device))
    return Fail(std::string("no device ") + argv[1] + " on this machine");
  const std::string entry = ProviderEntry(set, &device);
  if (entry.empty()) return Fail(std::string(argv[1]) + " has no property pages");
  if (!orb::ui::display::Start()) return Fail("no display");
  SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, set, &device};
  const size_t comma = entry.rfind(',');
  const std::string library = entry.substr(0, comma), function = comma == std::string::npos ? "" : entry.substr(comma + 1);
  BOOL made = FALSE;
  if (strcasecmp(library.c_str(), "ORBSET.CPL") == 0 && function == "WanSetupPropPage") {
    made = WanSetupPropPage(&request, AddPage, 0);
  } else {
    HMODULE loaded = nullptr;
    auto provider = reinterpret_cast<PropPageProviderProc>(orb::win32::LoadSystemEntry(entry.c_str(), nullptr, &loaded));
    made = provider != nullptr && provider(&request, AddPage, 0);
  }
  if (!made || g_pages.empty()) {
    orb::ui::display::Stop();
    return Fail(std::string("the pages of ") + argv[1] + " cannot be shown: " + SYSErrorText(GetLastError()));
  }
  std::string caption = Property(set, &device, SPDRP_FRIENDLYNAME);
  if (caption.empty()) caption = Property(set, &device, SPDRP_DEVICEDESC);
  if (caption.empty()) caption = argv[1];
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPTITLE;
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(g_pages.size());
  header.phpage = g_pages.data();
  PropertySheetA(&header);
  orb::ui::display::Stop();
  // What the pages changed reaches the device as a property change.
  SP_DEVINSTALL_PARAMS_A install{sizeof install};
  if (SetupDiGetDeviceInstallParamsA(set, &device, &install) && (install.FlagsEx & DI_FLAGSEX_PROPCHANGE_PENDING)) {
    SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                DICS_FLAG_GLOBAL, 0};
    if (!SetupDiSetClassInstallParamsA(set, &device, &change.ClassInstallHeader, sizeof change) ||
        !SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device))
      std::fprintf(stderr, "orb-devprops: the property change of %s failed: %s\n", argv[1], SYSErrorText(GetLastError()));
  }
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}
