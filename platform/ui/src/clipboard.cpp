// The clipboard.
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"

namespace orb::ui {

namespace {

struct Clipboard {
  std::mutex mx;
  DWORD openThread = 0;
  HWND openWindow = nullptr;
  HWND owner = nullptr;
  std::map<UINT, HANDLE> data;  // a null handle: promised, rendered by the owner
  bool textChanged = false;     // CF_TEXT set since the clipboard was opened
  DWORD renderThread = 0;       // the owner's thread while it renders a promise
};

// The clipboard outlives every window: its contents stay until the process ends.
Clipboard& Clip() {
  static Clipboard* c = new Clipboard;
  return *c;
}

bool OpenedByMe(Clipboard& c) { return c.openThread == CurrentThreadId(); }
// The owner renders a promise without opening the clipboard.
bool MayWrite(Clipboard& c) { return OpenedByMe(c) || (c.renderThread && c.renderThread == CurrentThreadId()); }

void FreeData(HANDLE h) {
  if (h) GlobalFree(h);
}

// Text that another X client holds replaces the clipboard's contents.
void TakeForeignText(Clipboard& c) {
  std::string text;
  if (!X11ForeignClipboardText(&text)) return;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (!block) return;
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  for (auto& [f, h] : c.data) FreeData(h);
  c.data.clear();
  c.data[CF_TEXT] = block;
  c.owner = nullptr;
}

}  // namespace

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

BOOL OpenClipboard(HWND owner) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.mx);
  if (c.openThread && !OpenedByMe(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.openThread = CurrentThreadId();
  c.openWindow = owner;
  c.textChanged = false;
  return TRUE;
}

BOOL CloseClipboard() {
  Clipboard& c = Clip();
  std::string offer;
  bool changed = false;
  {
    std::lock_guard<std::mutex> l(c.mx);
    if (!OpenedByMe(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    auto it = c.data.find(CF_TEXT);
    if (c.textChanged && it != c.data.end() && it->second) {
      changed = true;
      offer.assign(static_cast<const char*>(it->second), strnlen(static_cast<const char*>(it->second), GlobalSize(it->second)));
    }
    c.openThread = 0;
    c.openWindow = nullptr;
    c.textChanged = false;
  }
  if (changed) X11OfferClipboardText(offer);
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard& c = Clip();
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> l(c.mx);
    if (!OpenedByMe(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    previous = c.owner;
  }
  if (previous && IsWindow(previous)) SendMessageA(previous, WM_DESTROYCLIPBOARD, 0, 0);
  std::lock_guard<std::mutex> l(c.mx);
  for (auto& [f, h] : c.data) FreeData(h);
  c.data.clear();
  c.owner = c.openWindow;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.mx);
  if (!MayWrite(c) || format == 0) {
    SetLastError(format ? ERROR_CLIPBOARD_NOT_OPEN : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto it = c.data.find(format);
  if (it != c.data.end() && it->second != data) FreeData(it->second);
  c.data[format] = data;
  if (format == CF_TEXT) c.textChanged = true;
  return data ? data : reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(format));  // nonzero for a promise
}

HANDLE GetClipboardData(UINT format) {
  Clipboard& c = Clip();
  HWND renderer = nullptr;
  {
    std::lock_guard<std::mutex> l(c.mx);
    if (!OpenedByMe(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    if (format == CF_TEXT) TakeForeignText(c);
    auto it = c.data.find(format);
    if (it == c.data.end()) return nullptr;
    if (it->second) return it->second;
    renderer = c.owner && IsWindow(c.owner) ? c.owner : nullptr;
    if (renderer) c.renderThread = GetWindowThreadProcessId(renderer, nullptr);
  }
  // A promise: its owner renders it now (and calls SetClipboardData).
  if (renderer) SendMessageA(renderer, WM_RENDERFORMAT, format, 0);
  std::lock_guard<std::mutex> l(c.mx);
  c.renderThread = 0;
  auto it = c.data.find(format);
  return it == c.data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.mx);
  if (format == CF_TEXT && !c.openThread) TakeForeignText(c);
  return c.data.count(format) ? TRUE : FALSE;
}

int CountClipboardFormats() {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.mx);
  return static_cast<int>(c.data.size());
}

UINT EnumClipboardFormats(UINT format) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.mx);
  if (!OpenedByMe(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  auto it = format ? c.data.upper_bound(format) : c.data.begin();
  return it == c.data.end() ? 0 : it->first;
}

HWND GetClipboardOwner() {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.mx);
  return c.owner && IsWindow(c.owner) ? c.owner : nullptr;
}

HWND GetOpenClipboardWindow() {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.mx);
  return c.openThread ? c.openWindow : nullptr;
}

UINT RegisterClipboardFormatA(LPCSTR name) { return name && *name ? RegisterWindowMessageA(name) : 0; }

}  // extern "C"
