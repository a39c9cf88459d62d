// GT4Scope's main toolbar: the fixed command buttons and, for the
// configuration shown, one button per line (line mode) or, on boards of few
// channels, one check button per channel followed by a list of the
// protocols the channel can be captured with (channel mode).
#pragma once

#include <vector>

#include "model/board_config.h"
#include "uikit/window.h"
#include "views/controls.h"

namespace orb::analyzer {

constexpr UINT kFirstObjectCommand = 40900;

enum class ToolbarMode { kNone, kLines, kChannels };
// Line mode from 4 channels on; with fewer, channel mode unless the one
// line is channelised with 2 or more channels, or one of several lines has
// 2 or more channels.
ToolbarMode ToolbarModeFor(const BoardConfig* config);
// The capture commands a channel's list offers, in order.
std::vector<UINT> ProtocolChoicesFor(const LineRecord* line, const ChannelRecord* channel);

class MainToolbar : public UiToolbar {
 public:
  MainToolbar(HWND parent, UINT id);
  ~MainToolbar() override;
  void OnCreate() override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;

  bool Rebuild(const BoardConfig* config);
  // The command chosen in the list of a button (low word 0: none).
  DWORD GetChoice(UINT command) const;
  // The image (0-8) of an object button within the line images, or -1.
  int LineImageOf(UINT command) const;
  bool ShowChannel(const ChannelRecord* channel);
  // An object button's data (bits 0-7 channel, 8-15 line, 16-23 list).
  DWORD DataOf(UINT command) const;
  int ButtonCount() const;
  int BaseButtons() const { return base_; }
  HWND Combo(int k) const { return k >= 0 && k < static_cast<int>(combos_.size()) ? combos_[k].window : nullptr; }

 private:
  struct ComboItem {
    HWND window;
    int button;  // its check button's index
    UINT command;
    BYTE line, channel;
  };
  void Clear();

  HFONT font_ = nullptr;
  int firstLineImage_ = -1;
  UINT nextCommand_ = kFirstObjectCommand;
  int base_ = 0;
  std::vector<ComboItem> combos_;
};

}  // namespace orb::analyzer
