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

// A text of the window system (Latin-1) as the test prints it (UTF-8).
std::string Printed(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Describe(HWND h) {
  char text[256] = "";
  GetWindowTextA(h, text, sizeof text);
  return ClassOf(h) + " " + std::to_string(GetDlgCtrlID(h)) + " \"" + Printed(text) + "\"";
}

std::string Place(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// The visible top-level windows, front first.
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

// A text as a control draws it: its "&" marks the next letter, "&&" is one "&".
std::string Shown(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::string TextOf(HWND h) { return drv::Text(h); }

std::string TabText(HWND tabs, int index) {
  char text[128] = "";
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  return text;
}

// The size a text takes in the control's font, drawn in `width` pixels with
// the format given (DT_CALCRECT added).
SIZE TextSize(HWND control, const std::string& text, int width, UINT format) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, width, 0};
  DrawTextA(dc, text.c_str(), -1, &r, format | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Whether the control's font draws the character with a glyph of its own,
// not with the "?" that stands for a character the font lacks.
bool Drawn(HWND control, unsigned char c) {
  if (c == '?' || c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;  // spacing and line breaks
  const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0));
  auto picture = [&](char shown) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(32, 32, 1, 32, nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    RECT all{0, 0, 32, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 0, 0, &shown, 1);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    orb::ui::Image image;
    orb::ui::CaptureBitmap(bitmap, &image);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return image.pixels;
  };
  return picture(static_cast<char>(c)) != picture('?');
}

// The checks of one control's texts against the room it has for them.
class Cuts {
 public:
  explicit Cuts(std::vector<std::string>* out) : out_(out) {}

  void Control(HWND h) {
    RECT client;
    GetClientRect(h, &client);
    const LONG style = GetWindowLongA(h, GWL_STYLE);
    const std::string text = TextOf(h);
    if (IsClass(h, WC_STATIC)) {
      Static(h, style, text, client);
    } else if (IsClass(h, WC_BUTTON)) {
      Button(h, style, text, client);
    } else if (IsClass(h, WC_EDIT)) {
      if (!(style & (ES_MULTILINE | ES_PASSWORD)) && !text.empty())
        Wide(h, text, drv::TextWidth(h, text) + 2, client.right);  // a pixel of margin each side
    } else if (IsClass(h, WC_COMBOBOX)) {
      DropList(h, style, client);
    } else if (IsClass(h, STATUSCLASSNAME)) {
      StatusParts(h);
    } else if (IsClass(h, WC_TABCONTROL)) {
      Tabs(h, client);
    } else if (IsClass(h, TOOLBARCLASSNAME)) {
      ToolbarButtons(h, client);
    }
  }

 private:
  void Add(HWND h, const std::string& what) { out_->push_back(Describe(h) + ": " + what); }
  // Every character of the text drawn as itself.
  void Readable(HWND h, const std::string& text) {
    for (unsigned char c : text)
      if (!Drawn(h, c)) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", c);
        Add(h, "\"" + Printed(text) + "\" shows \"?\" for the character " + code);
        return;
      }
  }
  void Wide(HWND h, const std::string& text, int needed, int room) {
    Readable(h, text);
    if (needed > room)
      Add(h, "\"" + Printed(text) + "\" needs " + std::to_string(needed) + " pixels, the control shows " +
                 std::to_string(room));
  }
  void High(HWND h, const std::string& text, int needed, int room) {
    if (needed > room)
      Add(h, "\"" + Printed(text) + "\" needs " + std::to_string(needed) + " pixels of height, the control shows " +
                 std::to_string(room));
  }

  void Static(HWND h, LONG style, const std::string& text, const RECT& client) {
    const LONG type = style & SS_TYPEMASK;
    if (text.empty()) return;
    const UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
    if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP || (style & SS_CENTERIMAGE)) {
      const SIZE s = TextSize(h, text, client.right, DT_SINGLELINE | DT_EXPANDTABS | prefix);
      Wide(h, text, s.cx, client.right);
      High(h, text, s.cy, client.bottom);
    } else if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) {
      // Wrapped at the control's width: the lines must all be seen.
      const SIZE s = TextSize(h, text, client.right, DT_WORDBREAK | DT_EXPANDTABS | prefix);
      Wide(h, text, s.cx, client.right);
      High(h, text, s.cy, client.bottom);
    }
  }

  void Button(HWND h, LONG style, const std::string& text, const RECT& client) {
    if (text.empty() || (style & (BS_BITMAP | BS_ICON))) return;
    const LONG type = style & BS_TYPEMASK;
    switch (type) {
      case BS_PUSHBUTTON:
      case BS_DEFPUSHBUTTON: {
        // Inside the raised edge, two pixels each side.
        const SIZE s = TextSize(h, text, client.right, DT_SINGLELINE);
        Wide(h, text, s.cx + 4, client.right);
        High(h, text, s.cy + 4, client.bottom);
        break;
      }
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: {
        // A 13-pixel mark and four pixels before the text.
        const int room = client.right - 17;
        if (style & BS_MULTILINE) {
          Readable(h, text);
          High(h, text, TextSize(h, text, room, DT_WORDBREAK).cy, client.bottom);
        } else {
          const SIZE s = TextSize(h, text, room, DT_SINGLELINE);
          Wide(h, text, s.cx + 17, client.right);
          High(h, text, s.cy, client.bottom);
        }
        break;
      }
      case BS_GROUPBOX:
        // The caption over the frame, eight pixels in, with a pixel of gap
        // each side before the frame's right edge.
        Wide(h, text, TextSize(h, text, client.right, DT_SINGLELINE).cx + 8 + 2 + 2, client.right);
        break;
      default:
        break;
    }
  }

  // A drop list shows its chosen item beside its button.
  void DropList(HWND h, LONG style, const RECT& client) {
    if ((style & 3) != CBS_DROPDOWNLIST || (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE))) return;
    const LRESULT chosen = SendMessageA(h, CB_GETCURSEL, 0, 0);
    if (chosen < 0) return;
    char text[256] = "";
    SendMessageA(h, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(text));
    // The sunken edge (two pixels each side), the button (a scroll bar's
    // width) and a pixel of margin.
    Wide(h, text, drv::TextWidth(h, text) + 2 + 2 + 2 + GetSystemMetrics(SM_CXVSCROLL), client.right);
  }

  void StatusParts(HWND h) {
    const int parts = static_cast<int>(SendMessageA(h, SB_GETPARTS, 0, 0));
    for (int i = 0; i < parts; ++i) {
      RECT r{};
      SendMessageA(h, SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
      char text[512] = "";
      SendMessageA(h, SB_GETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (text[0] == '\0') continue;
      Readable(h, text);
      // Inside the part's sunken edge, with three pixels each side.
      const int needed = drv::TextWidth(h, text) + 6;
      if (needed > r.right - r.left)
        Add(h, "part " + std::to_string(i) + " \"" + text + "\" needs " + std::to_string(needed) +
                   " pixels, the part shows " + std::to_string(r.right - r.left));
    }
  }

  void Tabs(HWND h, const RECT& client) {
    const int count = TabCtrl_GetItemCount(h);
    for (int i = 0; i < count; ++i) {
      RECT r{};
      SendMessageA(h, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
      const std::string text = TabText(h, i);
      if (r.left < 0 || r.right > client.right || r.top < 0 || r.bottom > client.bottom)
        Add(h, "tab " + std::to_string(i) + " \"" + text + "\" at " + Place(r) + " outside the control's " +
                   Place(client));
      Wide(h, text, drv::TextWidth(h, Shown(text)), r.right - r.left);
    }
  }

  void ToolbarButtons(HWND h, const RECT& client) {
    const int count = static_cast<int>(SendMessageA(h, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      RECT r{};
      if (!SendMessageA(h, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) continue;
      if (r.right > client.right || r.bottom > client.bottom)
        Add(h, "button " + std::to_string(i) + " at " + Place(r) + " outside the toolbar's " + Place(client));
    }
  }

  std::vector<std::string>* out_;
};

// What is cut in a top-level window: its own place off the screen, a
// visible control outside its parent's client area, a text its control does
// not show whole.
std::vector<std::string> CutIn(HWND top) {
  std::vector<std::string> out;
  RECT r;
  GetWindowRect(top, &r);
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (r.left < screen.left || r.top < screen.top || r.right > screen.right || r.bottom > screen.bottom)
    out.push_back(Describe(top) + ": at " + Place(r) + ", past the screen's " + Place(screen));
  Cuts cuts(&out);
  for (HWND h : drv::Children(top)) {
    if (!IsWindowVisible(h)) continue;
    HWND parent = GetParent(h);
    if (!(GetWindowLongA(h, GWL_STYLE) & WS_CHILD) || !IsWindow(parent)) {
      out.push_back(Describe(h) + ": shown among the controls of " + Describe(top) + " but no child window");
      continue;
    }
    RECT inside{}, own{};
    GetClientRect(parent, &inside);
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&inside), 2);
    GetWindowRect(h, &own);
    if (own.left < inside.left || own.top < inside.top || own.right > inside.right || own.bottom > inside.bottom)
      out.push_back(Describe(h) + ": at " + Place(own) + ", outside the client area " + Place(inside) + " of " +
                    Describe(parent));
    cuts.Control(h);
  }
  return out;
}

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
    if (TabText(tabs, i) != text) continue;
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
    return h ? CutIn(h) : error("no window " + f[1]);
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
