#include <cstdlib>
#include <cstring>

#include "uikit/sheet.h"

// The sheet.

UiPropertySheet::UiPropertySheet(HWND parent, const char* caption, HINSTANCE instance)
    : UiWindow(parent, caption, instance) {}

UiPropertySheet::~UiPropertySheet() {
  if (ownedPages_ && pages_)
    for (int i = 0; i < pageCount_; ++i) delete pages_[i];
  std::free(pages_);
  std::free(pageArray_);
}

void UiPropertySheet::OnPageInit(UiPropertyPage*) {}
void UiPropertySheet::OnPageDestroy(UiPropertyPage*) {}

int UiPropertySheet::AddPage(UiPropertyPage* page) {
  if (!page) return -1;
  auto* grown = static_cast<UiPropertyPage**>(std::realloc(pages_, sizeof(UiPropertyPage*) * (pageCount_ + 1)));
  if (!grown) {
    std::free(pages_);
    pages_ = nullptr;
    pageCount_ = 0;
    return -1;
  }
  pages_ = grown;
  pages_[pageCount_] = page;
  return pageCount_++;
}

INT_PTR UiPropertySheet::Run(bool modeless) {
  // The pages' records, one after the other, each as long as it says.
  std::free(pageArray_);
  pageArray_ = nullptr;
  size_t total = 0;
  for (int i = 0; i < pageCount_; ++i) total += pages_[i]->Record().dwSize;
  pageArray_ = static_cast<BYTE*>(std::malloc(total ? total : 1));
  if (!pageArray_) return -1;
  size_t at = 0;
  for (int i = 0; i < pageCount_; ++i) {
    PROPSHEETPAGEA& r = pages_[i]->Record();
    if (firstVersion_) r.dwSize = PROPSHEETPAGEA_V1_SIZE;
    std::memcpy(pageArray_ + at, &r, r.dwSize);
    at += r.dwSize;
  }

  PROPSHEETHEADERA h{};
  h.dwSize = firstVersion_ ? PROPSHEETHEADERA_V1_SIZE : sizeof h;
  h.dwFlags = (headerFlags_ | PSH_PROPSHEETPAGE) & ~static_cast<DWORD>(PSH_MODELESS);
  if (modeless) h.dwFlags |= PSH_MODELESS;
  h.hwndParent = parent_;
  h.hInstance = instance_ ? instance_ : GetResourceInstance();
  h.pszCaption = title_ ? title_ : "";
  h.nPages = static_cast<UINT>(pageCount_);
  h.nStartPage = startPage_;
  h.ppsp = reinterpret_cast<LPCPROPSHEETPAGEA>(pageArray_);
  return PropertySheetA(&h);
}

int UiPropertySheet::DoModal() {
  if (running_) return 0;
  running_ = 1;
  result_ = IDCANCEL;
  INT_PTR r = Run(false);
  running_ = 0;
  return r < 0 ? IDCANCEL : result_;
}

int UiPropertySheet::Create(HWND parent) {
  if (parent) parent_ = parent;
  INT_PTR r = Run(true);
  if (r <= 0) return 0;
  HWND sheet = reinterpret_cast<HWND>(r);
  if (!hwnd_) AttachTo(sheet);
  return 1;
}

int UiPropertySheet::SetCurrentPage(int index, HWND focus) {
  if (!hwnd_ || !SendMessageA(hwnd_, PSM_SETCURSEL, static_cast<WPARAM>(index), 0)) return 0;
  if (focus) SetFocus(focus);
  return 1;
}

LRESULT UiPropertySheet::OnCommand(UINT id, HWND control, WORD notification) {
  switch (id) {
    case IDOK:
      result_ = IDOK;
      if (running_ && !Validate()) return 0;
      break;
    case IDCANCEL:
      result_ = IDCANCEL;
      if (!running_) {
        DestroyWindow(hwnd_);
        return 0;
      }
      break;
    default:
      break;
  }
  return UiWindow::OnCommand(id, control, notification);
}

LRESULT UiPropertySheet::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == PSM_CANCELTOCLOSE) cancelToClose_ = 1;
  return UiWindow::DefaultProc(msg, wp, lp);
}

// The pages.

UiPropertyPage::UiPropertyPage(UiPropertySheet* sheet, UINT templateId, HINSTANCE instance)
    : UiDialog(nullptr, templateId, instance) {
  record_.dwSize = sizeof record_;
  record_.dwFlags = 0;
  record_.hInstance = instance ? instance : sheet ? sheet->Instance() : nullptr;
  record_.pszTemplate = MAKEINTRESOURCEA(templateId);
  record_.pfnDlgProc = &UiPropertyPage::PageProc;
  record_.lParam = reinterpret_cast<LPARAM>(this);
  if (!record_.hInstance) record_.hInstance = GetResourceInstance();
  if (sheet) AttachToSheet(sheet);
}

int UiPropertyPage::AttachToSheet(UiPropertySheet* sheet) {
  sheet_ = sheet;
  index_ = sheet ? sheet->AddPage(this) : -1;
  return index_;
}

int UiPropertyPage::Create(HWND) {
  page_ = CreatePropertySheetPageA(&record_);
  return page_ ? 1 : 0;
}

int UiPropertyPage::OnApply(NMHDR*) { return 0; }
void UiPropertyPage::OnHelp(NMHDR*) {}
int UiPropertyPage::OnKillActive(NMHDR*) { return 0; }
int UiPropertyPage::OnQueryCancel(NMHDR*) { return 0; }
void UiPropertyPage::OnReset(NMHDR*) {}
int UiPropertyPage::OnSetActive(NMHDR*) { return 0; }
int UiPropertyPage::OnWizBack(NMHDR*) { return 0; }
int UiPropertyPage::OnWizFinish(NMHDR*) { return 0; }
int UiPropertyPage::OnWizNext(NMHDR*) { return 0; }

LRESULT UiPropertyPage::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY && sheet_) {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (sheet_->CancelToClose() && sheet_->Handle()) SendMessageA(sheet_->Handle(), PSM_CANCELTOCLOSE, 0, 0);
    LRESULT r;
    switch (hdr->code) {
      case PSN_QUERYCANCEL: r = OnQueryCancel(hdr); break;
      case PSN_WIZFINISH: r = OnWizFinish(hdr); break;
      case PSN_WIZNEXT: r = OnWizNext(hdr); break;
      case PSN_WIZBACK: r = OnWizBack(hdr); break;
      case PSN_HELP: OnHelp(hdr); r = 0; break;
      case PSN_RESET:
        sheet_->SetResult(IDCANCEL);
        OnReset(hdr);
        r = 0;
        break;
      case PSN_APPLY:
        sheet_->SetResult(IDOK);
        r = OnApply(hdr);
        break;
      case PSN_KILLACTIVE: r = OnKillActive(hdr); break;
      case PSN_SETACTIVE: r = OnSetActive(hdr); break;
      default: return UiDialog::DefaultProc(msg, wp, lp);
    }
    // The sheet reads a page's answer from the dialog's result word.
    SetWindowLongPtrA(hwnd_, DWLP_MSGRESULT, r);
    return TRUE;
  }
  if (msg == WM_INITDIALOG && sheet_ && !sheet_->Handle()) sheet_->AttachTo(GetParent(hwnd_));
  return UiDialog::DefaultProc(msg, wp, lp);
}

LRESULT UiPropertyPage::OnCommand(UINT id, HWND control, WORD notification) {
  if (id == IDCANCEL) {
    if (sheet_) {
      sheet_->SetResult(IDCANCEL);
      if (sheet_->Handle()) SendMessageA(sheet_->Handle(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    }
    return 0;
  }
  switch (notification) {
    case 0:      // a button clicked
    case 5:      // a combo box's edit changed
    case 8:      // a combo box closed up
    case 0x300:  // an edit changed
      if (sheet_ && sheet_->Handle()) SendMessageA(sheet_->Handle(), PSM_CHANGED, reinterpret_cast<WPARAM>(hwnd_), 0);
      return 0;
    default:
      return UiDialog::OnCommand(id, control, notification);
  }
}

void UiPropertyPage::OnInitDialog() {
  UiDialog::OnInitDialog();
  if (sheet_) sheet_->OnPageInit(this);
}

void UiPropertyPage::OnDestroy() {
  if (sheet_) sheet_->OnPageDestroy(this);
  UiWindow::OnDestroy();
}

INT_PTR CALLBACK UiPropertyPage::PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto* record = reinterpret_cast<const PROPSHEETPAGEA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, record ? record->lParam : 0);
  }
  return UiWindow::Route(hwnd, msg, wp, lp, FALSE);
}

// Controls only these programs use.

UiUpDown::UiUpDown(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {
  kitFlags_ |= UIF_DIALOGUNITS;
  style_ |= UDS_NOTHOUSANDS;
}

UiEdit::UiEdit(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {
  kitFlags_ |= UIF_PARENTFONT | UIF_DIALOGUNITS;
}

UiStatusBar::UiStatusBar(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {
  style_ |= WS_CLIPSIBLINGS | 0x10;
}
