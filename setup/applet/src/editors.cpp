// The editors the setup opens: the profile editors (STKFORMS, the library
// loaded through its exports) behind the main window's Port Properties and
// the network editors, and the X.25 and Frame Relay network editors with
// their network lists behind the protocol modules.
#include <cstddef>
#include <string>

#include "agenda/ports.h"
#include "networks/netdialog.h"
#include "orbset_internal.h"
#include "pairs/pairs.h"
#include "stkforms/prf.h"
#include "ui/resources.h"
#include "win32/module.h"

namespace {

// The agenda's profile descriptor is laid out as the editors' own.
static_assert(sizeof(PPF_EDIT_PROFILE) == sizeof(PRFPROFILE));
static_assert(offsetof(PPF_EDIT_PROFILE, Used) == offsetof(PRFPROFILE, used));
static_assert(offsetof(PPF_EDIT_PROFILE, Capacity) == offsetof(PRFPROFILE, capacity));
static_assert(offsetof(PPF_EDIT_PROFILE, Data) == offsetof(PRFPROFILE, data));
static_assert(offsetof(PPF_EDIT_PROFILE, Changed) == offsetof(PRFPROFILE, changed));
static_assert(offsetof(PPF_EDIT_PROFILE, Title) == offsetof(PRFPROFILE, title));
static_assert(offsetof(PPF_EDIT_PROFILE, Flags) == offsetof(PRFPROFILE, flags));

// The profile editors' library: its exports by name. It carries its own
// templates, texts and dialog framework, as a library loaded beside this one.
using PortEditorExport = INT (*)(HWND, PRFPROFILE*, PRFPROFILE*);

// The port editors (PPF_EDITOR_*) and their exports' names.
constexpr PairEntry kPortEditors[] = {
    {PPF_EDITOR_LS, "PRFInputLSPort"},   {PPF_EDITOR_ISDN, "PRFInputISDNPort"}, {PPF_EDITOR_ATM, "PRFInputATMPort"},
    {PPF_EDITOR_DDS, "PRFInputDDSPort"}, {PPF_EDITOR_DM, "PRFInputDMPort"},
};
PortEditorExport g_portEditors[PPF_EDITORS] = {};

// The agenda calls a port editor with its own descriptor, laid out as the
// editors' (checked above).
template <DWORD Which>
INT PortEditor(HWND owner, PPF_EDIT_PROFILE* first, PPF_EDIT_PROFILE* second) {
  return g_portEditors[Which](owner, reinterpret_cast<PRFPROFILE*>(first), reinterpret_cast<PRFPROFILE*>(second));
}
constexpr PPF_PORT_EDITOR kPortEditorCalls[PPF_EDITORS] = {
    PortEditor<PPF_EDITOR_LS>, PortEditor<PPF_EDITOR_ISDN>, PortEditor<PPF_EDITOR_ATM>, PortEditor<PPF_EDITOR_DDS>,
    PortEditor<PPF_EDITOR_DM>,
};

// "STKFORMS.DLL" where the module loader finds it, else the library file
// beside this one (the setup installs them together).
HMODULE LoadEditorLibrary() {
  if (HMODULE found = LoadLibraryA("STKFORMS.DLL")) return found;
  char path[MAX_PATH] = "";
  const HINSTANCE self = orb::rc::InstanceOf(reinterpret_cast<const void*>(&LoadEditorLibrary));
  if (GetModuleFileNameA(reinterpret_cast<HMODULE>(self), path, sizeof path) == 0) return nullptr;
  std::string directory = path;
  const size_t slash = directory.find_last_of("/\\");
  directory = slash == std::string::npos ? std::string(".") : directory.substr(0, slash);
  return LoadLibraryA((directory + "/libstkforms.so").c_str());
}

template <class F>
F Export(HMODULE library, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(library, name));
}

}  // namespace

void orbset::WireEditors() {
  static const bool wired = [] {
    // Without the editors' library Port Properties says, with the system's
    // error text, that no editor is installed; the networks editor opens no
    // profile editor. The library stays loaded for the process's life.
    if (HMODULE library = LoadEditorLibrary()) {
      for (const PairEntry& row : kPortEditors) {
        const auto which = static_cast<DWORD>(row.code);
        g_portEditors[which] = Export<PortEditorExport>(library, row.name);
        if (g_portEditors[which]) PPFSetPortEditor(which, kPortEditorCalls[which]);
      }
      const NET_PROFILE_EDITORS network{
          Export<NET_PROFILE_EDITOR>(library, "PRFInputLS"),  Export<NET_PROFILE_EDITOR>(library, "PRFInputISDN"),
          Export<NET_PROFILE_EDITOR>(library, "PRFInputDDS"), Export<NET_PROFILE_EDITOR>(library, "PRFInputFR"),
          Export<NET_PROFILE_EDITOR>(library, "PRFInputX25FRM"),
          Export<NET_PROFILE_EDITOR>(library, "PRFInputX25PKT")};
      NETSetProfileEditors(&network);
    }
    NETRegisterModules();
    // A port's new line variant: the networks of the card's modules may no
    // longer fit it, and the interface store is read again at its next use.
    static const PPF_INTERFACE ports{orbset::CFGCardHasNetworks, [] {
                                       const auto held = orbset::HoldInterfaceStore();
                                       orbset::State().interfaceLoaded = FALSE;
                                     }};
    PPFSetInterface(&ports);
    return true;
  }();
  (void)wired;
}
