#include "app/colour_page.h"

#include <string>

#include "engine/ui_requests.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {

namespace {

// The default palette's twenty static colours.
constexpr COLORREF kDefaultPalette[20] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),     RGB(0, 128, 0),     RGB(128, 128, 0),   RGB(0, 0, 128),
    RGB(128, 0, 128),   RGB(0, 128, 128),   RGB(192, 192, 192), RGB(192, 220, 192), RGB(166, 202, 240),
    RGB(255, 251, 240), RGB(160, 160, 164), RGB(128, 128, 128), RGB(255, 0, 0),     RGB(0, 255, 0),
    RGB(255, 255, 0),   RGB(0, 0, 255),     RGB(255, 0, 255),   RGB(0, 255, 255),   RGB(255, 255, 255),
};
constexpr int kControls[3] = {6021, 6047, 6022};
// Shown where the channels' colours differ: the defaults of new channels.
constexpr COLORREF kDiffering[3] = {RGB(0, 128, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
constexpr int kSampleId = 6041;

COLORREF& Field(ChannelRecord& c, int k) { return k == 0 ? c.sendColour : k == 1 ? c.receiveColour : c.backColour; }
COLORREF Value(const ChannelRecord& c, int k) { return k == 0 ? c.sendColour : k == 1 ? c.receiveColour : c.backColour; }

std::string Loaded(UINT id) {
  char text[256];
  return LoadText(id, text, sizeof text) > 0 ? std::string(text) : std::string();
}

}  // namespace

UiColourCombo::UiColourCombo(HWND parent, UINT id) : UiControl(parent, id, nullptr) {}

int UiColourCombo::SetPalette() {
  if (!hwnd_) return 1;
  for (COLORREF c : kDefaultPalette) {
    int at = static_cast<int>(SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("")));
    if (at >= 0) SendMessageA(hwnd_, CB_SETITEMDATA, static_cast<WPARAM>(at), c);
  }
  return 1;
}

int UiColourCombo::SelectColour(COLORREF colour) {
  int n = static_cast<int>(SendMessageA(hwnd_, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    if (static_cast<COLORREF>(SendMessageA(hwnd_, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == colour)
      return static_cast<int>(SendMessageA(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(i), 0));
  int at = static_cast<int>(SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("")));
  SendMessageA(hwnd_, CB_SETITEMDATA, static_cast<WPARAM>(at), colour);
  return static_cast<int>(SendMessageA(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(at), 0));
}

int UiColourCombo::GetSelectedColour(COLORREF* out) const {
  int sel = static_cast<int>(SendMessageA(hwnd_, CB_GETCURSEL, 0, 0));
  if (sel < 0) return 0;
  *out = static_cast<COLORREF>(SendMessageA(hwnd_, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  return 1;
}

int UiColourCombo::OnMeasureItem(MEASUREITEMSTRUCT* item) {
  item->itemHeight = 16;
  return 1;
}

int UiColourCombo::OnDrawItem(DRAWITEMSTRUCT* item) {
  RECT r = item->rcItem;
  FillRect(item->hDC, &r, GetSysColorBrush(COLOR_WINDOW));
  if (static_cast<int>(item->itemID) >= 0) {
    InflateRect(&r, -2, -2);
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(item->itemData));
    FillRect(item->hDC, &r, brush);
    DeleteObject(brush);
    FrameRect(item->hDC, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&r, 1, 1);
    if (item->itemState & ODS_FOCUS) DrawFocusRect(item->hDC, &r);
  }
  return 1;
}

ChannelColourPage::ChannelColourPage(UiPropertySheet* sheet, DWORD objectId, LOGFONTA* font)
    : UiPropertyPage(sheet, 4001, GetResourceInstance()), id_(objectId), font_(font) {
  struct Visit {
    ChannelColourPage* page;
    bool first;
  } v{this, false};
  WalkChannelRecords(objectId, [](ChannelRecord* c, void* context) -> BOOL {
    auto* v = static_cast<Visit*>(context);
    for (int k = 0; k < 3; ++k) {
      if (!v->first) {
        Field(v->page->image_, k) = Value(*c, k);
      } else if (Value(*c, k) != Value(v->page->image_, k)) {
        v->page->same_[k] = false;
        Field(v->page->image_, k) = kDiffering[k];
      }
    }
    v->first = true;
    return 1;
  }, &v);
}

ChannelColourPage::~ChannelColourPage() {
  for (UiColourCombo* c : combos_) delete c;
  delete sample_;
}

void ChannelColourPage::OnInitDialog() {
  UiPropertyPage::OnInitDialog();
  for (int k = 0; k < 3; ++k) {
    combos_[k] = new UiColourCombo(hwnd_, static_cast<UINT>(kControls[k]));
    combos_[k]->SetPalette();
    if (same_[k]) combos_[k]->SelectColour(Value(image_, k));
  }
  // The sample display takes the place of its placeholder.
  HWND placeholder = GetDlgItem(hwnd_, kSampleId);
  RECT r{0, 0, 200, 60};
  if (placeholder) {
    GetWindowRect(placeholder, &r);
    ::ScreenToClient(hwnd_, reinterpret_cast<POINT*>(&r.left));
    ::ScreenToClient(hwnd_, reinterpret_cast<POINT*>(&r.right));
    ShowWindow(placeholder, SW_HIDE);
  }
  sample_ = new FrameDisplay(hwnd_, kSampleId + 1000, font_);
  sample_->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  if (sample_->Create(hwnd_)) {
    MoveWindow(sample_->Handle(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    sample_->SetActive(true);
  }
}

void ChannelColourPage::RebuildSample() {
  if (!sample_ || !sample_->Handle()) return;
  sample_->Clear();
  auto add = [&](UINT text, WORD flags) {
    if (DisplayRecord* r = FrameDisplay::MakeTextRecord(Loaded(text).c_str(), -1)) {
      r->flags = flags;
      r->channel = reinterpret_cast<::ChannelRecord*>(&image_);
      sample_->Append(r, true);
    }
  };
  if (same_[0] && same_[1] && same_[2]) {
    add(7035, DR_FLAG_SENT);
    add(7143, 0);
  } else {
    add(!same_[0] ? 7085 : !same_[1] ? 7086 : 7088, DR_FLAG_SENT);
  }
}

int ChannelColourPage::OnSetActive(NMHDR*) {
  if (sample_ && font_) sample_->SetFont(font_);
  RebuildSample();
  return 0;
}

LRESULT ChannelColourPage::OnCommand(UINT id, HWND control, WORD notification) {
  for (int k = 0; k < 3; ++k) {
    if (LOWORD(id) != kControls[k] || (HIWORD(id) != CBN_SELENDOK && notification != CBN_SELENDOK)) continue;
    COLORREF c = 0;
    same_[k] = combos_[k] && combos_[k]->GetSelectedColour(&c) != 0;
    if (same_[k]) Field(image_, k) = c;
    RebuildSample();
    if (sample_ && sample_->Handle()) UpdateWindow(sample_->Handle());
    return 1;
  }
  return UiPropertyPage::OnCommand(id, control, notification);
}

int ChannelColourPage::OnApply(NMHDR*) {
  for (int k = 0; k < 3; ++k) {
    COLORREF c = 0;
    if (combos_[k] && combos_[k]->GetSelectedColour(&c)) {
      Field(image_, k) = c;
      same_[k] = true;
    }
  }
  // Each chosen colour goes to every channel of the object.
  WalkChannelRecords(id_, [](ChannelRecord* c, void* context) -> BOOL {
    auto* page = static_cast<ChannelColourPage*>(context);
    for (int k = 0; k < 3; ++k)
      if (page->same_[k]) Field(*c, k) = Value(page->image_, k);
    return 1;
  }, this);
  return PSNRET_NOERROR;
}

}  // namespace orb::analyzer
