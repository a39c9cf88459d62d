// The editors the setup opens: the profile editors (STKFORMS) behind the
// main window's Port Properties, and the X.25 and Frame Relay network
// editors with their network lists behind the protocol modules.
#include <cstddef>
#include <string>

#include "agenda/ports.h"
#include "networks/netdialog.h"
#include "orbset_internal.h"
#include "stkforms/stkforms.h"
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

PRFPROFILE* Profile(PPF_EDIT_PROFILE* p) { return reinterpret_cast<PRFPROFILE*>(p); }

template <INT (*Editor)(HWND, PRFPROFILE*, PRFPROFILE*)>
INT PortEditor(HWND owner, PPF_EDIT_PROFILE* first, PPF_EDIT_PROFILE* second) {
  return Editor(owner, Profile(first), Profile(second));
}

// The editors' templates and texts: their language library beside this
// library ("StkformsRes<language>.dll"). The editors' code is part of this
// library, so that their windows live in its window system.
// The editors' template ids overlap this library's own: without their
// library they are not offered (FALSE).
bool LoadEditorTexts() {
  char path[MAX_PATH] = "";
  const HINSTANCE self = orb::rc::InstanceOf(reinterpret_cast<const void*>(&LoadEditorTexts));
  if (GetModuleFileNameA(reinterpret_cast<HMODULE>(self), path, sizeof path) == 0) return false;
  std::string directory = path;
  const size_t slash = directory.find_last_of("/\\");
  directory = slash == std::string::npos ? std::string(".") : directory.substr(0, slash);
  HINSTANCE texts = orb::rc::LoadLanguageLibrary(directory, "StkformsRes");
  if (texts == nullptr) return false;
  PRFSetModule(texts);
  return true;
}

}  // namespace

void orbset::WireEditors() {
  static const bool wired = [] {
    // Without the editors' texts Port Properties says, with the system's
    // error text, that no editor is installed.
    if (LoadEditorTexts()) {
      PPFSetPortEditor(PPF_EDITOR_LS, PortEditor<PRFInputLSPort>);
      PPFSetPortEditor(PPF_EDITOR_ISDN, PortEditor<PRFInputISDNPort>);
      PPFSetPortEditor(PPF_EDITOR_ATM, PortEditor<PRFInputATMPort>);
      PPFSetPortEditor(PPF_EDITOR_DDS, PortEditor<PRFInputDDSPort>);
      PPFSetPortEditor(PPF_EDITOR_DM, PortEditor<PRFInputDMPort>);
    }
    NETRegisterModules();
    return true;
  }();
  (void)wired;
}
