// The object property sheet: how one object (the adapter, a line or a
// channel, by its ObjectId) is captured — the bytes shown of each frame and
// the character set — on its capture settings page. Which pages an object
// gets is its page mask.
#pragma once

#include "model/board_config.h"
#include "uikit/sheet.h"

namespace orb::analyzer {

// Pages: 0x01 capture settings, 0x02 channel colours, 0x04 line-status
// colours (a line or the adapter with a DS1 line), 0x08 RS-232 colours and
// 0x10 DCI colours (digital modems; DCI when their line has it).
DWORD PageMaskFor(DWORD objectId);

// What the capture settings page found among the object's channels.
struct CaptureSettings {
  WORD watchSize = 0;     // the first channel's
  bool sameSize = true;   // every channel has it
  bool first = false;
  bool ascii = false, ebcdic = false;
};
CaptureSettings CaptureSettingsOf(DWORD objectId);

class CaptureSettingsPage : public UiPropertyPage {
 public:
  CaptureSettingsPage(UiPropertySheet* sheet, DWORD objectId);
  void OnInitDialog() override;
  int OnApply(NMHDR* hdr) override;
  void OnHelp(NMHDR* hdr) override;
  const CaptureSettings& Settings() const { return settings_; }

 private:
  DWORD id_;
  CaptureSettings settings_;
};

class ChannelColourPage;

class ObjectPropertySheet : public UiPropertySheet {
 public:
  ObjectPropertySheet(HWND parent, LOGFONTA* font, DWORD objectId);
  DWORD PageMask() const { return mask_; }
  // F1: the focused control's popup help.
  int OnHelp(HELPINFO* info) override;
  // A right click: the help of the control clicked.
  int OnContextMenu(HWND window, UINT position, WORD y) override;
  CaptureSettingsPage* Capture() const { return capture_; }
  ChannelColourPage* Colours() const { return colours_; }

 private:
  DWORD mask_ = 3;
  CaptureSettingsPage* capture_ = nullptr;
  ChannelColourPage* colours_ = nullptr;
};

}  // namespace orb::analyzer
