#include "agenda/agenda.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cards.h"
#include "win32/error.h"

namespace {

AGD_MESSAGE_HOOK g_messageHook = nullptr;

bool Fits(const char* s, size_t n) { return s && std::strlen(s) == n; }

}  // namespace

GT4_HANDLE AGDOpenClient() { return GT4OpenClient(AGD_CLIENT_MODE, 0, 0); }

void AGDCloseClient(GT4_HANDLE client) {
  if (client) GT4CloseClient(client);
}

BOOL AGDRequest(GT4_HANDLE client, DWORD card, DWORD code, void* data, DWORD size, DWORD* answer, DWORD* returned,
                DWORD* codeBack) {
  GT4_MGR_REQUEST q{};
  q.Adapter = card;
  q.Request = code;
  q.Size = size;
  q.Data = static_cast<BYTE*>(data);
  BOOL ok = GT4MgrRequest(client, &q, sizeof q);
  DWORD error = GetLastError();
  if (answer) *answer = q.Answer;
  if (returned) *returned = q.Returned;
  if (codeBack) *codeBack = q.Request;
  SetLastError(ok ? ERROR_SUCCESS : error);
  return ok;
}

BOOL AGDReadStatus(GT4_HANDLE client, DWORD card, DWORD kind, const char* name, DWORD* status, DWORD* code,
                   DWORD* recordSize) {
  // The status form reads the object's value alone; its length tells the size
  // of the whole record once the head of the kind is added.
  std::vector<BYTE> area(1024, 0);
  size_t n = std::strlen(name);
  if (n == 0 || n >= AGD_NAME) {
    SetLastError(GT4_ERR_DATA_BAD_NAME);
    return FALSE;
  }
  DWORD request = AGD_CODE(AGD_READ, kind, AGD_VALUE_ONLY);
  DWORD answer = 0, got = 0, back = 0;
  constexpr int kAttempts = 8;
  for (int attempt = 0;; ++attempt) {
    std::memcpy(area.data(), name, n + 1);
    if (AGDRequest(client, card, request, area.data(), static_cast<DWORD>(area.size()), &answer, &got, &back)) break;
    if (GetLastError() != GT4_ERR_DATA_BAD_LENGTH || got <= area.size()) return FALSE;
    if (attempt + 1 == kAttempts) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    // The value is longer than the room (or grew since it was sized: another
    // client may write it meanwhile): the next attempt has room to spare.
    area.assign(2 * static_cast<std::size_t>(got), 0);
  }
  DWORD head = kind == AGD_KIND_PROFILE ? AGD_PROFILE_HEAD
               : kind == AGD_KIND_SVR   ? AGD_SVR_HEAD
                                        : static_cast<DWORD>(n + 1);  // a stack's "NAME="
  if (status) *status = AGDIsLoaded(answer) ? AGD_LOADED : answer;
  if (code) *code = back;
  if (recordSize) *recordSize = got + head;
  return TRUE;
}

BOOL AGDListNames(GT4_HANDLE client, DWORD card, DWORD kind, char (*names)[AGD_NAME], DWORD room, DWORD* count) {
  DWORD answer = 0;
  if (!AGDRequest(client, card, AGD_CODE(AGD_LIST, kind, 0), names, room * AGD_NAME, &answer)) return FALSE;
  if (count) *count = answer;
  return TRUE;
}

BOOL AGDListAllNames(GT4_HANDLE client, DWORD card, DWORD kind, std::vector<AGD_NAME_FIELD>* names) {
  static_assert(sizeof(AGD_NAME_FIELD) == AGD_NAME, "the fields lie back to back as the list writes them");
  names->clear();
  // The counting request answers the number of names (the returned length
  // may give the bytes needed instead).
  DWORD counted = 0, needed = 0;
  if (!AGDRequest(client, card, AGD_CODE(AGD_LIST, kind, AGD_VALUE_ONLY), nullptr, 0, &counted, &needed))
    return FALSE;
  DWORD room = std::max(needed / AGD_NAME, counted);
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<AGD_NAME_FIELD> slots(room != 0 ? room : 1, AGD_NAME_FIELD{});
    DWORD count = 0;
    if (!AGDListNames(client, card, kind, reinterpret_cast<char(*)[AGD_NAME]>(slots.data()),
                      static_cast<DWORD>(slots.size()), &count))
      return FALSE;
    if (count <= slots.size()) {
      slots.resize(count);
      for (AGD_NAME_FIELD& name : slots) name[AGD_NAME - 1] = '\0';
      *names = std::move(slots);
      return TRUE;
    }
    // Entries were added since the count: the next attempt has room to spare
    // for those added while it is sent.
    room = 2 * count;
  }
  SetLastError(ERROR_MORE_DATA);
  return FALSE;
}

BOOL AGDMakeName(char out[AGD_NAME], char type, const char* protocol, const char* owner, const char* suffix) {
  size_t p = protocol ? std::strlen(protocol) : 0;
  if ((type != 'S' && type != 'P') || p == 0 || p > 5 || !Fits(owner, 4) || !Fits(suffix, 4)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = std::string(1, type) + protocol + std::string(5 - p, '_') + owner + "_" + suffix;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return TRUE;
}

BOOL AGDStackDefinition(char* out, std::size_t size, const char* stack, const char* const* chains, DWORD count) {
  std::string text = std::string(stack) + "=";
  for (DWORD i = 0; i < count; ++i) {
    if (i) text += "|";
    text += chains[i];
  }
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return TRUE;
}

void AGDSetMessageHook(AGD_MESSAGE_HOOK hook) { g_messageHook = hook; }

INT AGDMessage(HWND owner, DWORD captionId, DWORD textId, DWORD icon, ...) {
  char text[1024];
  va_list args;
  va_start(args, icon);
  std::vsnprintf(text, sizeof text, CFGString(textId), args);
  va_end(args);
  return g_messageHook ? g_messageHook(owner, captionId, textId, icon, text) : 0;
}

BOOL AGDLoadAll(HWND owner, DWORD card) {
  GT4_HANDLE client = AGDOpenClient();
  if (!client) {
    AGDMessage(owner, 14000, 15039, AGD_ICON_STOP, GetLastError());
    return FALSE;
  }
  // SVR parameters, then the profiles and the stacks with their names first
  // deleted on the board.
  static const DWORD kLoads[] = {AGD_CODE(AGD_LOAD, AGD_KIND_SVR, 0), AGD_CODE(AGD_LOAD, AGD_KIND_PROFILE, AGD_BOARD),
                                 AGD_CODE(AGD_LOAD, AGD_KIND_STACK, AGD_BOARD)};
  BOOL result = TRUE;
  for (DWORD code : kLoads) {
    DWORD answer = 0;
    if (AGDRequest(client, card, code, nullptr, 0, &answer)) {
      if ((answer >> 16) != (answer & 0xFFFF)) result = FALSE;
    } else {
      DWORD error = GetLastError();
      if (error != GT4_ERR_DATA_NOT_FOUND && error != GT4_ERR_DATA_LIST_EMPTY) result = FALSE;
    }
  }
  AGDCloseClient(client);
  return result;
}
