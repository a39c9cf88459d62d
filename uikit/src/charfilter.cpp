#include <cstring>
#include <string>
#include <strings.h>

#include "uikit/util.h"

namespace {

const char kFilterProp[] = "UiCharFilter";

struct CharFilter {
  WNDPROC previous;
  CharFilterProc filter;
  void* user;
};

LRESULT CALLBACK FilterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* f = static_cast<CharFilter*>(GetPropA(hwnd, kFilterProp));
  if (!f) return DefWindowProcA(hwnd, msg, wp, lp);
  if (msg == WM_CHAR && wp >= 32 && !f->filter(hwnd, static_cast<UINT>(wp), f->user)) {
    MessageBeep(static_cast<UINT>(-1));
    return 0;
  }
  if (msg == WM_DESTROY) {
    LRESULT r = CallWindowProcA(f->previous, hwnd, msg, wp, lp);
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(f->previous));
    RemovePropA(hwnd, kFilterProp);
    delete f;
    return r;
  }
  return CallWindowProcA(f->previous, hwnd, msg, wp, lp);
}

bool HasClass(HWND hwnd, const char* name) {
  char cls[64];
  return GetClassNameA(hwnd, cls, sizeof cls) > 0 && strcasecmp(cls, name) == 0;
}

}  // namespace

HWND InstallCharFilter(HWND window, CharFilterProc filter, void* user) {
  if (!window || !filter) return nullptr;
  HWND edit = window;
  if (HasClass(window, "combobox")) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (HasClass(child, "edit")) {
        edit = child;
        break;
      }
  }
  if (GetPropA(edit, kFilterProp)) return nullptr;  // one filter per edit
  auto* f = new CharFilter{nullptr, filter, user};
  if (!SetPropA(edit, kFilterProp, f)) {
    delete f;
    return nullptr;
  }
  f->previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FilterProc)));
  return edit;
}

int FileNameCharFilter(HWND edit, UINT character, void*) {
  switch (character) {
    case '*':
    case '?':
    case '<':
    case '>':
    case '"':
    case '|':
      return 0;
    case '/':
    case '\\': {
      DWORD start = 0, end = 0;
      SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      if (start == 0) return 1;
      int length = GetWindowTextLengthA(edit);
      if (length <= 0) return 1;
      std::string text(static_cast<size_t>(length) + 1, '\0');
      GetWindowTextA(edit, text.data(), length + 1);
      auto separator = [](char c) { return c == '/' || c == '\\'; };
      if (start <= static_cast<DWORD>(length) && separator(text[start - 1])) return 0;
      if (start < static_cast<DWORD>(length) && separator(text[start])) return 0;
      return 1;
    }
    default:
      return 1;
  }
}
