#include "views/main_toolbar.h"

#include <cstring>
#include <string>

#include "analyzerres/resource.h"
#include "engine/ui_requests.h"
#include "ui/commctrl.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {

namespace {


TBBUTTON Button(int image, int command, BYTE state, BYTE style, DWORD_PTR data = 0) {
  TBBUTTON b{};
  b.iBitmap = image;
  b.idCommand = command;
  b.fsState = state;
  b.fsStyle = style;
  b.dwData = data;
  return b;
}

TBBUTTON Separator() { return Button(0, 0, 0, TBSTYLE_SEP); }

}  // namespace

ToolbarMode ToolbarModeFor(const BoardConfig* config) {
  if (!config) return ToolbarMode::kNone;
  const LineRecord* lines = Lines(config);
  DWORD total = 0;
  bool wide = false;
  for (BYTE i = 0; i < config->lineCount; ++i) {
    total += ChannelCount(&lines[i]);
    wide |= ChannelCount(&lines[i]) >= 2;
  }
  if (total >= 4) return ToolbarMode::kLines;
  if (config->lineCount == 1)
    return lines[0].Class() == kClassChannelised && ChannelCount(&lines[0]) >= 2 ? ToolbarMode::kLines
                                                                          : ToolbarMode::kChannels;
  return wide ? ToolbarMode::kLines : ToolbarMode::kChannels;
}

std::vector<UINT> ProtocolChoicesFor(const LineRecord* line, const ChannelRecord* channel) {
  if (line->Class() == kClassAtm) return {IDM_PROTOCOL_ATM_CELLS, IDM_PROTOCOL_ATM_PACKETS};
  if (line->Class() == kClassHdlc && channel->index == 0) return {IDM_PROTOCOL_LAPD_Q931, IDM_PROTOCOL_Q931, IDM_PROTOCOL_ASYNC};
  return {IDM_PROTOCOL_LAPB, IDM_PROTOCOL_LAPB_128, IDM_PROTOCOL_PPP, IDM_PROTOCOL_SDLC_SECONDARY, IDM_PROTOCOL_SDLC, IDM_PROTOCOL_SDLC_PRIMARY, IDM_PROTOCOL_SDLC_128_SECONDARY, IDM_PROTOCOL_SDLC_128, IDM_PROTOCOL_SDLC_128_PRIMARY, IDM_PROTOCOL_QLLC, IDM_PROTOCOL_FRAME_RELAY, IDM_PROTOCOL_ASYNC};
}

MainToolbar::MainToolbar(HWND parent, UINT id) : UiToolbar(parent, id) {
  style_ |= TBSTYLE_TOOLTIPS | CCS_NOMOVEY;
  exStyle_ |= WS_EX_NOPARENTNOTIFY;
}

MainToolbar::~MainToolbar() {
  if (font_) DeleteObject(font_);
}

void MainToolbar::OnCreate() {
  UiToolbar::OnCreate();
  nextCommand_ = kFirstObjectCommand;
  firstLineImage_ = -1;
  HDC dc = GetDC(hwnd_);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(hwnd_, dc);
  LOGFONTA lf{};
  lf.lfHeight = -(8 * (dpi > 0 ? dpi : 96) / 72);
  std::strcpy(lf.lfFaceName, "MS Sans Serif");
  font_ = CreateFontIndirectA(&lf);
  SendMessageA(hwnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  TBADDBITMAP standard{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
  int std0 = static_cast<int>(SendMessageA(hwnd_, TB_ADDBITMAP, 15, reinterpret_cast<LPARAM>(&standard)));
  TBBUTTON fixed[] = {Separator(),
                      Button(std0 + STD_FILEOPEN, IDM_FILE_OPEN, TBSTATE_ENABLED, TBSTYLE_BUTTON),
                      Button(std0 + STD_FILESAVE, IDM_FILE_SAVE, TBSTATE_ENABLED, TBSTYLE_BUTTON),
                      Separator(),
                      Button(std0 + STD_DELETE, IDM_EDIT_CLEAR, TBSTATE_ENABLED, TBSTYLE_BUTTON),
                      Button(std0 + STD_COPY, IDM_EDIT_COPY, TBSTATE_ENABLED, TBSTYLE_BUTTON),
                      Button(std0 + STD_FIND, IDM_EDIT_FIND, TBSTATE_ENABLED, TBSTYLE_BUTTON),
                      Separator()};
  SendMessageA(hwnd_, TB_ADDBUTTONSA, 8, reinterpret_cast<LPARAM>(fixed));
  TBADDBITMAP hold{GetResourceInstance(), IDB_TOOLBAR_HOLD};
  int holdImage = static_cast<int>(SendMessageA(hwnd_, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&hold)));
  TBBUTTON holdButtons[] = {Button(holdImage, IDM_CAPTURE_HOLD, 0, TBSTYLE_CHECK), Separator()};
  SendMessageA(hwnd_, TB_ADDBUTTONSA, 2, reinterpret_cast<LPARAM>(holdButtons));
  TBADDBITMAP lines{GetResourceInstance(), IDB_TOOLBAR_LINES};
  firstLineImage_ = static_cast<int>(SendMessageA(hwnd_, TB_ADDBITMAP, 9, reinterpret_cast<LPARAM>(&lines)));
  base_ = ButtonCount();
  SendMessageA(hwnd_, TB_AUTOSIZE, 0, 0);
}

int MainToolbar::ButtonCount() const { return static_cast<int>(SendMessageA(hwnd_, TB_BUTTONCOUNT, 0, 0)); }

DWORD MainToolbar::DataOf(UINT command) const {
  int index = static_cast<int>(SendMessageA(hwnd_, TB_COMMANDTOINDEX, command, 0));
  if (index < base_) return 0xFFFFFFFFu;
  TBBUTTON b{};
  if (!SendMessageA(hwnd_, TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b))) return 0xFFFFFFFFu;
  return static_cast<DWORD>(b.dwData);
}

int MainToolbar::LineImageOf(UINT command) const {
  int index = static_cast<int>(SendMessageA(hwnd_, TB_COMMANDTOINDEX, command, 0));
  if (index < base_ || firstLineImage_ < 0) return -1;
  TBBUTTON b{};
  if (!SendMessageA(hwnd_, TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b))) return -1;
  int image = b.iBitmap - firstLineImage_;
  return image >= 0 && image <= 8 ? image : -1;
}

void MainToolbar::Clear() {
  while (ButtonCount() > base_)
    if (!SendMessageA(hwnd_, TB_DELETEBUTTON, static_cast<WPARAM>(base_), 0)) break;
  for (const ComboItem& c : combos_) DestroyWindow(c.window);
  combos_.clear();
  nextCommand_ = kFirstObjectCommand;
  UpdateWindow(hwnd_);
}

bool MainToolbar::Rebuild(const BoardConfig* config) {
  Clear();
  ToolbarMode mode = ToolbarModeFor(config);
  if (mode == ToolbarMode::kNone) {
    SendMessageA(hwnd_, TB_ENABLEBUTTON, IDM_CAPTURE_HOLD, FALSE);
    return true;
  }
  const LineRecord* lines = Lines(config);
  std::vector<TBBUTTON> buttons;
  if (config->lineCount > 1) {
    buttons.push_back(Button(firstLineImage_ + 7, static_cast<int>(nextCommand_++), TBSTATE_ENABLED, TBSTYLE_CHECK,
                             0xFFFFFFFFu));
    buttons.push_back(Separator());
  }
  if (mode == ToolbarMode::kLines) {
    for (BYTE i = 0; i < config->lineCount; ++i) {
      int image = lines[i].type == 0x20 ? 8 : i + 3;
      if (image > 8) image = 8;
      buttons.push_back(Button(firstLineImage_ + image, static_cast<int>(nextCommand_++), TBSTATE_ENABLED,
                               TBSTYLE_CHECK, static_cast<DWORD_PTR>(0xFFFF0000u | DWORD{i} << 8 | 0xFF)));
      buttons.push_back(Separator());
    }
    SendMessageA(hwnd_, TB_ADDBUTTONSA, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
    SendMessageA(hwnd_, TB_AUTOSIZE, 0, 0);
    return true;
  }
  // Channel mode: a check button and room for its list per channel.
  struct Pending {
    BYTE line, channel;
    int button;
    UINT command;
  };
  std::vector<Pending> pending;
  BYTE k = 0;
  for (BYTE i = 0; i < config->lineCount && k < 3; ++i) {
    for (BYTE j = 0; j < ChannelCount(&lines[i]) && k < 3; ++j, ++k) {
      const ChannelRecord* ch = &lines[i].channels[j];
      int image;
      switch (lines[i].type) {
        case 0x13: case 0x33: case 0x44: case 0x45: image = i + 3; break;
        case 0x81: case 0x82: image = j < 3 ? j : 2; break;
        default: return false;
      }
      pending.push_back({i, j, static_cast<int>(base_ + buttons.size()), nextCommand_});
      buttons.push_back(Button(firstLineImage_ + (image > 8 ? 8 : image), static_cast<int>(nextCommand_++),
                               static_cast<BYTE>(TBSTATE_ENABLED | (ch->protocol ? TBSTATE_CHECKED : 0)), TBSTYLE_CHECK,
                               static_cast<DWORD_PTR>(DWORD{k} << 16 | DWORD{i} << 8 | j)));
      for (int s = 0; s < 14; ++s) buttons.push_back(Separator());
    }
  }
  SendMessageA(hwnd_, TB_ADDBUTTONSA, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  SendMessageA(hwnd_, TB_AUTOSIZE, 0, 0);
  // The unit of the lists' width is the toolbar's first button, a
  // separator: thirteen of them fit the room the fourteen separators after
  // each channel's button leave, up to the next channel's button.
  RECT first{};
  SendMessageA(hwnd_, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  int width = first.right - first.left;
  for (size_t n = 0; n < pending.size(); ++n) {
    const Pending& p = pending[n];
    RECT r{};
    SendMessageA(hwnd_, TB_GETITEMRECT, static_cast<WPARAM>(p.button), reinterpret_cast<LPARAM>(&r));
    HWND combo = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "COMBOBOX", "",
                                 WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, r.right + 1, r.top,
                                 13 * width, 80, hwnd_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(100 + n)),
                                 nullptr, nullptr);
    if (!combo) return false;
    SendMessageA(combo, WM_SETREDRAW, FALSE, 0);
    if (font_) SendMessageA(combo, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    const LineRecord* line = &lines[p.line];
    const ChannelRecord* ch = &line->channels[p.channel];
    int selected = -1, last = -1;
    for (UINT command : ProtocolChoicesFor(line, ch)) {
      char name[128] = "";
      int code = ProtocolOfCommand(command);
      LoadText(static_cast<UINT>(ProtocolTextId(static_cast<DWORD>(code))), name, sizeof name);
      last = static_cast<int>(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name)));
      SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(last), command);
      if (ch->protocol && static_cast<int>(ch->protocol) == code) selected = last;
    }
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(selected >= 0 ? selected : last), 0);
    SendMessageA(combo, WM_SETREDRAW, TRUE, 0);
    combos_.push_back({combo, p.button, p.command, p.line, p.channel});
  }
  return true;
}

DWORD MainToolbar::GetChoice(UINT command) const {
  for (const ComboItem& c : combos_) {
    if (c.command != command) continue;
    int sel = static_cast<int>(SendMessageA(c.window, CB_GETCURSEL, 0, 0));
    if (sel < 0) return 0;
    return static_cast<DWORD>(SendMessageA(c.window, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  }
  return 0;
}

bool MainToolbar::ShowChannel(const ChannelRecord* channel) {
  for (const ComboItem& c : combos_) {
    if (c.line != channel->lineIndex || c.channel != channel->index) continue;
    if (!channel->protocol) {
      SendMessageA(hwnd_, TB_CHECKBUTTON, c.command, FALSE);
      return true;
    }
    int command = ProtocolCommand(channel->protocol);
    for (int i = 0, n = static_cast<int>(SendMessageA(c.window, CB_GETCOUNT, 0, 0)); i < n; ++i)
      if (static_cast<int>(SendMessageA(c.window, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == command) {
        SendMessageA(c.window, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SendMessageA(hwnd_, TB_CHECKBUTTON, c.command, TRUE);
        return true;
      }
    return false;
  }
  return false;
}

LRESULT MainToolbar::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CONTEXTMENU) return 0;
  if (msg == WM_COMMAND && HIWORD(wp) == CBN_SELENDOK) {
    int k = static_cast<int>(LOWORD(wp)) - 100;
    if (k >= 0 && k < static_cast<int>(combos_.size())) {
      SendMessageA(hwnd_, TB_CHECKBUTTON, combos_[k].command, TRUE);
      SendMessageA(parent_, WM_COMMAND, combos_[k].command, reinterpret_cast<LPARAM>(hwnd_));
      return 0;
    }
  }
  if (msg == WM_DESTROY) {
    for (const ComboItem& c : combos_) DestroyWindow(c.window);
    combos_.clear();
  }
  return UiToolbar::DefaultProc(msg, wp, lp);
}

}  // namespace orb::analyzer
