#include "views/colour_page.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyzerres/resource.h"
#include "views/help.h"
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
constexpr int kSampleId = IDC_COLOUR_SAMPLE;

struct KindRow {
  UINT templateId;
  int count;
  int controls[3];
  COLORREF differing[3];  // the defaults shown where the objects differ
  DWORD help;
};
const KindRow& RowOf(ColourKind kind) {
  static const KindRow kRows[] = {
      {IDD_COLOURS, 3, {IDC_COLOUR_SENT, IDC_COLOUR_RECEIVED, IDC_COLOUR_BACK}, {RGB(0, 128, 0), RGB(0, 0, 255), RGB(255, 255, 255)}, 111},
      {IDD_RS232_COLOURS, 2, {IDC_COLOUR_RS232_TEXT, IDC_COLOUR_RS232_BACK, 0}, {RGB(255, 0, 0), RGB(255, 255, 255), 0}, 138},
      {IDD_DCI_COLOURS, 3, {IDC_COLOUR_SENT, IDC_COLOUR_RECEIVED, IDC_COLOUR_BACK}, {RGB(0, 128, 0), RGB(0, 0, 255), RGB(0, 255, 255)}, 111},
      {IDD_DS1_COLOURS, 2, {IDC_COLOUR_DS1_TEXT, IDC_COLOUR_DS1_BACK, 0}, {RGB(255, 0, 0), RGB(255, 255, 255), 0}, 121},
  };
  return kRows[static_cast<int>(kind)];
}

// The colour fields of a channel by the page's kind (packed fields: read
// and written by value, never through a pointer).
COLORREF GetField(const ChannelRecord& c, ColourKind kind, int k) {
  switch (kind) {
    case ColourKind::kChannel: return k == 0 ? c.sendColour : k == 1 ? c.receiveColour : c.backColour;
    case ColourKind::kDci: return k == 0 ? c.dciSendColour : k == 1 ? c.dciReceiveColour : c.dciBackColour;
    default: return k == 0 ? c.rs232Colour : c.rs232BackColour;
  }
}
void SetField(ChannelRecord& c, ColourKind kind, int k, COLORREF v) {
  if (kind == ColourKind::kChannel) {
    if (k == 0) c.sendColour = v;
    else if (k == 1) c.receiveColour = v;
    else c.backColour = v;
  } else if (kind == ColourKind::kDci) {
    if (k == 0) c.dciSendColour = v;
    else if (k == 1) c.dciReceiveColour = v;
    else c.dciBackColour = v;
  } else {
    if (k == 0) c.rs232Colour = v;
    else c.rs232BackColour = v;
  }
}
constexpr std::size_t kLineOffsets[2] = {kStatusColourOffset, kStatusBackColourOffset};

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

ColourPage::ColourPage(UiPropertySheet* sheet, ColourKind kind, DWORD objectId, LOGFONTA* font)
    : UiPropertyPage(sheet, RowOf(kind).templateId, GetResourceInstance()), kind_(kind), id_(objectId), font_(font) {
  record_.dwFlags |= PSP_HASHELP;  // the sheet's Help button asks the page
  if (kind_ == ColourKind::kLineStatus) line_ = static_cast<LineRecord*>(std::calloc(1, sizeof(LineRecord)));
  struct Visit {
    ColourPage* page;
    bool first;
    const LineRecord* lastLine;
  } v{this, false, nullptr};
  WalkChannelRecords(objectId, [](ChannelRecord* c, void* context) -> BOOL {
    auto* v = static_cast<Visit*>(context);
    ColourPage* p = v->page;
    LineRecord* line = nullptr;
    if (!p->Covers(c, &line)) return 1;
    if (p->kind_ == ColourKind::kLineStatus && line == v->lastLine) return 1;  // one visit per line
    v->lastLine = line;
    for (int k = 0; k < p->Count(); ++k) {
      COLORREF value = p->kind_ == ColourKind::kLineStatus ? GetLineDword(line, kLineOffsets[k])
                                                            : GetField(*c, p->kind_, k);
      if (!v->first) {
        p->SetColour(k, value);
      } else if (value != p->Colour(k)) {
        p->same_[k] = false;
        p->SetColour(k, RowOf(p->kind_).differing[k]);
      }
    }
    v->first = true;
    return 1;
  }, &v);
}

ColourPage::~ColourPage() {
  for (UiColourCombo* c : combos_) delete c;
  delete sample_;
  std::free(line_);
}

int ColourPage::Count() const { return RowOf(kind_).count; }

COLORREF ColourPage::Colour(int k) const {
  if (kind_ == ColourKind::kLineStatus) return line_ ? GetLineDword(line_, kLineOffsets[k]) : 0;
  return GetField(channel_, kind_, k);
}

void ColourPage::SetColour(int k, COLORREF c) {
  if (kind_ == ColourKind::kLineStatus) {
    if (line_) SetLineDword(line_, kLineOffsets[k], c);
  } else {
    SetField(channel_, kind_, k, c);
  }
}

bool ColourPage::Covers(const ChannelRecord* c, LineRecord** line) const {
  BoardConfig* model = GetUiModel();
  *line = model && c->lineIndex < model->lineCount ? &Lines(model)[c->lineIndex] : nullptr;
  switch (kind_) {
    case ColourKind::kChannel: return true;
    case ColourKind::kLineStatus: return *line && (*line)->Kind() == 3;
    default: return c->kind == kChannelModem;
  }
}

void ColourPage::OnInitDialog() {
  UiPropertyPage::OnInitDialog();
  for (int k = 0; k < Count(); ++k) {
    combos_[k] = new UiColourCombo(hwnd_, static_cast<UINT>(RowOf(kind_).controls[k]));
    combos_[k]->SetPalette();
    if (same_[k]) combos_[k]->SelectColour(Colour(k));
  }
  // The sample display takes the place of its placeholder: its rectangle,
  // its id and its context help id.
  HWND placeholder = GetDlgItem(hwnd_, kSampleId);
  RECT r{0, 0, 200, 60};
  DWORD helpId = 0;
  if (placeholder) {
    GetWindowRect(placeholder, &r);
    ::ScreenToClient(hwnd_, reinterpret_cast<POINT*>(&r.left));
    ::ScreenToClient(hwnd_, reinterpret_cast<POINT*>(&r.right));
    helpId = GetWindowContextHelpId(placeholder);
    DestroyWindow(placeholder);
  }
  sample_ = new FrameDisplay(hwnd_, kSampleId, font_);
  if (sample_->Create(hwnd_)) {
    MoveWindow(sample_->Handle(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    SetWindowContextHelpId(sample_->Handle(), helpId);
    sample_->SetActive(true);
  }
}

void ColourPage::RebuildSample() {
  if (!sample_ || !sample_->Handle()) return;
  sample_->Clear();
  auto add = [&](std::vector<UINT> texts, WORD flags) {
    DisplayRecord* r = FrameDisplay::MakeTextRecord(LoadedText(texts[0]).c_str(), -1);
    if (!r) return;
    if (texts.size() > 1) {
      // The line-status sample: its rows one below the other.
      FreeDisplayRecord(r);
      r = new DisplayRecord{};
      r->lines = new LineEntry[texts.size()];
      for (size_t i = 0; i < texts.size(); ++i) {
        std::string t = LoadedText(texts[i]);
        char* copy = new char[t.size() + 1];
        std::memcpy(copy, t.c_str(), t.size() + 1);
        r->lines[i] = LineEntry{0, static_cast<WORD>(t.size()), copy};
      }
      r->lineCount = r->maxLines = static_cast<WORD>(texts.size());
    }
    r->flags = flags;
    if (kind_ == ColourKind::kLineStatus)
      r->line = reinterpret_cast<::LineRecord*>(line_);
    else
      r->channel = reinterpret_cast<::ChannelRecord*>(&channel_);
    sample_->Append(r, true);
  };
  bool same = true;
  for (int k = 0; k < Count(); ++k) same &= same_[k];
  if (!same) {
    // The first colour that differs names the sample.
    UINT text = IDS_COLOUR_BACKGROUND;
    if (kind_ == ColourKind::kChannel || kind_ == ColourKind::kDci)
      text = !same_[0] ? IDS_COLOUR_SEND : !same_[1] ? IDS_COLOUR_RECEIVE : IDS_COLOUR_BACKGROUND;
    else if (!same_[0])
      text = IDS_COLOUR_TEXT;
    WORD flags = kind_ == ColourKind::kRs232 ? DR_FLAG_RS232
                 : kind_ == ColourKind::kLineStatus ? DR_FLAG_DS1 | DR_FLAG_DS1_UP
                 : kind_ == ColourKind::kDci ? DR_FLAG_DCI | DR_FLAG_SENT
                                             : DR_FLAG_SENT;
    add({text}, flags);
    return;
  }
  switch (kind_) {
    case ColourKind::kChannel:
      add({IDS_SENT}, DR_FLAG_SENT);
      add({IDS_RECEIVED}, 0);
      break;
    case ColourKind::kDci:
      add({IDS_DCI_SENT}, DR_FLAG_DCI | DR_FLAG_SENT);
      add({IDS_DCI_RECEIVED}, DR_FLAG_DCI);
      break;
    case ColourKind::kRs232:
      add({IDS_RS232_SIGNALS}, DR_FLAG_RS232);
      break;
    case ColourKind::kLineStatus:
      add({IDS_LINE_STATUS, IDS_ALARMS, IDS_ERRORS, IDS_LOOP}, DR_FLAG_DS1 | DR_FLAG_DS1_UP);
      break;
  }
}

int ColourPage::OnSetActive(NMHDR*) {
  if (sample_ && font_) sample_->SetFont(font_);
  RebuildSample();
  return 0;
}

LRESULT ColourPage::OnCommand(UINT id, HWND control, WORD notification) {
  if (LOWORD(id) == IDC_COLOUR_FONT) {
    // The sample's font dialog; a chosen font goes to the sheet's LOGFONT.
    if (sample_ && sample_->PickFont() && font_) sample_->GetFont(font_);
    return 1;
  }
  for (int k = 0; k < Count(); ++k) {
    if (static_cast<int>(LOWORD(id)) != RowOf(kind_).controls[k] ||
        (HIWORD(id) != CBN_SELENDOK && notification != CBN_SELENDOK))
      continue;
    COLORREF c = 0;
    same_[k] = combos_[k] && combos_[k]->GetSelectedColour(&c) != 0;
    if (same_[k]) SetColour(k, c);
    RebuildSample();
    if (sample_ && sample_->Handle()) UpdateWindow(sample_->Handle());
    return 1;
  }
  return UiPropertyPage::OnCommand(id, control, notification);
}

int ColourPage::OnApply(NMHDR*) {
  for (int k = 0; k < Count(); ++k) {
    COLORREF c = 0;
    if (combos_[k] && combos_[k]->GetSelectedColour(&c)) {
      SetColour(k, c);
      same_[k] = true;
    }
  }
  // Each chosen colour goes to every object the page covers.
  WalkChannelRecords(id_, [](ChannelRecord* c, void* context) -> BOOL {
    auto* p = static_cast<ColourPage*>(context);
    LineRecord* line = nullptr;
    if (!p->Covers(c, &line)) return 1;
    for (int k = 0; k < p->Count(); ++k) {
      if (!p->same_[k]) continue;
      if (p->kind_ == ColourKind::kLineStatus)
        SetLineDword(line, kLineOffsets[k], p->Colour(k));
      else
        SetField(*c, p->kind_, k, p->Colour(k));
    }
    return 1;
  }, this);
  return PSNRET_NOERROR;
}

void ColourPage::OnHelp(NMHDR*) { ShowHelpContext(hwnd_, RowOf(kind_).help); }

}  // namespace orb::analyzer
