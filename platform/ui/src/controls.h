// What the built-in controls (buttons, statics, scroll bars, edits, list
// and combo boxes) share: their data on the window and their procedures.
#pragma once

#include <memory>

#include "internal.h"

namespace orb::ui {

// The control's data, made on first use.
template <class T>
T* Data(HWND h) {
  auto w = W(h);
  return w ? static_cast<T*>(w->ctl.get()) : nullptr;
}

template <class T>
T* EnsureData(HWND h) {
  auto w = W(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<T>();
  return static_cast<T*>(w->ctl.get());
}

int FontHeightOf(HWND h);  // a line in the control's font

ATOM RegisterSystemClass(const char* name, WNDPROC proc, UINT style, int wndExtra, HBRUSH bg, ATOM atom);
void RegisterCommonControlClasses();

LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboProc(HWND, UINT, WPARAM, LPARAM);

// A combo box and its list: the list belongs to the combo, and tells it
// that an item was chosen (wParam the index) or the list closed without a
// choice.
void AttachListToCombo(HWND list, HWND combo);
constexpr UINT kComboListChosen = WM_USER + 0x7F0;
constexpr UINT kComboListCancelled = WM_USER + 0x7F1;

}  // namespace orb::ui
