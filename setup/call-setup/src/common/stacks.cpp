#include "callsetup/stacks.h"

#include <strings.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "agenda/agenda.h"
#include "setuplib/tlv.h"
#include "win32/error.h"

namespace {

// Bearer capabilities, length first: 64 kbit/s unrestricted, 56 kbit/s
// rate-adapted, speech A-law, speech mu-law (0xA1, as the board and the call
// manager match it), 3.1 kHz audio.
const BYTE kBearers[CS_BEARER_ROWS][5] = {
    {2, 0x88, 0x90}, {4, 0x88, 0x90, 0x21, 0x8F}, {3, 0x80, 0x90, 0xA3}, {3, 0x80, 0x90, 0xA1}, {2, 0x90, 0x90}};
const BYTE kChannelCodes[CS_CHANNELS] = {0x01, 0x00, 0x02, 0x03};
const char kAbsent[] = "??????????????";

GT4_HANDLE HostOpen() { return AGDOpenClient(); }
void HostClose(GT4_HANDLE client) { AGDCloseClient(client); }
BOOL HostRequest(GT4_HANDLE client, DWORD card, DWORD code, void* data, DWORD size, DWORD* returned) {
  return AGDRequest(client, card, code, data, size, nullptr, returned);
}
const CS_STORE_OPS kHostOps = {HostOpen, HostClose, HostRequest};
const CS_STORE_OPS* g_ops = &kHostOps;

BYTE* Tags(CS_PROFILE_SLOT& p) { return p.Buffer + CS_PROFILE_HEAD; }
BYTE* Tags(const CS_PROFILE_SLOT& p) { return const_cast<BYTE*>(p.Buffer + CS_PROFILE_HEAD); }

bool IsRow(const BYTE* value, BYTE len, DWORD row) {
  return value != nullptr && len == kBearers[row][0] && std::memcmp(value, kBearers[row] + 1, len) == 0;
}

BYTE* Bearer(const CS_PROFILE_SLOT& p, BYTE* len) {
  return TLVFindNested(Tags(p), CS_TAG_ISDN_FILTER_BUF, CS_IE_BEARER, len, p.TagLength);
}

void SetBearer(CS_PROFILE_SLOT& p, DWORD row) {
  TLVUpdateNested(Tags(p), &p.TagLength, CS_TAG_CAPACITY, CS_TAG_ISDN_FILTER_BUF, CS_IE_BEARER, kBearers[row][0],
                  kBearers[row] + 1, FALSE);
}

void DropBearer(CS_PROFILE_SLOT& p) {
  TLVUpdateNested(Tags(p), &p.TagLength, CS_TAG_CAPACITY, CS_TAG_ISDN_FILTER_BUF, CS_IE_BEARER, 0, nullptr, FALSE);
}

// Every occurrence of the tag removed.
void DropAll(CS_PROFILE_SLOT& p, BYTE tag) {
  BYTE len = 0;
  while (TLVFind(Tags(p), tag, &len, p.TagLength) != nullptr)
    if (!TLVUpdate(Tags(p), &p.TagLength, CS_TAG_CAPACITY, tag, 0, nullptr, 0)) break;
}

void Append(CS_PROFILE_SLOT& p, BYTE tag, const void* value, size_t n) {
  if (n == 0 || n > 255) return;
  TLVUpdate(Tags(p), &p.TagLength, CS_TAG_CAPACITY, tag, static_cast<BYTE>(n), static_cast<const BYTE*>(value),
            TLV_APPEND);
}

void Copy(char* out, DWORD size, const char* text) {
  if (size == 0) return;
  std::snprintf(out, size, "%s", text);
}

// The stack's name: its definition up to the '='.
void StackName(const CS_STACK& s, char (&name)[CS_NAME]) {
  std::memset(name, 0, sizeof name);
  const char* equal = std::strchr(s.Definition, '=');
  std::memcpy(name, s.Definition,
              std::min<size_t>(equal ? static_cast<size_t>(equal - s.Definition) : std::strlen(s.Definition),
                               CS_NAME - 1));
}

// An add that succeeded, or found what it adds there already.
bool Added(BOOL ok) { return ok || GetLastError() == GT4_ERR_DATA_ALREADY_EXIST; }

// "NAME" of the first profile without its last character.
void NameBase(const CS_STACK& s, char* out) {
  char name[CS_NAME] = {};
  std::memcpy(name, s.Profiles[0].Buffer, CS_NAME - 1);
  size_t n = std::strlen(name);
  if (n) name[n - 1] = '\0';
  std::memcpy(out, name, CS_NAME);
}

}  // namespace

const BYTE* CSBearerRow(DWORD row) { return row < CS_BEARER_ROWS ? kBearers[row] : nullptr; }
BYTE CSChannelCode(DWORD flag) { return flag < CS_CHANNELS ? kChannelCodes[flag] : 0xFF; }

const CS_STORE_OPS* CSSetStoreOps(const CS_STORE_OPS* ops) {
  const CS_STORE_OPS* before = g_ops;
  g_ops = ops ? ops : &kHostOps;
  return before;
}
const CS_STORE_OPS* CSStoreOps() { return g_ops; }

BOOL CSReadStack(const char* name, DWORD card, CS_STACK* stack) {
  std::memset(stack, 0, sizeof *stack);
  std::strncpy(stack->Definition, name, CS_NAME - 1);
  GT4_HANDLE client = g_ops->Open();
  if (!client) return FALSE;
  DWORD got = 0;
  if (!g_ops->Request(client, card, CS_READ_STACK, stack->Definition, CS_DEFINITION, &got)) {
    const DWORD error = GetLastError();
    g_ops->Close(client);
    SetLastError(error);
    return FALSE;
  }
  stack->Definition[CS_DEFINITION - 1] = '\0';
  for (DWORD i = 0; i < CS_MAX_PROFILES; ++i) {
    char profile[CS_NAME] = {};
    if (!STRGetDefToken(stack->Definition, i + 1, profile, sizeof profile)) break;
    CS_PROFILE_SLOT& slot = stack->Profiles[i];
    std::memset(&slot, 0, sizeof slot);
    std::memcpy(slot.Buffer, profile, std::strlen(profile));
    got = 0;
    if (!g_ops->Request(client, card, CS_READ_PROFILE, slot.Buffer, CS_PROFILE_BUFFER, &got)) {
      const DWORD error = GetLastError();
      g_ops->Close(client);
      stack->ProfileCount = 0;
      SetLastError(error);
      return FALSE;
    }
    // A length outside the record is taken as far as the record goes.
    slot.TagLength = got > CS_PROFILE_HEAD ? (got > CS_PROFILE_BUFFER ? CS_TAG_CAPACITY : got - CS_PROFILE_HEAD) : 0;
    stack->ProfileCount = i + 1;
  }
  stack->StoredCount = stack->ProfileCount;
  g_ops->Close(client);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CSSaveStack(DWORD card, CS_STACK* stack) {
  if (stack->ProfileCount == 0) return TRUE;
  GT4_HANDLE client = g_ops->Open();
  if (!client) return FALSE;
  auto fail = [&](DWORD error) {
    g_ops->Close(client);
    SetLastError(error);
    return FALSE;
  };
  for (DWORD i = 0; i < stack->ProfileCount; ++i) {
    CS_PROFILE_SLOT& slot = stack->Profiles[i];
    if (!g_ops->Request(client, card, CS_WRITE_PROFILE, slot.Buffer, slot.TagLength + CS_PROFILE_HEAD, nullptr))
      return fail(GetLastError());
    g_ops->Request(client, card, CS_LOAD_PROFILE, slot.Buffer, CS_NAME, nullptr);
  }
  // The definition first: while it is not written the stack still names its
  // former profiles, which therefore stay.
  stack->Definition[CS_DEFINITION - 1] = '\0';
  if (!g_ops->Request(client, card, CS_WRITE_STACK, stack->Definition,
                      static_cast<DWORD>(std::strlen(stack->Definition) + 1), nullptr))
    return fail(GetLastError());
  char name[CS_NAME];
  StackName(*stack, name);
  g_ops->Request(client, card, CS_LOAD_STACK, name, CS_NAME, nullptr);
  char base[CS_NAME];
  NameBase(*stack, base);
  for (DWORD i = stack->ProfileCount; i < stack->StoredCount; ++i) {
    char surplus[32];
    std::snprintf(surplus, sizeof surplus, "%s%u", base, static_cast<unsigned>(i));
    g_ops->Request(client, card, CS_DELETE_PROFILE, surplus, static_cast<DWORD>(std::strlen(surplus) + 1), nullptr);
  }
  stack->StoredCount = stack->ProfileCount;
  g_ops->Close(client);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CSAddStack(GT4_HANDLE client, DWORD card, CS_STACK* stack, BOOL load, const std::function<bool(DWORD)>& failed) {
  char name[CS_NAME];
  StackName(*stack, name);
  char read[CS_DEFINITION] = {};
  std::memcpy(read, name, sizeof name);
  if (g_ops->Request(client, card, CS_READ_STACK, read, sizeof read, nullptr)) return TRUE;
  for (DWORD i = 0; i < stack->ProfileCount; ++i) {
    CS_PROFILE_SLOT& p = stack->Profiles[i];
    if (Added(g_ops->Request(client, card, CS_ADD_PROFILE, p.Buffer, p.TagLength + CS_PROFILE_HEAD, nullptr))) {
      if (load) g_ops->Request(client, card, CS_LOAD_PROFILE, p.Buffer, CS_NAME, nullptr);
    } else if (!failed(i)) {
      return FALSE;
    }
  }
  if (!Added(g_ops->Request(client, card, CS_ADD_STACK, stack->Definition,
                            static_cast<DWORD>(std::strlen(stack->Definition) + 1), nullptr))) {
    failed(CS_MAX_PROFILES);
    return FALSE;
  }
  if (load) g_ops->Request(client, card, CS_LOAD_STACK, name, CS_NAME, nullptr);
  return TRUE;
}

BOOL CSParseIsdnStack(CS_ISDN_CELL* cell, const CS_STACK* stack) {
  std::memset(cell, 0, sizeof *cell);
  if (stack->ProfileCount == 0) return FALSE;
  cell->Present = 1;
  for (DWORD p = 0; p < stack->ProfileCount && p < CS_MAX_PROFILES; ++p) {
    const CS_PROFILE_SLOT& slot = stack->Profiles[p];
    BYTE len = 0;
    const BYTE* v = Bearer(slot, &len);
    for (DWORD r = 0; v && r < CS_BEARER_ROWS; ++r)
      if (IsRow(v, len, r)) {
        cell->Bearer[r] = 1;
        break;
      }
    v = TLVFindNested(Tags(slot), CS_TAG_ISDN_FILTER_BUF, CS_IE_CALLED, &len, slot.TagLength);
    if (v && len >= 2 && len <= 19) {
      std::memset(cell->Number, 0, sizeof cell->Number);
      std::memcpy(cell->Number, v + 1, len - 1u);
    }
  }
  return TRUE;
}

BOOL CSBuildIsdnStack(const CS_ISDN_CELL* cell, CS_STACK* stack) {
  if (stack->ProfileCount == 0) return FALSE;
  DWORD& count = stack->ProfileCount;
  for (DWORD p = 0; p < count; ++p)
    TLVUpdateNested(Tags(stack->Profiles[p]), &stack->Profiles[p].TagLength, CS_TAG_CAPACITY, CS_TAG_ISDN_FILTER_BUF,
                    CS_IE_CALLED, 0, nullptr, FALSE);
  for (DWORD r = 0; r < CS_BEARER_ROWS; ++r) {
    if (!cell->Bearer[r]) {
      for (DWORD p = 0; p < count; ++p) {
        BYTE len = 0;
        const BYTE* v = Bearer(stack->Profiles[p], &len);
        if (IsRow(v, len, r)) DropBearer(stack->Profiles[p]);
      }
      continue;
    }
    bool kept = false;
    int lastFree = -1;
    for (DWORD p = 0; p < count; ++p) {
      BYTE len = 0;
      const BYTE* v = Bearer(stack->Profiles[p], &len);
      if (IsRow(v, len, r)) {
        if (!kept) {
          kept = true;
          continue;
        }
        DropBearer(stack->Profiles[p]);
        lastFree = static_cast<int>(p);
      } else if (v == nullptr) {
        lastFree = static_cast<int>(p);
      }
    }
    if (kept) continue;
    if (lastFree >= 0) {
      SetBearer(stack->Profiles[lastFree], r);
    } else if (count < CS_MAX_PROFILES) {
      // A stack holds six profiles: a row finding no room is left out.
      stack->Profiles[count] = stack->Profiles[0];
      SetBearer(stack->Profiles[count], r);
      ++count;
    }
  }
  for (DWORD p = 0; p < count && count > 1;) {
    BYTE len = 0;
    const BYTE* v = TLVFind(Tags(stack->Profiles[p]), CS_TAG_ISDN_FILTER_BUF, &len, stack->Profiles[p].TagLength);
    if (v == nullptr || len == 0) {
      for (DWORD q = p + 1; q < count; ++q) stack->Profiles[q - 1] = stack->Profiles[q];
      --count;
      std::memset(&stack->Profiles[count], 0, sizeof stack->Profiles[count]);
    } else {
      ++p;
    }
  }
  const size_t digits = strnlen(cell->Number, CS_NUMBER - 2);
  if (digits) {
    BYTE called[CS_NUMBER] = {0x80};
    std::memcpy(called + 1, cell->Number, digits);
    for (DWORD p = 0; p < count; ++p)
      TLVUpdateNested(Tags(stack->Profiles[p]), &stack->Profiles[p].TagLength, CS_TAG_CAPACITY,
                      CS_TAG_ISDN_FILTER_BUF, CS_IE_CALLED, static_cast<BYTE>(digits + 1), called, FALSE);
  }
  char* equal = std::strchr(stack->Definition, '=');
  if (equal == nullptr) return TRUE;
  char base[CS_NAME];
  NameBase(*stack, base);
  char definition[CS_DEFINITION] = {};
  std::memcpy(definition, stack->Definition, static_cast<size_t>(equal - stack->Definition) + 1);
  for (DWORD p = 0; p < count; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%u", base, static_cast<unsigned>(p));
    std::memset(stack->Profiles[p].Buffer, 0, CS_NAME);
    std::memcpy(stack->Profiles[p].Buffer, name, std::min<size_t>(std::strlen(name), CS_NAME - 1));
    if (p) std::strncat(definition, "|", sizeof definition - std::strlen(definition) - 1);
    std::strncat(definition, name, sizeof definition - std::strlen(definition) - 1);
  }
  std::memcpy(stack->Definition, definition, sizeof definition);
  return TRUE;
}

BOOL CSParseDmStack(CS_DM_CELL* cell, const CS_STACK* stack) {
  std::memset(cell, 0, sizeof *cell);
  if (stack->ProfileCount == 0) return FALSE;
  cell->Present = 1;
  for (DWORD p = 0; p < stack->ProfileCount && p < CS_MAX_PROFILES; ++p) {
    const CS_PROFILE_SLOT& slot = stack->Profiles[p];
    BYTE len = 0;
    const BYTE* v = TLVFind(Tags(slot), CS_TAG_DM_CHANNEL_TYPE, &len, slot.TagLength);
    for (BYTE i = 0; v && i < len; ++i)
      for (DWORD f = 0; f < CS_CHANNELS; ++f)
        if (v[i] == kChannelCodes[f]) cell->Channel[f] = 1;
    cell->NumberCount = 0;
    std::memset(cell->Numbers, 0, sizeof cell->Numbers);
    for (DWORD nth = 0;; ++nth) {
      v = TLVFindNth(Tags(slot), CS_TAG_DM_LOCAL_NUMBER, nth, &len, slot.TagLength);
      if (v == nullptr || cell->NumberCount >= CS_DM_NUMBERS) break;
      if (len == 0 || len >= CS_DM_NUMBER) continue;
      std::memcpy(cell->Numbers[cell->NumberCount++], v, len);
    }
    std::memset(cell->Init, 0, sizeof cell->Init);
    for (DWORD nth = 0;; ++nth) {
      v = TLVFindNth(Tags(slot), CS_TAG_DM_INIT_STRING, nth, &len, slot.TagLength);
      if (v == nullptr) break;
      const size_t at = std::strlen(cell->Init);
      if (at + len < 254) std::memcpy(cell->Init + at, v, len);
    }
  }
  return TRUE;
}

BOOL CSBuildDmStack(const CS_DM_CELL* cell, CS_STACK* stack) {
  if (stack->ProfileCount == 0) return FALSE;
  BYTE codes[CS_CHANNELS];
  BYTE n = 0;
  for (DWORD f = 0; f < CS_CHANNELS; ++f)
    if (cell->Channel[f]) codes[n++] = kChannelCodes[f];
  for (DWORD p = 0; p < stack->ProfileCount && p < CS_MAX_PROFILES; ++p) {
    CS_PROFILE_SLOT& slot = stack->Profiles[p];
    TLVUpdate(Tags(slot), &slot.TagLength, CS_TAG_CAPACITY, CS_TAG_DM_CHANNEL_TYPE, n, n ? codes : nullptr, 0);
    DropAll(slot, CS_TAG_DM_LOCAL_NUMBER);
    for (DWORD i = 0; i < cell->NumberCount && i < CS_DM_NUMBERS; ++i)
      Append(slot, CS_TAG_DM_LOCAL_NUMBER, cell->Numbers[i], strnlen(cell->Numbers[i], CS_DM_NUMBER - 1));
    DropAll(slot, CS_TAG_DM_INIT_STRING);
    const char* at = cell->Init;
    const char* end = cell->Init + strnlen(cell->Init, CS_DM_INIT);
    while (at < end) {
      const char* crlf = std::strstr(at, "\r\n");
      if (crlf == nullptr || crlf >= end) break;  // text after the last CR LF is not stored
      const size_t piece = static_cast<size_t>(crlf - at) + 2;
      if (piece > 2) Append(slot, CS_TAG_DM_INIT_STRING, at, piece);
      at = crlf + 2;
    }
  }
  return TRUE;
}

void CSIsdnCellText(const CS_ISDN_CELL* cell, char* out, DWORD size) {
  if (!cell->Present) return Copy(out, size, kAbsent);
  char text[64] = "";
  if (cell->Bearer[0]) std::strcat(text, "64k ");
  if (cell->Bearer[1]) std::strcat(text, "56k ");
  if (cell->Bearer[2] || cell->Bearer[3]) std::strcat(text, "Speech ");
  if (cell->Bearer[4]) std::strcat(text, "3Khz ");
  const size_t n = std::strlen(text);
  if (n) text[n - 1] = '\0';
  Copy(out, size, text);
}

void CSDmCellText(const CS_DM_CELL* cell, char* out, DWORD size) {
  if (!cell->Present) return Copy(out, size, kAbsent);
  char text[64] = "";
  if (cell->Channel[CS_CHANNEL_64K]) std::strcat(text, "64k ");
  if (cell->Channel[CS_CHANNEL_56K]) std::strcat(text, "56k ");
  if (cell->Channel[CS_CHANNEL_SPEECH]) std::strcat(text, "Speech ");
  if (cell->Channel[CS_CHANNEL_AUDIO]) std::strcat(text, "3Khz ");
  const size_t n = std::strlen(text);
  if (n) text[n - 1] = '\0';
  Copy(out, size, text);
}

void CSJoinNumbers(const CS_DM_CELL* cell, char* out, DWORD size) {
  std::string joined;
  for (DWORD i = 0; i < cell->NumberCount && i < CS_DM_NUMBERS; ++i) {
    if (i) joined += ",";
    joined.append(cell->Numbers[i], strnlen(cell->Numbers[i], CS_DM_NUMBER - 1));
  }
  Copy(out, size, joined.c_str());
}
