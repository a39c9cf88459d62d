// The window inspector of the desktop tests: a module loaded into one of the
// machine's programs (LD_PRELOAD) that lets the test see the program's
// windows as the window system has them and act on them as a user does,
// through the test driver, while the program runs as it always does.
//
// The test names a socket it listens on in ORB_WINDOW_INSPECTOR; the module
// connects to it and answers the test's requests, one a line, its fields
// separated by tabs. Each answer is its lines, then a line ".":
//
//   windows                  the visible top-level windows, front first: a
//                            line each, "HWND XWINDOW STYLE LEFT TOP RIGHT
//                            BOTTOM CLASS TITLE" (XWINDOW 0 while X does not
//                            show it)
//   settle                   waits until every window's thread is idle
//   cut HWND                 what a user would see cut in the window: a line
//                            for each control outside its parent's client
//                            area and each text wider (or taller) than its
//                            control shows; none when nothing is cut
//   picture HWND PATH        the window's own picture, written as a PNG
//   menu TITLE ITEM...       the items chosen from the window's menu bar, one
//                            menu after the other (their texts without "&")
//   type TITLE ID TEXT       the control's text replaced by TEXT, typed
//   status TITLE             the texts of the status bar's parts in the window
//                            TITLE, a line each
//   wait TITLE               waits for a visible window of that title
//   click TITLE CONTROL      a click on a control of the window TITLE, named
//                            by its id or its text (without "&")
//   choose TITLE CONTROL TEXT the item TEXT of that list, drop list, list
//                            view, tree or tab control chosen with a click
//   close                    Cancel to every dialog, a close to every other
//                            window: the program ends as its user ends it
//
// A request that cannot be carried out answers "error: WHY". The module
// takes itself out of the environment, so that the programs this one
// starts run without it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/commctrl.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "testsupport/window_cuts.h"
#include "ui/windows.h"

namespace {

namespace drv = orb::ui::driver;

std::string Hex(HWND h) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return text;
}

HWND WindowOf(const std::string& hex) {
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(hex.c_str(), nullptr, 16)));
  return IsWindow(h) ? h : nullptr;
}

std::string ClassOf(HWND h) {
  char text[64] = "";
  GetClassNameA(h, text, sizeof text);
  return text;
}

bool IsClass(HWND h, const char* name) { return strcasecmp(ClassOf(h).c_str(), name) == 0; }

std::string Describe(HWND h) { return ClassOf(h) + " " + std::to_string(GetDlgCtrlID(h)); }

std::vector<HWND> TopLevel() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND h, LPARAM out) {
        if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

std::string TextOf(HWND h) { return drv::Text(h); }

// The tree item of that label, searched through every level.
HTREEITEM TreeItem(HWND tree, HTREEITEM from, const std::string& text) {
  for (HTREEITEM i = from; i; i = TreeView_GetNextSibling(tree, i)) {
    char label[256] = "";
    TVITEMA item{};
    item.mask = TVIF_TEXT;
    item.hItem = i;
    item.pszText = label;
    item.cchTextMax = sizeof label;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    if (text == label) return i;
    if (HTREEITEM below = TreeItem(tree, TreeView_GetChild(tree, i), text)) return below;
  }
  return nullptr;
}

// A list view's item of that text, chosen with a click on its label.
std::string ChooseListViewItem(HWND list, const std::string& text) {
  const std::vector<std::string> items = drv::ListItems(list);
  const auto found = std::find(items.begin(), items.end(), text);
  if (found == items.end()) return "error: no list item \"" + text + "\"";
  const int index = static_cast<int>(found - items.begin());
  SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
  RECT r{};
  r.left = LVIR_LABEL;
  if (!SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)))
    return "error: list item \"" + text + "\" not shown";
  if (!drv::ClickAt(list, (r.left + r.right) / 2, (r.top + r.bottom) / 2)) return "error: the click was not taken";
  return ListView_GetNextItem(list, -1, LVNI_SELECTED) == index ? "" : "error: the click did not select \"" + text + "\"";
}

// The first tab of that text, chosen with a click.
std::string ChooseTab(HWND tabs, const std::string& text) {
  for (int i = 0; i < TabCtrl_GetItemCount(tabs); ++i) {
    if (orb::test::TabText(tabs, i) != text) continue;
    RECT r{};
    SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    if (!drv::ClickAt(tabs, (r.left + r.right) / 2, (r.top + r.bottom) / 2)) return "error: the click was not taken";
    return TabCtrl_GetCurSel(tabs) == i ? "" : "error: the click did not show \"" + text + "\"";
  }
  return "error: no tab \"" + text + "\"";
}

std::string Choose(HWND control, const std::string& text) {
  if (IsClass(control, WC_LISTVIEW)) return ChooseListViewItem(control, text);
  if (IsClass(control, WC_TABCONTROL)) return ChooseTab(control, text);
  if (!IsClass(control, WC_TREEVIEW))
    return drv::SelectListItem(control, text) ? "" : "error: no item \"" + text + "\" to choose";
  HTREEITEM item = TreeItem(control, TreeView_GetRoot(control), text);
  if (!item) return "error: no tree item \"" + text + "\"";
  SendMessageA(control, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  RECT r{};
  std::memcpy(&r, &item, sizeof item);  // the item goes in, its rectangle comes out
  if (!SendMessageA(control, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)))
    return "error: tree item \"" + text + "\" not shown";
  if (!drv::ClickAt(control, (r.left + r.right) / 2, (r.top + r.bottom) / 2)) return "error: the click was not taken";
  return TreeView_GetSelection(control) == item ? "" : "error: the click did not select \"" + text + "\"";
}

HWND Titled(const std::string& title) { return drv::WaitForWindow({-1, "", title}, 30000); }

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  return fields;
}

// One request's answer lines.
std::vector<std::string> Answer(const std::vector<std::string>& f) {
  const std::string& what = f[0];
  auto error = [](const std::string& why) { return std::vector<std::string>{"error: " + why}; };
  if (what == "windows") {
    std::vector<std::string> out;
    for (HWND h : TopLevel()) {
      RECT r;
      GetWindowRect(h, &r);
      char style[16];
      std::snprintf(style, sizeof style, "%08x", static_cast<unsigned>(GetWindowLongA(h, GWL_STYLE)));
      out.push_back(Hex(h) + "\t" + std::to_string(orb::ui::display::XWindowOf(h)) + "\t" + style + "\t" +
                    std::to_string(r.left) + "\t" + std::to_string(r.top) + "\t" + std::to_string(r.right) + "\t" +
                    std::to_string(r.bottom) + "\t" + ClassOf(h) + "\t" + TextOf(h));
    }
    return out;
  }
  if (what == "settle") {
    for (HWND h : TopLevel())
      if (!drv::Settle(h, 10000)) return error(Describe(h) + " is still busy");
    return {};
  }
  if (what == "cut" && f.size() == 2) {
    HWND h = WindowOf(f[1]);
    return h ? orb::test::WhatIsCut(h) : error("no window " + f[1]);
  }
  if (what == "picture" && f.size() == 3) {
    HWND h = WindowOf(f[1]);
    orb::ui::Image image;
    if (!h || !orb::ui::CaptureWindow(h, &image)) return error("no picture of " + f[1]);
    return orb::ui::WritePng(image, f[2]) ? std::vector<std::string>{} : error("cannot write " + f[2]);
  }
  if (what == "status" && f.size() == 2) {
    HWND window = Titled(f[1]);
    HWND bar = window ? drv::Find(window, {-1, STATUSCLASSNAME, ""}) : nullptr;
    if (!bar) return error("no status bar in " + f[1]);
    std::vector<std::string> out;
    const int parts = static_cast<int>(SendMessageA(bar, SB_GETPARTS, 0, 0));
    for (int i = 0; i < parts; ++i) {
      char text[512] = "";
      SendMessageA(bar, SB_GETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.emplace_back(text);
    }
    return out;
  }
  if (what == "wait" && f.size() == 2) return Titled(f[1]) ? std::vector<std::string>{} : error("no window " + f[1]);
  if ((what == "click" && f.size() == 3) || (what == "choose" && f.size() == 4)) {
    HWND window = Titled(f[1]);
    if (!window) return error("no window " + f[1]);
    // The control by its id, or by its text.
    const bool byId = !f[2].empty() && f[2].find_first_not_of("0123456789") == std::string::npos;
    HWND control = byId ? drv::FindById(window, std::atoi(f[2].c_str())) : drv::FindByText(window, f[2]);
    if (!control) return error("no control " + f[2] + " in " + f[1]);
    if (what == "click") return drv::Click(control) ? std::vector<std::string>{} : error("the click was not taken");
    const std::string why = Choose(control, f[3]);
    drv::Settle(window);
    return why.empty() ? std::vector<std::string>{} : std::vector<std::string>{why};
  }
  if (what == "menu" && f.size() >= 3) {
    HWND window = Titled(f[1]);
    if (!window) return error("no window " + f[1]);
    if (!drv::OpenMenuBarItem(window, f[2])) return error("no menu " + f[2] + " to open in " + f[1]);
    for (size_t i = 3; i < f.size(); ++i) {
      HWND popup = drv::WaitForPopupMenu();
      if (!popup || !drv::ChooseMenuItem(popup, f[i])) return error("no item " + f[i] + " to choose");
    }
    return {};
  }
  if (what == "type" && f.size() == 4) {
    HWND window = Titled(f[1]);
    HWND control = window ? drv::FindById(window, std::atoi(f[2].c_str())) : nullptr;
    if (!control) return error("no control " + f[2] + " in " + f[1]);
    SetWindowTextA(control, "");
    return drv::FocusAndType(control, f[3]) ? std::vector<std::string>{} : error("the text was not taken");
  }
  if (what == "close") {
    for (HWND h : TopLevel()) {
      if (IsClass(h, "#32770"))
        PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
      else if (GetWindowLongA(h, GWL_STYLE) & WS_CAPTION)
        PostMessageA(h, WM_CLOSE, 0, 0);
    }
    return {};
  }
  return error("no request \"" + what + "\"");
}

void Serve(std::string path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "window inspector: no test listens on %s\n", path.c_str());
    if (fd >= 0) close(fd);
    return;
  }
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const std::vector<std::string> fields = Split(line);
      std::string reply;
      for (const std::string& l : fields.empty() ? std::vector<std::string>{"error: an empty request"} : Answer(fields))
        reply += l + "\n";
      reply += ".\n";
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = write(fd, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
  }
  close(fd);
}

// This module taken out of LD_PRELOAD, whatever else it names.
void LeaveTheEnvironment() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload) return;
  std::string kept;
  std::stringstream in(preload);
  for (std::string entry; std::getline(in, entry, ':');)
    if (!entry.empty() && entry.find("orb_window_inspector") == std::string::npos) kept += (kept.empty() ? "" : ":") + entry;
  if (kept.empty())
    unsetenv("LD_PRELOAD");
  else
    setenv("LD_PRELOAD", kept.c_str(), 1);
}

__attribute__((constructor)) void Load() {
  const char* path = std::getenv("ORB_WINDOW_INSPECTOR");
  if (!path) return;
  std::string socketPath = path;
  unsetenv("ORB_WINDOW_INSPECTOR");
  LeaveTheEnvironment();
  std::thread(Serve, socketPath).detach();
}

}  // namespace
