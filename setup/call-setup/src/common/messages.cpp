// The owner windows of the requests and every message box that the Call
// Setup and the co-installers show.
#include "callsetup/dialplan.h"
#include "ui/windows.h"

namespace {

CS_MESSAGE_HOOK g_messageHook = nullptr;

}  // namespace

HWND CSOwnerOf(const CALLSETUPINFO* info) {
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(info->Owner));
}
DWORD CSOwnerValue(HWND window) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window)); }

void CSSetMessageHook(CS_MESSAGE_HOOK hook) { g_messageHook = hook; }

int CSShowMessage(HWND owner, const char* caption, const char* text, DWORD style) {
  if (g_messageHook != nullptr) return g_messageHook(owner, caption, text, style);
  return MessageBoxA(owner, text, caption, style);
}
