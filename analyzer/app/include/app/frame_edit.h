// The frame edit dialog (template IDD_FRAME_EDIT): a captured frame's object address
// and stored bytes edited in hexadecimal, sent back to the engine in place
// of the frame. Its two fields are HexEdit controls: edit controls that show
// bytes as "%02X " cells and keep the caret and the selection on cell
// boundaries.
#pragma once

#include <vector>

#include "analyzerres/resource.h"
#include "enginetypes/trace_record.h"
#include "uikit/app.h"
#include "uikit/sheet.h"

namespace orb::analyzer {

class HexEdit : public UiEdit {
 public:
  HexEdit(HWND parent, UINT id);
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // Shows the bytes and announces the change (EN_CHANGE) to the parent.
  void SetData(const BYTE* bytes, DWORD count);
  // Reads the cells into buffer, at most max bytes; their number.
  DWORD GetData(BYTE* buffer, DWORD max) const;
  DWORD ByteCount() const;

 private:
  std::string Text() const;
  void Select(int anchor, int caret);
  void Replace(int from, int to, const char* text);
  LRESULT OnKeyDown(WPARAM key, LPARAM lp);
  LRESULT OnChar(WPARAM ch, LPARAM lp);

  std::vector<BYTE> data_;
  BYTE keys_ = 0;  // bit 0 Shift, bit 1 Ctrl
  int anchor_ = 0, caret_ = 0;
};

class FrameEditDialog : public UiDialog {
 public:
  // record: the copy of the frame (not owned); font: the display's.
  FrameEditDialog(HWND parent, const TraceRecord* record, HFONT font);
  ~FrameEditDialog() override;
  void OnInitDialog() override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;

  // The edited record: the frame's header with the address and the bytes of
  // the two fields (malloc; the engine's answer hands it back to be freed).
  TraceRecord* BuildRecord() const;
  HexEdit* Address() const { return address_; }
  HexEdit* Data() const { return data_; }

 private:
  void Reset();

  const TraceRecord* record_;
  HFONT font_;
  HexEdit* address_ = nullptr;
  HexEdit* data_ = nullptr;
};

}  // namespace orb::analyzer
