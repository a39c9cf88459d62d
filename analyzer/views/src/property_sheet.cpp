#include "views/property_sheet.h"

#include "analyzerres/resource.h"
#include "views/colour_page.h"
#include "views/help.h"

#include <cstdio>
#include <string>

#include "capture/engine.h"
#include "engine/object_texts.h"
#include "engine/ui_requests.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {

namespace {
constexpr int kSizes = IDC_CAPTURE_BYTES, kAscii = IDC_CAPTURE_ASCII, kEbcdic = IDC_CAPTURE_EBCDIC;
const DWORD kSizeChoices[] = {128, 256, 512, 1024, 0};
}  // namespace

DWORD PageMaskFor(DWORD objectId) {
  struct Visit {
    DWORD mask;
  } v{3};
  WalkChannelRecords(objectId, [](ChannelRecord* c, void* context) -> BOOL {
    auto* visit = static_cast<Visit*>(context);
    BoardConfig* model = GetUiModel();
    const LineRecord* line = model && c->lineIndex < model->lineCount ? &Lines(model)[c->lineIndex] : nullptr;
    if (line && line->Kind() == 3) visit->mask |= 0x04;
    if (c->kind == kChannelModem) {
      visit->mask |= 0x08;
      if (line && (line->modemFlags & 1)) visit->mask |= 0x10;
    }
    return 1;
  }, &v);
  // The line-status page is for a line or the adapter, never one channel.
  if (objectId >> 16 & 0xFF) v.mask &= ~DWORD{0x04};
  return v.mask;
}

CaptureSettings CaptureSettingsOf(DWORD objectId) {
  CaptureSettings s;
  WalkChannelRecords(objectId, [](ChannelRecord* c, void* context) -> BOOL {
    auto* s = static_cast<CaptureSettings*>(context);
    (c->charset == 1 ? s->ebcdic : s->ascii) = true;
    if (!s->first) {
      s->first = true;
      s->watchSize = c->watchSize;
    } else if (c->watchSize != s->watchSize) {
      s->sameSize = false;
    }
    return 1;
  }, &s);
  return s;
}

CaptureSettingsPage::CaptureSettingsPage(UiPropertySheet* sheet, DWORD objectId)
    : UiPropertyPage(sheet, IDD_CAPTURE, GetResourceInstance()), id_(objectId), settings_(CaptureSettingsOf(objectId)) {
  record_.dwFlags |= PSP_HASHELP;  // the sheet's Help button asks the page
}

void CaptureSettingsPage::OnInitDialog() {
  UiPropertyPage::OnInitDialog();
  HWND sizes = GetDlgItem(hwnd_, kSizes);
  for (DWORD value : kSizeChoices) {
    char text[128] = "", bytes[64] = "";
    if (value) {
      FormatText(text, IDS_BYTES, static_cast<unsigned>(value));
    } else {
      char def[64] = "";
      LoadText(IDS_DEFAULT, def, sizeof def);
      FormatText(bytes, IDS_BYTES, static_cast<unsigned>(GetMaxFrameSize()));
      std::snprintf(text, sizeof text, "%s (%s )", def, bytes);
    }
    int at = static_cast<int>(SendMessageA(sizes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    if (at < 0) break;
    SendMessageA(sizes, CB_SETITEMDATA, static_cast<WPARAM>(at), value);
    if (settings_.sameSize && value == settings_.watchSize) SendMessageA(sizes, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
  CheckDlgButton(hwnd_, kAscii, settings_.ascii ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(hwnd_, kEbcdic, settings_.ebcdic ? BST_CHECKED : BST_UNCHECKED);
}

int CaptureSettingsPage::OnApply(NMHDR*) {
  HWND sizes = GetDlgItem(hwnd_, kSizes);
  int sel = static_cast<int>(SendMessageA(sizes, CB_GETCURSEL, 0, 0));
  bool sizeChanged = false;
  if (sel >= 0) {
    WORD value = static_cast<WORD>(SendMessageA(sizes, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
    if (value != settings_.watchSize || !settings_.sameSize) {
      settings_.watchSize = value;
      settings_.sameSize = true;
      RequestWatchSize(id_, value);
      sizeChanged = true;
    }
  }
  bool ascii = IsDlgButtonChecked(hwnd_, kAscii) == BST_CHECKED;
  bool ebcdic = IsDlgButtonChecked(hwnd_, kEbcdic) == BST_CHECKED;
  if (ascii && ebcdic) {
    if (sizeChanged) RequestRedisplay();
  } else {
    RequestCharset(id_, ascii ? 0 : 1);
    RequestRedisplay();
  }
  return PSNRET_NOERROR;
}

void CaptureSettingsPage::OnHelp(NMHDR*) { ShowHelpContext(hwnd_, 110); }

ObjectPropertySheet::ObjectPropertySheet(HWND parent, LOGFONTA* font, DWORD objectId)
    : UiPropertySheet(parent, "", GetResourceInstance()) {
  char name[256] = "", title[300] = "";
  DescribeObject(name, sizeof name, objectId);
  FormatText(title, IDS_PROPERTIES_OF, name);
  SetTitle("%s", title);
  SetHeaderFlags(PSH_HASHELP | PSH_NOAPPLYNOW, 0);
  UseFirstVersionRecords();
  mask_ = PageMaskFor(objectId);
  capture_ = new CaptureSettingsPage(this, objectId);  // joins the sheet, which owns it
  // The colour pages in their order; each joins the sheet, which owns it.
  if (mask_ & 0x02) colours_ = new ChannelColourPage(this, objectId, font);
  if (mask_ & 0x08) new ColourPage(this, ColourKind::kRs232, objectId, font);
  if (mask_ & 0x10) new ColourPage(this, ColourKind::kDci, objectId, font);
  if (mask_ & 0x04) new ColourPage(this, ColourKind::kLineStatus, objectId, font);
}

int ObjectPropertySheet::OnHelp(HELPINFO* info) { return ShowControlHelp(hwnd_, info, 0) ? 1 : 0; }

int ObjectPropertySheet::OnContextMenu(HWND window, UINT, WORD) {
  ShowContextMenuHelp(window, kPropertySheetHelp);
  return 1;
}

}  // namespace orb::analyzer
