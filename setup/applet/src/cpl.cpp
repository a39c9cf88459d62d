// The control-panel entry: one applet, "WAN Setup".
#include <cstdlib>
#include <cstring>

#include "agenda/store.h"
#include "applet/mainwnd.h"
#include "applet/orbset.h"
#include "setuplib/dlg.h"
#include "setuplib/sys.h"
#include "ui/display.h"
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

// The slot the applet opens on: the first that holds a card.
DWORD FirstCard() {
  for (DWORD n = 0; n < CFG_SLOTS; ++n)
    if (CFGStore(CFG_WORKING)->Slots[n].Card.State != 0) return n;
  return 0;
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
    case CPL_DBLCLK: {
      // The library carries its own window system: a display that the host
      // program opened would not show these windows, so the library opens
      // the machine's display ($DISPLAY) itself when its windows have none.
      const char* display = std::getenv("DISPLAY");
      const bool shown = !orb::ui::display::Running() && display != nullptr && display[0] != '\0' &&
                         orb::ui::display::Start();
      if (!CFGOpenSetup(owner, FALSE, TRUE)) {
        if (shown) orb::ui::display::Stop();
        return static_cast<LONG>(ERROR_DLL_INIT_FAILED);
      }
      // The line selection of primary-rate ports and the setup's messages
      // are this library's dialogs.
      ORBSetDialogs(TRUE);
      ORB_PAGE_RECORD page = ORBPageRecord(FirstCard());
      const INT_PTR result = ORBRunMainWindow(owner, &page);
      ORBSetDialogs(FALSE);
      if (shown) orb::ui::display::Stop();
      CFGCloseSetup();
      return static_cast<LONG>(result);
    }
    default:
      return 0;
  }
}
