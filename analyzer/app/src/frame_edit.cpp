#include "app/frame_edit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analyzerres/resource.h"
#include "engine/ui_requests.h"
#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {

namespace {
constexpr int kAddressItem = IDC_FRAME_ADDRESS, kDataItem = IDC_FRAME_BYTES, kSequenceItem = IDC_FRAME_NUMBER, kCountItem = IDC_FRAME_COUNT, kResetItem = IDC_FRAME_RESET;
bool IsHex(int c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }
}  // namespace

HexEdit::HexEdit(HWND parent, UINT id) : UiEdit(parent, id, nullptr) {}

std::string HexEdit::Text() const {
  int n = GetWindowTextLengthA(hwnd_);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(hwnd_, s.data(), n + 1);
  s.resize(static_cast<size_t>(n));
  return s;
}

DWORD HexEdit::ByteCount() const { return hwnd_ ? static_cast<DWORD>(GetWindowTextLengthA(hwnd_)) / 3 : 0; }

void HexEdit::SetData(const BYTE* bytes, DWORD count) {
  data_.assign(bytes, bytes + count);
  if (!hwnd_) return;
  std::string text;
  char cell[4];
  for (BYTE b : data_) {
    std::snprintf(cell, sizeof cell, "%02X ", b);
    text += cell;
  }
  SetWindowTextA(hwnd_, text.c_str());
  anchor_ = caret_ = 0;
  SendMessageA(parent_, WM_COMMAND, MAKEWPARAM(controlId_, EN_CHANGE), reinterpret_cast<LPARAM>(hwnd_));
}

DWORD HexEdit::GetData(BYTE* buffer, DWORD max) const {
  std::string text = hwnd_ ? Text() : std::string();
  DWORD n = 0;
  for (size_t at = 0; at < text.size() && n < max; at += 3) {
    std::string cell = text.substr(at, 2);
    buffer[n++] = static_cast<BYTE>(std::strtoul(cell.c_str(), nullptr, 16));
  }
  return n;
}

void HexEdit::Select(int anchor, int caret) {
  anchor_ = anchor;
  caret_ = caret;
  SendMessageA(hwnd_, EM_SETSEL, static_cast<WPARAM>(anchor), caret);
}

void HexEdit::Replace(int from, int to, const char* text) {
  SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
  SendMessageA(hwnd_, EM_SETSEL, static_cast<WPARAM>(from), to);
  UiWindow::DefaultProc(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text));
  SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT HexEdit::OnKeyDown(WPARAM key, LPARAM lp) {
  DWORD start = 0, end = 0;
  SendMessageA(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const int length = GetWindowTextLengthA(hwnd_);
  const bool selection = start != end;
  if (!selection) anchor_ = caret_ = static_cast<int>(start);
  if (!selection && caret_ % 3) anchor_ = caret_ = std::min(length, caret_ + 3 - caret_ % 3);
  switch (key) {
    case VK_SHIFT:
      keys_ |= 1;
      return 0;
    case VK_CONTROL:
      keys_ |= 2;
      return 0;
    case VK_LEFT:
    case VK_RIGHT: {
      // To the previous cell's start, or the next one's.
      int to = key == VK_LEFT ? (caret_ % 3 ? caret_ - caret_ % 3 : std::max(0, caret_ - 3))
                              : std::min(length, caret_ + 3 - caret_ % 3);
      Select((keys_ & 1) ? anchor_ : to, to);
      return 0;
    }
    case VK_PRIOR:
    case VK_NEXT:
    case VK_UP:
    case VK_DOWN:
      break;
    case VK_INSERT:
      if (keys_ & 1) return 0;
      break;
    case VK_DELETE:
      if (!selection) {
        if (caret_ >= length) return 0;
        SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
        SendMessageA(hwnd_, EM_SETSEL, static_cast<WPARAM>(caret_), caret_ + 3);
        UiWindow::DefaultProc((keys_ & 1) ? WM_CUT : WM_CLEAR, 0, 0);
        SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(hwnd_, nullptr, TRUE);
        return 0;
      }
      break;
    default:
      break;
  }
  return UiWindow::DefaultProc(WM_KEYDOWN, key, lp);
}

LRESULT HexEdit::OnChar(WPARAM ch, LPARAM lp) {
  DWORD start = 0, end = 0;
  SendMessageA(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const int caret = static_cast<int>(end);
  if (ch == '\b') {
    if (start != end || caret == 0) return start != end ? UiWindow::DefaultProc(WM_CHAR, ch, lp) : 0;
    int cell = caret % 3 == 0 ? caret - 3 : caret - caret % 3;
    Replace(cell, cell + 3, "");
    Select(cell, cell);
    return 0;
  }
  if (ch < 0x20) return UiWindow::DefaultProc(WM_CHAR, ch, lp);
  int c = std::toupper(static_cast<int>(ch));
  if (!IsHex(c)) {
    MessageBeep(0);
    return 0;
  }
  char cell[4];
  if (caret % 3 == 0) {
    std::snprintf(cell, sizeof cell, "0%c ", c);
    Replace(static_cast<int>(start), static_cast<int>(end), cell);
    Select(caret + 2 - (static_cast<int>(end) - static_cast<int>(start)), caret + 2 - (static_cast<int>(end) - static_cast<int>(start)));
  } else if (caret % 3 == 2) {
    std::string text = Text();
    int first = caret - 2;
    std::snprintf(cell, sizeof cell, "%c%c ", text[static_cast<size_t>(caret - 1)], c);
    Replace(first, first + 3, cell);
    Select(first + 3, first + 3);
  }
  return 0;
}

LRESULT HexEdit::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_KEYDOWN:
      return OnKeyDown(wp, lp);
    case WM_KEYUP:
      if (wp == VK_SHIFT) keys_ &= ~1;
      if (wp == VK_CONTROL) keys_ &= ~2;
      break;
    case WM_CHAR:
      return OnChar(wp, lp);
    case WM_PASTE:
      return 0;
    case WM_LBUTTONDOWN: {
      LRESULT r = UiWindow::DefaultProc(msg, wp, lp);
      DWORD start = 0, end = 0;
      SendMessageA(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      int cell = static_cast<int>(end) - static_cast<int>(end) % 3;
      Select(cell, cell);
      return r;
    }
    case WM_LBUTTONUP: {
      DWORD start = 0, end = 0;
      SendMessageA(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      int p = static_cast<int>(end), length = GetWindowTextLengthA(hwnd_);
      int boundary = p % 3 == 0 ? p : std::min(length, p + 3 - p % 3);
      int from = static_cast<int>(start) - static_cast<int>(start) % 3;
      Select(from, boundary);
      break;
    }
    default:
      break;
  }
  return UiWindow::DefaultProc(msg, wp, lp);
}

FrameEditDialog::FrameEditDialog(HWND parent, const TraceRecord* record, HFONT font)
    : UiDialog(parent, IDD_FRAME_EDIT, GetResourceInstance()), record_(record), font_(font) {}

FrameEditDialog::~FrameEditDialog() {
  delete address_;
  delete data_;
}

void FrameEditDialog::Reset() {
  address_->SetData(record_->frame.object.bytes, 8);
  data_->SetData(TraceData(record_), record_->frame.storedLength);
}

void FrameEditDialog::OnInitDialog() {
  UiDialog::OnInitDialog();
  address_ = new HexEdit(hwnd_, kAddressItem);
  data_ = new HexEdit(hwnd_, kDataItem);
  if (font_) {
    SendMessageA(address_->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    SendMessageA(data_->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  Reset();
  char sequence[16];
  std::snprintf(sequence, sizeof sequence, "%u", static_cast<unsigned>(record_->sequence));
  SetDlgItemTextA(hwnd_, kSequenceItem, sequence);
}

TraceRecord* FrameEditDialog::BuildRecord() const {
  DWORD n = data_->ByteCount();
  DWORD size = kTraceFrameHeaderSize + n;
  auto* r = static_cast<TraceRecord*>(std::calloc(1, std::max<std::size_t>(size, sizeof(TraceRecord))));
  if (!r) return nullptr;
  std::memcpy(r, record_, kTraceFrameHeaderSize);
  r->next = nullptr;
  address_->GetData(r->frame.object.bytes, 8);
  data_->GetData(TraceData(r), n);
  r->size = size;
  r->frame.storedLength = static_cast<WORD>(n);
  return r;
}

LRESULT FrameEditDialog::OnCommand(UINT id, HWND control, WORD notification) {
  // The kit passes the whole wParam: the control's id and its notification.
  if (LOWORD(id) == kDataItem && (HIWORD(id) == EN_CHANGE || notification == EN_CHANGE) && data_) {
    char text[64] = "";
    FormatText(text, IDS_BYTES_HELD, static_cast<unsigned long>(data_->ByteCount()));
    SetDlgItemTextA(hwnd_, kCountItem, text);
    return 1;
  }
  if (id == kResetItem) {
    Reset();
    return 1;
  }
  if (id == IDOK) {
    if (TraceRecord* r = BuildRecord()) {
      if (!RequestReplaceRecord(r)) std::free(r);
    }
  }
  return UiDialog::OnCommand(id, control, notification);
}

}  // namespace orb::analyzer
