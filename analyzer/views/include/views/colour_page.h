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

// The colour pages of the object property sheet share one form: two or
// three colour lists, the colours of the object's channels (or of their DS1
// lines) found and shown, sample rows in those colours, Apply writing the
// chosen ones.
enum class ColourKind { kChannel, kRs232, kDci, kLineStatus };

class ColourPage : public UiPropertyPage {
 public:
  ColourPage(UiPropertySheet* sheet, ColourKind kind, DWORD objectId, LOGFONTA* font);
  ~ColourPage() override;
  void OnInitDialog() override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  int OnSetActive(NMHDR* hdr) override;
  int OnApply(NMHDR* hdr) override;
  void OnHelp(NMHDR* hdr) override;

  ColourKind Kind() const { return kind_; }
  int Count() const;
  // The colour k of the image (the first object's, or the default shown
  // where the objects differ).
  COLORREF Colour(int k) const;
  bool Same(int k) const { return same_[k]; }
  const ChannelRecord& Image() const { return channel_; }
  FrameDisplay* Sample() const { return sample_; }
  void RebuildSample();

 private:
  void SetColour(int k, COLORREF c);
  bool Covers(const ChannelRecord* c, LineRecord** line) const;

  ColourKind kind_;
  DWORD id_;
  LOGFONTA* font_;
  ChannelRecord channel_{};  // the image of the channel kinds
  LineRecord* line_ = nullptr;  // the image of the line-status page
  bool same_[3] = {true, true, true};
  UiColourCombo* combos_[3] = {};
  FrameDisplay* sample_ = nullptr;
};

class ChannelColourPage : public ColourPage {
 public:
  ChannelColourPage(UiPropertySheet* sheet, DWORD objectId, LOGFONTA* font)
      : ColourPage(sheet, ColourKind::kChannel, objectId, font) {}
};

}  // namespace orb::analyzer
