// GT4Scope's options: a modal property sheet with the buffer page (how the
// capture buffer behaves when full, how many records it holds). Apply sends
// the choice to the engine as a buffer-mode request; the settings change
// when the engine confirms it.
#pragma once

#include "uikit/sheet.h"

namespace orb::analyzer {

class BufferPage : public UiPropertyPage {
 public:
  // mode and size: the buffer in effect (the settings' BufferMode and
  // BufferSize), shown when the page opens.
  BufferPage(UiPropertySheet* sheet, DWORD mode, DWORD size);
  void OnInitDialog() override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  int OnApply(NMHDR* hdr) override;
  void OnHelp(NMHDR* hdr) override;

 private:
  void Show(DWORD mode, DWORD size);
  void EnableSize(bool on);

  DWORD mode_;
  DWORD size_;
};

class OptionsSheet : public UiPropertySheet {
 public:
  // Bit 0 of the mask: the buffer page.
  OptionsSheet(HWND parent, DWORD pageMask, DWORD bufferMode, DWORD bufferSize);
  BufferPage* Buffer() const { return buffer_; }
  // F1: the focused control's popup help, or the options' help without one.
  int OnHelp(HELPINFO* info) override;
  // A right click: the help of the control clicked.
  int OnContextMenu(HWND window, UINT position, WORD y) override;

 private:
  BufferPage* buffer_ = nullptr;
};

}  // namespace orb::analyzer
