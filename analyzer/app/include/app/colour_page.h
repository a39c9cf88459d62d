// The colour combobox (owner-drawn, one colour per item, the default
// palette's colours first) and the channel colour page of the object
// property sheet: the send, receive and background colours of an object's
// channels, with sample rows drawn by a small frame display in the colours
// being edited. A colour not chosen where the channels differ is left as
// each channel has it.
#pragma once

#include "model/board_config.h"
#include "uikit/sheet.h"
#include "views/frame_display.h"

namespace orb::analyzer {

class UiColourCombo : public UiControl {
 public:
  UiColourCombo(HWND parent, UINT id);
  // Lists the default palette's twenty colours.
  int SetPalette();
  // Selects the colour, appending it when the list lacks it; the index.
  int SelectColour(COLORREF colour);
  // 0 without a selection.
  int GetSelectedColour(COLORREF* out) const;
  int OnMeasureItem(MEASUREITEMSTRUCT* item) override;
  int OnDrawItem(DRAWITEMSTRUCT* item) override;
};

class ChannelColourPage : public UiPropertyPage {
 public:
  ChannelColourPage(UiPropertySheet* sheet, DWORD objectId, LOGFONTA* font);
  ~ChannelColourPage() override;
  void OnInitDialog() override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  int OnSetActive(NMHDR* hdr) override;
  int OnApply(NMHDR* hdr) override;

  // The colours found among the object's channels: the first channel's, or
  // the defaults where they differ (same[k] cleared).
  const ChannelRecord& Image() const { return image_; }
  bool Same(int k) const { return same_[k]; }
  FrameDisplay* Sample() const { return sample_; }
  // The sample rows' texts for the current colours.
  void RebuildSample();

 private:
  DWORD id_;
  LOGFONTA* font_;
  ChannelRecord image_{};
  bool same_[3] = {true, true, true};  // send, receive, background
  UiColourCombo* combos_[3] = {};
  FrameDisplay* sample_ = nullptr;
};

}  // namespace orb::analyzer
