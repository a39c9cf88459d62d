// What the common-control tests share: a parent window that records the
// notifications it receives, input on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/commctrl.h"
#include "ui/driver.h"
#include "ui/input.h"
#include "ui/render.h"

namespace cctest {


struct Note {
  UINT id;
  UINT code;
  bool operator==(const Note& o) const { return id == o.id && code == o.code; }
};
inline std::ostream& operator<<(std::ostream& os, const Note& n) { return os << "{" << n.id << "," << static_cast<int>(n.code) << "}"; }

inline std::vector<Note> g_notes;
inline std::vector<std::pair<UINT, WPARAM>> g_scrolls;
inline LRESULT g_answer = 0;     // what the parent answers to the notification below
inline UINT g_answerCode = 0;
inline NMUPDOWN g_lastUpDown{};
inline std::vector<std::pair<UINT, UINT>> g_commands;  // id, notification code
// Looks at (and may fill in) every notification before it is recorded.
inline std::function<void(NMHDR*)> g_notifyHook;

inline LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lp);
      if (g_notifyHook) g_notifyHook(n);
      g_notes.push_back({static_cast<UINT>(n->idFrom), n->code});
      if (n->code == UDN_DELTAPOS) g_lastUpDown = *reinterpret_cast<NMUPDOWN*>(lp);
      return n->code == g_answerCode ? g_answer : 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL: g_scrolls.push_back({m, wp}); return 0;
    case WM_COMMAND: g_commands.push_back({LOWORD(wp), HIWORD(wp)}); return 0;
    default: return DefWindowProcA(h, m, wp, lp);
  }
}

inline HWND Parent() {
  InitCommonControls();
  WNDCLASSA wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = "CcParent";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
  g_notes.clear();
  g_scrolls.clear();
  g_commands.clear();
  g_notifyHook = nullptr;
  g_answer = 0;
  g_answerCode = 0;
  return CreateWindowExA(0, "CcParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
}

inline void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

inline void ClickClient(HWND h, int x, int y, int button = 0) {
  POINT p{x, y};
  ClientToScreen(h, &p);
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, button, p);
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, button, p);
  Pump();
}

inline void PressKey(HWND h, UINT vk) {
  SetFocus(h);
  orb::ui::InjectKey(vk, true);
  orb::ui::InjectKey(vk, false);
  Pump();
}

inline HWND Child(HWND parent, const char* cls, DWORD style, int id, RECT r, const char* text = "") {
  return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                         r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

}  // namespace cctest
