#include "devprops/devprops.h"

#include <string>
#include <vector>

#include "host/setup_lock.h"
#include "setuplib/dlg.h"
#include "ui/display.h"
#include "ui/prsht.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/setupapi.h"

namespace orb::devprops {
namespace {

BOOL AddPage(PropSheetPage__* page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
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
  const orb::registry::ScopedKey key(SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
  if (!key) return {};
  char entry[260] = {};
  DWORD type = 0, size = sizeof entry - 1;
  const bool ok =
      RegQueryValueExA(key.get(), "EnumPropPages32", nullptr, &type, reinterpret_cast<BYTE*>(entry), &size) == 0 &&
      type == REG_SZ;
  return ok ? entry : "";
}

// Asks the provider for the device's pages; its library, loaded by name,
// in `*library` until the sheet is gone.
bool MakePages(const std::string& entry, SP_PROPSHEETPAGE_REQUEST* request, std::vector<HPROPSHEETPAGE>* pages,
               HMODULE* library) {
  auto provider = reinterpret_cast<PropPageProviderProc>(orb::win32::LoadSystemEntry(entry.c_str(), nullptr, library));
  return provider != nullptr && provider(request, AddPage, reinterpret_cast<LPARAM>(pages));
}

// The libraries the pages load by name, this build's unless the module
// path names others: the adapters' page provider (ORBSET.CPL), the child
// devices' (an adapter's sheet carries its children's pages) and the Call
// Setup's library, which the adapter's page and the RAS and COM-port pages
// open as the control panel's setup does.
void FindBuiltLibraries() {
  const struct {
    const char* name;
    const char* file;
  } built[] = {
#ifdef ORB_DEVPROPS_ORBSET
      {"ORBSET.CPL", ORB_DEVPROPS_ORBSET},
#endif
#ifdef ORB_DEVPROPS_CVNRASINST
      {"CVNRASINST.DLL", ORB_DEVPROPS_CVNRASINST},
#endif
#ifdef ORB_DEVPROPS_CVNCOMINST
      {"CVNCOMINST.DLL", ORB_DEVPROPS_CVNCOMINST},
#endif
#ifdef ORB_DEVPROPS_DIALPLAN
      {"DIALPLAN.DLL", ORB_DEVPROPS_DIALPLAN},
#endif
      {nullptr, nullptr},
  };
  for (const auto& b : built) {
    if (b.name != nullptr && orb::win32::LocateModuleFile(b.name).empty()) orb::win32::RegisterModuleFile(b.name, b.file);
  }
}

int Shown(HDEVINFO set, SP_DEVINFO_DATA* device, const char* instanceId, std::FILE* errors) {
  const std::string entry = ProviderEntry(set, device);
  if (entry.empty()) {
    std::fprintf(errors, "orb-devprops: %s has no property pages\n", instanceId);
    return 1;
  }
  if (!orb::ui::display::Start()) {
    std::fprintf(errors, "orb-devprops: no display\n");
    return 1;
  }
  std::vector<HPROPSHEETPAGE> pages;
  SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, set, device};
  HMODULE provider = nullptr;
  if (!MakePages(entry, &request, &pages, &provider) || pages.empty()) {
    const DWORD error = GetLastError();
    for (HPROPSHEETPAGE page : pages) DestroyPropertySheetPage(page);
    if (provider != nullptr) FreeLibrary(provider);
    orb::ui::display::Stop();
    // The adapter setup keeps its lock while it is open: its pages are
    // shown once it is closed.
    const std::string holder = error == ERROR_ALREADY_EXISTS ? orb::host::SetupLockHolder() : "";
    if (!holder.empty())
      std::fprintf(errors, "orb-devprops: the adapter setup is open in %s: close it to see the pages of %s\n",
                   holder.c_str(), instanceId);
    else
      std::fprintf(errors, "orb-devprops: the pages of %s cannot be shown: %s\n", instanceId, SYSErrorText(error));
    return 1;
  }
  std::string caption = Property(set, device, SPDRP_FRIENDLYNAME);
  if (caption.empty()) caption = Property(set, device, SPDRP_DEVICEDESC);
  if (caption.empty()) caption = instanceId;
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPTITLE;
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(pages.size());
  header.phpage = pages.data();
  PropertySheetA(&header);
  if (provider != nullptr) FreeLibrary(provider);
  orb::ui::display::Stop();
  // What the pages changed reaches the device as a property change.
  SP_DEVINSTALL_PARAMS_A install{sizeof install};
  if (SetupDiGetDeviceInstallParamsA(set, device, &install) && (install.FlagsEx & DI_FLAGSEX_PROPCHANGE_PENDING)) {
    SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                DICS_FLAG_GLOBAL, 0};
    if (!SetupDiSetClassInstallParamsA(set, device, &change.ClassInstallHeader, sizeof change) ||
        !SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, device))
      std::fprintf(errors, "orb-devprops: the property change of %s failed: %s\n", instanceId,
                   SYSErrorText(GetLastError()));
  }
  return 0;
}

}  // namespace

int ShowDeviceProperties(const char* instanceId, std::FILE* errors) {
  FindBuiltLibraries();
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{sizeof device};
  int status = 1;
  if (!SetupDiOpenDeviceInfoA(set, instanceId, nullptr, 0, &device))
    std::fprintf(errors, "orb-devprops: no device %s on this machine\n", instanceId);
  else
    status = Shown(set, &device, instanceId, errors);
  SetupDiDestroyDeviceInfoList(set);
  return status;
}

}  // namespace orb::devprops
