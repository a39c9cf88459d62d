// Window classes: registration (a program's and the built-in ones),
// look-up by name or atom, class data.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace orb::ui {

namespace {

std::map<std::string, std::unique_ptr<WndClass>>& Classes() {
  static std::map<std::string, std::unique_ptr<WndClass>> c;
  return c;
}
ATOM g_nextAtom = 0xC100;

ATOM AddClass(const WNDCLASSEXA& wc) {
  RegisterControlClasses();
  Lock l(Mx());
  if (!wc.lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = IS_INTRESOURCE(wc.lpszClassName)
                         ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(wc.lpszClassName))
                         : std::string(wc.lpszClassName);
  std::string key = Lower(name);
  if (Classes().count(key)) {
    WndClass* old = Classes()[key].get();
    if (!old->system) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_unique<WndClass>();
  c->key = key;
  c->name = name;
  c->atom = g_nextAtom++;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->clsExtra = wc.cbClsExtra;
  c->wndExtra = wc.cbWndExtra;
  c->inst = wc.hInstance;
  c->icon = wc.hIcon;
  c->iconSm = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  if (wc.lpszMenuName) {
    if (IS_INTRESOURCE(wc.lpszMenuName))
      c->menuId = wc.lpszMenuName;
    else
      c->menuName = wc.lpszMenuName;
  }
  c->extra.assign(static_cast<size_t>(std::max(0, wc.cbClsExtra)), 0);
  ATOM a = c->atom;
  Classes()[key] = std::move(c);
  return a;
}

}  // namespace

WndClass* FindClass(LPCSTR name) {
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    ATOM a = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& [k, c] : Classes())
      if (c->atom == a) return c.get();
    return nullptr;
  }
  auto it = Classes().find(Lower(name));
  return it == Classes().end() ? nullptr : it->second.get();
}

// Registers a built-in class (controls, dialogs); replaces nothing a program registered.
ATOM RegisterSystemClass(const char* name, WNDPROC proc, UINT style, int wndExtra, HBRUSH bg, ATOM atom) {
  Lock l(Mx());
  std::string key = Lower(name);
  if (Classes().count(key)) return Classes()[key]->atom;
  auto c = std::make_unique<WndClass>();
  c->key = key;
  c->name = name;
  c->atom = atom ? atom : g_nextAtom++;
  c->style = style;
  c->proc = proc;
  c->wndExtra = wndExtra;
  c->background = bg;
  c->cursor = LoadCursorA(nullptr, IDC_ARROW);
  c->system = true;
  ATOM a = c->atom;
  Classes()[key] = std::move(c);
  return a;
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return AddClass(ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddClass(*wc);
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  Lock l(Mx());
  WndClass* c = FindClass(name);
  if (!c || c->system) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (const WindowPtr& w : AllWindows())
    if (w->cls == c) {
      SetLastError(1412);  // class still has windows
      return FALSE;
    }
  Classes().erase(c->key);
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR name, WNDCLASSEXA* out) {
  RegisterControlClasses();
  Lock l(Mx());
  WndClass* c = FindClass(name);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->cbSize = sizeof(WNDCLASSEXA);
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->clsExtra;
  out->cbWndExtra = c->wndExtra;
  out->hInstance = c->inst;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszMenuName = c->menuId ? c->menuId : (c->menuName.empty() ? nullptr : c->menuName.c_str());
  out->lpszClassName = c->name.c_str();
  out->hIconSm = c->iconSm;
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE inst, LPCSTR name, WNDCLASSA* out) {
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof ex;
  if (!GetClassInfoExA(inst, name, &ex) || !out) return FALSE;
  *out = {ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance, ex.hIcon, ex.hCursor,
          ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR out, int max) {
  auto w = W(hwnd);
  if (!w || !out || max <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::string n = w->cls->name;
  int len = std::min<int>(static_cast<int>(n.size()), max - 1);
  std::memcpy(out, n.data(), static_cast<size_t>(len));
  out[len] = 0;
  return len;
}
ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
  auto w = W(hwnd);
  if (!w) return 0;
  Lock l(Mx());
  switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(w->cls->cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(w->cls->proc);
    case GCL_STYLE: return w->cls->style;
    default: return 0;
  }
}

ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  auto w = W(hwnd);
  if (!w) return 0;
  ULONG_PTR old = GetClassLongPtrA(hwnd, index);
  Lock l(Mx());
  switch (index) {
    case GCLP_HBRBACKGROUND: w->cls->background = reinterpret_cast<HBRUSH>(value); break;
    case GCLP_HCURSOR: w->cls->cursor = reinterpret_cast<HCURSOR>(value); break;
    case GCLP_HICON: w->cls->icon = reinterpret_cast<HICON>(value); break;
    case GCLP_WNDPROC: w->cls->proc = reinterpret_cast<WNDPROC>(value); break;
    case GCL_STYLE: w->cls->style = static_cast<UINT>(value); break;
    default: return 0;
  }
  return old;
}

}  // extern "C"
