#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes/text_case.h"
#include "ui/resources.h"
#include "uikit/app.h"
#include "uikit/util.h"
#include "win32/file.h"
#include "win32/format.h"
#include "win32/module.h"

namespace {

HINSTANCE g_module = nullptr;    // the program (null stands for it too)
HINSTANCE g_resource = nullptr;  // texts, dialogs, menus and accelerators
bool g_resourceSet = false;
UiWindow* g_main = nullptr;
HACCEL g_accel = nullptr;
ULONG_PTR g_appValue = 0;
int g_boxShown = 0;
MessageBoxProc g_boxProc = nullptr;

int ShowBox(HWND owner, const char* text, const char* caption, UINT flags) {
  return g_boxProc ? g_boxProc(owner, text, caption, flags) : MessageBoxA(owner, text, caption, flags);
}

constexpr int kMessageMax = 256;
constexpr int kCaptionMax = 80;

HINSTANCE LoadNamedLibrary(const std::string& name) {
  std::string path = orb::win32::LocateModuleFile(name);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return orb::rc::LoadResourceModule(path);
}

// Formats at most `max` characters (the rest is cut).
void FormatBounded(char* out, int max, const char* format, va_list args) {
  char text[1025];
  wvsprintfA(text, format ? format : "", args);
  CopyBounded(text, -1, out, max + 1);
}

int Box(HWND owner, const char* text, const char* caption, UINT flags) {
  g_boxShown = 1;
  int r = ShowBox(owner, text, caption, flags);
  g_boxShown = 0;
  return r;
}

}  // namespace

HINSTANCE GetModuleInstance() { return g_module; }

HINSTANCE GetResourceInstance() { return g_resourceSet ? g_resource : g_module; }

void GetLanguageAbbrev(char* out, int max) {
  const std::string abbrev = orb::bytes::Upper(orb::rc::UserLanguageAbbrev());
  CopyBounded(abbrev.c_str(), -1, out, max);
}

HINSTANCE LoadResourceLibrary(const char* prefixFormat, ...) {
  char prefix[257], language[8], first[300], second[300];
  va_list args;
  va_start(args, prefixFormat);
  FormatBounded(prefix, 256, prefixFormat, args);
  va_end(args);
  GetLanguageAbbrev(language, sizeof language);
  std::snprintf(first, sizeof first, "%s%s.dll", prefix, language);
  HINSTANCE h = LoadNamedLibrary(first);
  if (!h) {
    std::snprintf(second, sizeof second, "%senu.dll", prefix);
    h = LoadNamedLibrary(second);
    if (!h) {
      char text[512];
      std::snprintf(text, sizeof text, "Cannot load resources from '%s'. Application will not run (error #%lxh).",
                    second, static_cast<unsigned long>(GetLastError()));
      ShowBox(nullptr, text, "Critical Error", MB_ICONERROR);
    }
  }
  SetModuleInstance(h);
  return h;
}

void SetModuleInstance(HINSTANCE instance) {
  g_resource = instance;
  g_resourceSet = true;
}

void EnsureResourceInstance() {
  if (!g_resourceSet || !g_resource) {
    g_resource = g_module;
    g_resourceSet = true;
  }
}

void FreeResourceLibrary() {
  if (g_resourceSet && g_resource && g_resource != g_module) orb::rc::FreeResourceModule(g_resource);
  g_resource = nullptr;
  g_resourceSet = false;
}

int LoadText(UINT id, char* out, int max) {
  if (!out || max <= 0) return 0;
  int n = LoadStringA(GetResourceInstance(), id, out, max);
  if (n <= 0) {
    *out = '\0';
    return 0;
  }
  return n;
}

std::string LoadedText(UINT id) {
  char text[1024];
  return LoadText(id, text, sizeof text) > 0 ? std::string(text) : std::string();
}

int FormatText(char* out, UINT id, ...) {
  if (!out) return 0;
  char format[129];
  if (!LoadText(id, format, sizeof format)) {
    *out = '\0';
    return 0;
  }
  va_list args;
  va_start(args, id);
  int n = wvsprintfA(out, format, args);
  va_end(args);
  return n;
}

int LoadAccelTable(WORD id) {
  g_accel = LoadAcceleratorsA(GetResourceInstance(), MAKEINTRESOURCEA(id));
  return g_accel ? 1 : 0;
}

HACCEL GetAccelTable() { return g_accel; }

HMENU LoadMenuRes(WORD id, HINSTANCE instance) {
  return LoadMenuA(instance ? instance : GetResourceInstance(), MAKEINTRESOURCEA(id));
}

HBITMAP LoadBitmapRes(WORD id, BITMAP* info, HINSTANCE instance) {
  HBITMAP b = LoadBitmapA(instance ? instance : g_module, MAKEINTRESOURCEA(id));
  if (b && info) GetObjectA(b, sizeof(BITMAP), info);
  return b;
}

HICON LoadIconRes(WORD id, int size, HINSTANCE instance) {
  int pixels = size == 0 ? GetSystemMetrics(SM_CXICON) : size == 1 ? GetSystemMetrics(SM_CXSMICON) : size;
  return static_cast<HICON>(
      LoadImageA(instance ? instance : g_module, MAKEINTRESOURCEA(id), IMAGE_ICON, pixels, pixels, 0));
}

char* GetHelpFileName(const char* format, const char* windowName) {
  char language[8], name[MAX_PATH + 300];
  GetLanguageAbbrev(language, sizeof language);
  std::snprintf(name, MAX_PATH, format, language);
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(name, &data);
  if (h == INVALID_HANDLE_VALUE)
    std::snprintf(name, MAX_PATH, format, "enu");
  else
    FindClose(h);
  if (windowName) {
    size_t n = std::strlen(name);
    std::snprintf(name + n, sizeof name - n, ">%s", windowName);
  }
  return DupString(name, -1);
}

int ReadFileVersion(HINSTANCE module, int* major, int* minor) {
  VersionInfo info(module);
  char* text = nullptr;
  int a, b;
  if (info.GetString("FileVersion", &text) && std::sscanf(text, "%d%*c%d", &a, &b) == 2) {
    *major = a;
    *minor = b;
    return 1;
  }
  *major = -1;
  *minor = -1;
  return 0;
}

int FormatSystemError(DWORD code, char* out, int size) {
  if (!out || size <= 0) return 0;
  int n = static_cast<int>(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                          MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), out, static_cast<DWORD>(size),
                                          nullptr));
  if (n <= 0) {
    *out = '\0';
    return 0;
  }
  if (n > 2) {
    n -= 2;  // the line end
    out[n] = '\0';
  }
  if (n + 14 < size) n += std::snprintf(out + n, static_cast<size_t>(size - n), " (#%08lxh)", static_cast<unsigned long>(code));
  return n;
}

// Message boxes.

int IsMessageBoxShown() { return g_boxShown; }

void SetMessageBoxProc(MessageBoxProc proc) { g_boxProc = proc; }

int ShowTextBox(HWND owner, const char* text, const char* caption, UINT flags) {
  return Box(owner, text, caption, flags);
}

int ShowMessageFmt(HWND owner, const char* format, UINT captionId, UINT flags, va_list args) {
  char text[kMessageMax + 1], caption[kCaptionMax + 1];
  FormatBounded(text, kMessageMax, format, args);
  LoadText(captionId, caption, sizeof caption);
  if (!owner) flags |= MB_TASKMODAL | MB_SETFOREGROUND;
  return Box(owner, text, caption, flags);
}

int ShowMessageId(HWND owner, UINT textId, UINT captionId, UINT flags, va_list args) {
  char format[kMessageMax + 1];
  LoadText(textId, format, sizeof format);
  return ShowMessageFmt(owner, format, captionId, flags, args);
}

int ShowMessage(HWND owner, UINT flags, UINT captionId, UINT textId, ...) {
  va_list args;
  va_start(args, textId);
  int r = ShowMessageId(owner, textId, captionId, flags, args);
  va_end(args);
  return r;
}

int ShowMessage(HWND owner, UINT flags, UINT captionId, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = ShowMessageFmt(owner, format, captionId, flags, args);
  va_end(args);
  return r;
}

#define UI_MESSAGE_KIND(Name, caption, flags)                          \
  int Name(HWND owner, UINT textId, ...) {                             \
    va_list args;                                                      \
    va_start(args, textId);                                            \
    int r = ShowMessageId(owner, textId, caption, flags, args);        \
    va_end(args);                                                      \
    return r;                                                          \
  }                                                                    \
  int Name(HWND owner, const char* format, ...) {                      \
    va_list args;                                                      \
    va_start(args, format);                                            \
    int r = ShowMessageFmt(owner, format, caption, flags, args);       \
    va_end(args);                                                      \
    return r;                                                          \
  }

UI_MESSAGE_KIND(ShowConfirm, IDS_UI_CONFIRM, MB_YESNO | MB_ICONQUESTION)
UI_MESSAGE_KIND(ShowYesNoCancel, IDS_UI_CONFIRM, MB_YESNOCANCEL | MB_ICONQUESTION)
UI_MESSAGE_KIND(ShowWarning, IDS_UI_WARNING, MB_ICONWARNING)
UI_MESSAGE_KIND(ShowError, IDS_UI_ERROR, MB_ICONERROR)
UI_MESSAGE_KIND(ShowInformation, IDS_UI_INFORMATION, MB_ICONINFORMATION)
UI_MESSAGE_KIND(ShowRetryCancel, IDS_UI_CONFIRM, MB_RETRYCANCEL | MB_ICONQUESTION)
UI_MESSAGE_KIND(ShowAbortRetryIgnore, IDS_UI_CONFIRM, MB_ABORTRETRYIGNORE | MB_ICONQUESTION)

void ShowApiError(HWND owner, UINT textId, ...) {
  DWORD error = GetLastError();
  char format[1024] = "";
  if (textId && LoadText(textId, format, 257) > 0) std::strcat(format, ": ");
  // The system's text is shown as it stands: its % signs are doubled so that
  // it never acts as a format.
  char system[512];
  FormatSystemError(error, system, sizeof system);
  size_t n = std::strlen(format);
  for (const char* p = system; *p && n + 2 < sizeof format; ++p) {
    if (*p == '%') format[n++] = '%';
    format[n++] = *p;
  }
  format[n] = '\0';
  char text[513], caption[kCaptionMax + 1];
  va_list args;
  va_start(args, textId);
  FormatBounded(text, 512, format, args);
  va_end(args);
  LoadText(IDS_UI_API_ERROR, caption, sizeof caption);
  Box(owner, text, caption, MB_ICONERROR);
}

int ShowDebugMessage(HWND owner, const char* format, ...) {
  char text[kMessageMax + 1];
  va_list args;
  va_start(args, format);
  FormatBounded(text, kMessageMax, format, args);
  va_end(args);
  return ShowBox(owner, text, "Informations", MB_TASKMODAL | MB_ICONINFORMATION);
}

// Message loop and main window.

UiWindow* SetMainWindow(UiWindow* window) {
  g_main = window;
  if (window) window->SetKitFlags(UIF_MAINWINDOW);
  return window;
}

UiWindow* GetMainWindow() { return g_main; }

int ShowMainWindow(UiWindow* window, int show) {
  if (!window || !window->Create(nullptr)) {
    SetMainWindow(nullptr);
    return 0;
  }
  SetMainWindow(window);
  ShowWindow(window->Handle(), show);
  UpdateWindow(window->Handle());
  return 1;
}

void PumpMessage(MSG* msg) {
  if (g_main) {
    if (g_accel && TranslateAcceleratorA(g_main->Handle(), g_accel, msg)) return;
    if (g_main->PreTranslate(msg)) return;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
}

int RunMessageLoop() {
  EnsureResourceInstance();
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) PumpMessage(&msg);
  EndMessageLoop();
  return static_cast<int>(msg.wParam);
}

void EndMessageLoop() {
  delete g_main;
  g_main = nullptr;
  FreeResourceLibrary();
}

void SetAppValue(ULONG_PTR value) { g_appValue = value; }
ULONG_PTR GetAppValue() { return g_appValue; }

// Classes and drawing.

ATOM RegisterWindowClass(const char* className, HINSTANCE instance, WNDPROC proc, HICON icon, const char* menuName,
                         HBRUSH brush, HCURSOR cursor, UINT style, int classExtra, int windowExtra) {
  WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = proc ? proc : DefWindowProcA;
  wc.cbClsExtra = classExtra;
  wc.cbWndExtra = windowExtra;
  wc.hInstance = instance ? instance : g_module;
  wc.hIcon = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = brush;
  wc.lpszMenuName = menuName;
  wc.lpszClassName = className;
  return RegisterClassA(&wc);
}

ATOM RegisterMainClass(const char* className, WORD iconId, const char* menuName) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &UiWindow::WindowProc;
  wc.hInstance = g_module;
  wc.hIcon = LoadIconRes(iconId, 0, nullptr);
  wc.hIconSm = LoadIconRes(iconId, 1, nullptr);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszMenuName = menuName;
  wc.lpszClassName = className;
  return RegisterClassExA(&wc);
}

namespace {

// The area of a bitmap a source rectangle names (the whole bitmap without one).
bool SourceArea(HBITMAP bitmap, const UiRect* source, RECT& area) {
  BITMAP info{};
  if (!GetObjectA(bitmap, sizeof info, &info)) return false;
  area = source ? RECT{source->left, source->top, source->right, source->bottom}
                : RECT{0, 0, info.bmWidth, info.bmHeight};
  return area.right > area.left && area.bottom > area.top;
}

}  // namespace

BOOL DrawBitmap(HDC dc, HBITMAP bitmap, int x, int y, const UiRect* source) {
  RECT a;
  if (!SourceArea(bitmap, source, a)) return FALSE;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BOOL ok = BitBlt(dc, x, y, a.right - a.left, a.bottom - a.top, mem, a.left, a.top, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  return ok;
}

BOOL DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, const UiRect* source, COLORREF transparent) {
  RECT a;
  if (!SourceArea(bitmap, source, a)) return FALSE;
  const int w = a.right - a.left, h = a.bottom - a.top;
  HDC src = CreateCompatibleDC(dc), mask = CreateCompatibleDC(dc), work = CreateCompatibleDC(dc),
      copy = CreateCompatibleDC(dc);
  SetMapMode(src, GetMapMode(dc));
  HGDIOBJ oldSrc = SelectObject(src, bitmap);
  HBITMAP maskBitmap = CreateBitmap(w, h, 1, 1, nullptr);
  HBITMAP workBitmap = CreateCompatibleBitmap(dc, w, h);
  HBITMAP copyBitmap = CreateCompatibleBitmap(dc, w, h);
  HGDIOBJ oldMask = SelectObject(mask, maskBitmap);
  HGDIOBJ oldWork = SelectObject(work, workBitmap);
  HGDIOBJ oldCopy = SelectObject(copy, copyBitmap);

  // Mask: 1 where the bitmap has the transparent colour.
  COLORREF oldBk = SetBkColor(src, transparent);
  BitBlt(mask, 0, 0, w, h, src, a.left, a.top, SRCCOPY);
  SetBkColor(src, oldBk);
  // The destination, kept only where the bitmap is transparent.
  BitBlt(work, 0, 0, w, h, dc, x, y, SRCCOPY);
  BitBlt(work, 0, 0, w, h, mask, 0, 0, SRCAND);
  // The bitmap with its transparent pixels black, ORed on.
  BitBlt(copy, 0, 0, w, h, src, a.left, a.top, SRCCOPY);
  SetBkColor(copy, RGB(0, 0, 0));
  SetTextColor(copy, RGB(255, 255, 255));
  BitBlt(copy, 0, 0, w, h, mask, 0, 0, SRCAND);
  BitBlt(work, 0, 0, w, h, copy, 0, 0, SRCPAINT);
  BOOL ok = BitBlt(dc, x, y, w, h, work, 0, 0, SRCCOPY);

  SelectObject(copy, oldCopy);
  SelectObject(work, oldWork);
  SelectObject(mask, oldMask);
  SelectObject(src, oldSrc);
  DeleteObject(copyBitmap);
  DeleteObject(workBitmap);
  DeleteObject(maskBitmap);
  DeleteDC(copy);
  DeleteDC(work);
  DeleteDC(mask);
  DeleteDC(src);
  return ok;
}

HFONT CreatePointFont(const char* face, int points) {
  if (points <= 0) points = 8;
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  LOGFONTA lf{};
  lf.lfHeight = -static_cast<LONG>((static_cast<long long>(points) * dpi + 36) / 72);
  lf.lfWeight = FW_EXTRALIGHT;
  lf.lfCharSet = 0;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  CopyBounded(face ? face : "MS Sans Serif", -1, lf.lfFaceName, sizeof lf.lfFaceName);
  return CreateFontIndirectA(&lf);
}

int ActivatePrevInstance(const char* className) {
  HWND h = FindWindowA(className, nullptr);
  if (!h) return 0;
  BringWindowToTop(h);
  if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
  HWND popup = GetLastActivePopup(h);
  if (popup && popup != h) BringWindowToTop(popup);
  SetForegroundWindow(popup ? popup : h);
  return 1;
}
