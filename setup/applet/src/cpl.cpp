// The control-panel entry: one applet, "WAN Setup".
#include <cstring>

#include "applet/orbset.h"
#include "setuplib/dlg.h"
#include "setuplib/sys.h"
#include "ui/resources.h"
#include "ui/user.h"
#include "win32/error.h"

namespace {

template <std::size_t N>
void Widen(WCHAR (&out)[N], const char* text) {
  std::size_t i = 0;
  for (; i + 1 < N && text[i] != '\0'; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

HINSTANCE Self() { return orb::rc::InstanceOf(reinterpret_cast<const void*>(&CPlApplet)); }

}  // namespace

extern "C" LONG CPlApplet(HWND owner, UINT message, LPARAM param1, LPARAM param2) {
  switch (message) {
    case CPL_INIT:
    case CPL_GETCOUNT:
      return 1;
    case CPL_INQUIRE: {
      // Filled, so that a control panel asking with the short record learns
      // the applet's icon and texts too.
      auto* info = reinterpret_cast<CPLINFO*>(param2);
      if (info == nullptr) return 1;
      info->idIcon = IDI_ORBSET;
      info->idName = IDS_ORBSET_APPLET;
      info->idInfo = IDS_ORBSET_TITLE;
      info->lData = 0;
      return 0;
    }
    case CPL_NEWINQUIRE: {
      auto* info = reinterpret_cast<NEWCPLINFOW*>(param2);
      if (info == nullptr) return 1;
      std::memset(info, 0, sizeof *info);
      info->dwSize = sizeof *info;
      info->dwFlags = 0;
      info->dwHelpContext = 1;
      info->lData = 0;
      info->hIcon = LoadIconA(Self(), MAKEINTRESOURCEA(IDI_ORBSET));
      char text[65] = {};
      DLGLoadString(IDS_ORBSET_APPLET, text, 33);
      Widen(info->szName, text);
      std::memset(text, 0, sizeof text);
      DLGLoadString(IDS_ORBSET_TITLE, text, 65);
      Widen(info->szInfo, text);
      Widen(info->szHelpFile, ORBSET_HELP_FILE);
      return 0;
    }
    default:
      return 0;
  }
}
