#include "uikit/app.h"

UiDialog::UiDialog(HWND parent, UINT templateId, HINSTANCE instance)
    : UiWindow(parent, nullptr, instance), templateId_(templateId) {
  kitFlags_ |= UIF_NOCHILDREN;
  kitFlags_ &= ~UIF_MODAL;
}

UiDialog::~UiDialog() {
  if (kitFlags_ & UIF_MODAL) {
    EndModal(IDCANCEL);
    hwnd_ = nullptr;  // the modal loop destroys the window as it returns
  }
  if (alive_) *alive_ = false;  // a DoModal still on the stack must not touch this object again
}

int UiDialog::Create(HWND parent) {
  if (parent) parent_ = parent;
  if (!instance_)
    instance_ = parent_ ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent_, GWLP_HINSTANCE)) : nullptr;
  if (!instance_) instance_ = GetResourceInstance();
  kitFlags_ |= UIF_ATTACHED;
  HWND h = CreateDialogParamA(instance_, MAKEINTRESOURCEA(templateId_), parent_, &UiDialog::DialogProc,
                              reinterpret_cast<LPARAM>(this));
  return h ? 1 : 0;
}

int UiDialog::DoModal() {
  if (kitFlags_ & UIF_MODAL) return 0;
  kitFlags_ |= UIF_MODAL | UIF_ATTACHED;
  bool alive = true;
  alive_ = &alive;
  HINSTANCE instance = instance_ ? instance_ : GetResourceInstance();
  auto r = DialogBoxParamA(instance, MAKEINTRESOURCEA(templateId_), parent_, &UiDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
  if (!alive) return static_cast<int>(r);
  alive_ = nullptr;
  kitFlags_ &= ~UIF_MODAL;
  return static_cast<int>(r);
}

void UiDialog::EndModal(WORD id) {
  if ((kitFlags_ & UIF_MODAL) && hwnd_) SendMessageA(hwnd_, WM_COMMAND, id, 0);
}

LRESULT UiDialog::DefaultProc(UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

void UiDialog::Close(WORD id) {
  if (kitFlags_ & UIF_MODAL)
    EndDialog(hwnd_, id);
  else
    DestroyWindow(hwnd_);
}

LRESULT UiDialog::OnCommand(UINT id, HWND control, WORD notification) {
  switch (id) {
    case IDOK:
    case IDYES:
      if (!Validate()) return 1;
      Close(static_cast<WORD>(id));
      return 1;
    case IDCANCEL:
    case IDNO:
      Close(static_cast<WORD>(id));
      return 1;
    default:
      return UiWindow::OnCommand(id, control, notification);
  }
}

void UiDialog::OnInitDialog() {
  if (!font_) font_ = reinterpret_cast<HFONT>(SendMessageA(hwnd_, WM_GETFONT, 0, 0));
  UiWindow::OnCreate();
  for (ChildNode* n = childHead_; n; n = n->next) {
    UiWindow* c = n->child;
    HWND item = GetDlgItem(hwnd_, static_cast<int>(c->ControlId()));
    if (!item) continue;
    c->AttachTo(item);
    c->ClearKitFlags(UIF_PARENTFONT | UIF_DIALOGUNITS | UIF_CREATECHILD);
  }
}

INT_PTR CALLBACK UiDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) SetWindowLongPtrA(hwnd, GWLP_USERDATA, lp);
  return UiWindow::Route(hwnd, msg, wp, lp, FALSE);
}
