// Property pages of table-driven dialogs, and the pages that the property-page
// providers of the boards' child devices hand to the device manager's sheets.
#include "setuplib/dlg.h"

PROPSHEETPAGEA DLGPropertyPage(DLG_RECORD* record, UINT icon, DWORD flags) {
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  page.dwFlags = flags;
  page.hInstance = DLGModule();
  page.pszTemplate = MAKEINTRESOURCEA(record->templateId);
  page.pszIcon = MAKEINTRESOURCEA(icon);
  page.pfnDlgProc = DLGDialogProc;
  page.lParam = reinterpret_cast<LPARAM>(record);
  return page;
}

INT_PTR DLGRunPageSheet(HWND owner, const char* caption, DLG_RECORD* record, UINT icon, DWORD sheetFlags) {
  PROPSHEETPAGEA page = DLGPropertyPage(record, icon);
  PROPSHEETHEADERA sheet{};
  sheet.dwSize = sizeof sheet;
  sheet.dwFlags = sheetFlags;
  sheet.hwndParent = owner;
  sheet.hInstance = DLGModule();
  sheet.pszCaption = caption;
  sheet.nPages = 1;
  sheet.ppsp = &page;
  InitCommonControls();
  return PropertySheetA(&sheet);
}

BOOL DLGCheckPageRequest(const SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage) {
  if (request == nullptr || request->cbSize != sizeof *request || request->DeviceInfoData == nullptr ||
      addPage == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL DLGAddPage(PROPSHEETPAGEA* page, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) {
  HPROPSHEETPAGE made = CreatePropertySheetPageA(page);
  if (made == nullptr) {
    if ((page->dwFlags & PSP_USECALLBACK) != 0 && page->pfnCallback != nullptr)
      page->pfnCallback(nullptr, PSPCB_RELEASE, page);
    return FALSE;
  }
  if (!addPage(made, lParam)) {
    DestroyPropertySheetPage(made);  // releases the page
    return FALSE;
  }
  return TRUE;
}
