#include "networks/net.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "agenda/records.h"
#include "config/cards.h"
#include "win32/error.h"

namespace {

const NET_ACCESS_TYPE kAccess[NET_ACCESS_TYPES] = {
    {14072, 271, 0x19, 7},  // "Serial Line"
    {14073, 273, 0x10, 3},  // "ISDN B Chanel"
    {14074, 272, 0x18, 3},  // "ISDN D Chanel"
    {14081, 337, 0x23, 7},  // "T1/E1"
};

const char* const kDataLinkNames[NET_ACCESS_TYPES] = {"PLS___CFGC_%c%03u", "PISDN_CFGC_%c%03u",
                                                      "PS16__CFGC_%c%03u", "PDDS__CFGC_%c%03u"};

const char* NameOf(const NET_RECORD* r, DWORD field) {
  if (field == NET_NAME_STACK) return r->StackName;
  if (field >= NET_NAME_DATALINK && field <= NET_NAME_THIRD)
    return reinterpret_cast<const char*>(r->Profile[field - NET_NAME_DATALINK].Image);
  return "";
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    if (*a == 0) return true;
  }
}

// A name field may fill its 16 bytes without a NUL: it is read as a field.
std::size_t FieldLength(const char* name, std::size_t size) {
  const void* nul = std::memchr(name, 0, size);
  return nul ? static_cast<const char*>(nul) - name : size;
}

void PutTag(BYTE* list, DWORD& used, BYTE tag, std::initializer_list<BYTE> value) {
  list[used++] = tag;
  list[used++] = BYTE(value.size());
  for (BYTE b : value) list[used++] = b;
}

} // namespace

const NET_ACCESS_TYPE* NETAccessType(DWORD access) { return access < NET_ACCESS_TYPES ? &kAccess[access] : nullptr; }

NET_RECORD* NETListAppend(NET_RECORD** head, BOOL copy, const NET_RECORD* record) {
  NET_RECORD* r = nullptr;
  if (copy) {
    r = static_cast<NET_RECORD*>(std::calloc(1, sizeof(NET_RECORD)));
    if (r == nullptr) return nullptr;
    if (record != nullptr) std::memcpy(r, record, sizeof *r);
  } else {
    r = const_cast<NET_RECORD*>(record);
    if (r == nullptr) return nullptr;
  }
  r->Next = nullptr;
  r->Previous = nullptr;
  if (*head == nullptr) {
    *head = r;
    return r;
  }
  NET_RECORD* tail = *head;
  while (tail->Next != nullptr) tail = tail->Next;
  tail->Next = r;
  r->Previous = tail;
  return r;
}

BOOL NETListRemove(NET_RECORD** head, BOOL free, NET_RECORD* record) {
  NET_RECORD* r = *head;
  while (r != nullptr && r != record) r = r->Next;
  if (r == nullptr) return FALSE;
  if (r->Previous != nullptr) r->Previous->Next = r->Next;
  else *head = r->Next;
  if (r->Next != nullptr) r->Next->Previous = r->Previous;
  r->Next = r->Previous = nullptr;
  if (free) std::free(r);
  return TRUE;
}

void NETListFree(NET_RECORD** head) {
  while (*head != nullptr) NETListRemove(head, TRUE, *head);
}

BOOL NETListCopy(NET_RECORD** destination, const NET_RECORD* source) {
  NETListFree(destination);
  for (const NET_RECORD* r = source; r != nullptr; r = r->Next)
    if (NETListAppend(destination, TRUE, r) == nullptr) return FALSE;
  return TRUE;
}

NET_RECORD* NETFindByDisplayName(NET_RECORD* head, const char* text, const NET_RECORD* excluded) {
  for (NET_RECORD* r = head; r != nullptr; r = r->Next) {
    char name[sizeof r->DisplayName + 1] = {};
    std::memcpy(name, r->DisplayName, FieldLength(r->DisplayName, sizeof r->DisplayName));
    if (r != excluded && SameIgnoringCase(name, text)) return r;
  }
  return nullptr;
}

NET_RECORD* NETFindByObjectName(NET_RECORD* head, DWORD field, const char* name) {
  const std::size_t n = std::strlen(name);
  for (NET_RECORD* r = head; r != nullptr; r = r->Next) {
    const char* mine = NameOf(r, field);
    if (FieldLength(mine, AGD_NAME) == n && std::memcmp(mine, name, n) == 0) return r;
  }
  return nullptr;
}

BOOL NETListChanged(const NET_RECORD* working, const NET_RECORD* reference) {
  DWORD a = 0, b = 0;
  for (const NET_RECORD* r = working; r != nullptr; r = r->Next, ++a)
    if (r->Changed) return TRUE;
  for (const NET_RECORD* r = reference; r != nullptr; r = r->Next) ++b;
  return a != b ? TRUE : FALSE;
}

DWORD NETPortKind(DWORD access, const CARD_SLOT* slot) {
  switch (access) {
  case NET_ACCESS_SERIAL: return 2;
  case NET_ACCESS_ISDN_B:
  case NET_ACCESS_ISDN_D: {
    const CFG_CARD_TYPE* type = slot != nullptr ? CFGCardType(slot->TypeIndex) : nullptr;
    return type != nullptr && type->Desc.Ports[3] != 0 ? 3 : 4;
  }
  case NET_ACCESS_T1E1: return 4;
  default: return 0;
  }
}

BOOL NETParseNameNumber(const char* name, DWORD* number) {
  if (FieldLength(name, AGD_NAME) != 15) return FALSE;
  DWORD n = 0;
  for (int i = 12; i < 15; ++i) {
    if (name[i] < '0' || name[i] > '9') return FALSE;
    n = n * 10 + DWORD(name[i] - '0');
  }
  *number = n;
  return TRUE;
}

BOOL NETFreeNameNumber(const NET_RECORD* head, DWORD field, DWORD* number, BOOL pairs) {
  for (DWORD candidate = 0; candidate < 1000; candidate += pairs ? 2 : 1) {
    bool taken = false;
    for (const NET_RECORD* r = head; r != nullptr && !taken; r = r->Next) {
      DWORD n = 0;
      taken = NETParseNameNumber(NameOf(r, field), &n) && n == candidate;
    }
    if (!taken) {
      *number = candidate;
      return TRUE;
    }
  }
  return FALSE;
}

char* NETProfileName(NET_PROFILE* p) { return reinterpret_cast<char*>(p->Image); }
BYTE* NETProfileTags(NET_PROFILE* p) { return p->Image + AGD_PROFILE_HEAD; }

void NETSetProfileHead(NET_PROFILE* p, const char* name, WORD module, BYTE direction) {
  std::memset(p->Image, 0, AGD_NAME);
  std::memcpy(p->Image, name, FieldLength(name, AGD_NAME - 1));
  p->Image[22] = BYTE(module >> 8);
  p->Image[23] = BYTE(module);
  p->Image[24] = 0;
  p->Image[25] = direction;
}

BOOL NETFormatDataLink(DWORD protocol, NET_RECORD* head, NET_RECORD* r, BOOL resetPort, NET_FIT_FRAME fit) {
  if (r->AccessType >= NET_ACCESS_TYPES || protocol > NET_PROTOCOL_FR) return FALSE;
  if (resetPort) r->Port = -1;
  NET_PROFILE* dl = &r->Profile[0];
  std::memset(dl->Image, 0, AGD_NAME);
  DWORD number = 0;
  if (!NETFreeNameNumber(head, NET_NAME_DATALINK, &number, TRUE)) return FALSE;
  char name[AGD_NAME + 8];
  std::snprintf(name, sizeof name, kDataLinkNames[r->AccessType], protocol == NET_PROTOCOL_X25 ? 'X' : 'F',
                unsigned(number));
  const NET_ACCESS_TYPE& a = kAccess[r->AccessType];
  NETSetProfileHead(dl, name, a.Module, a.Direction);
  BYTE* t = NETProfileTags(dl);
  std::memset(t, 0, NET_TAGS_MAX);
  const WORD port = WORD(r->Port);
  const BYTE portByte = BYTE(r->Port);
  DWORD used = 0;
  switch (r->AccessType) {
  case NET_ACCESS_SERIAL:
    PutTag(t, used, 64, {BYTE(port >> 8), BYTE(port)});
    PutTag(t, used, 70, {0});
    PutTag(t, used, 73, {4});
    PutTag(t, used, 75, {0, 0, 0, 0});
    PutTag(t, used, 76, {0, 0, 0, 0});            // LS_RX_CLOCK
    PutTag(t, used, 71, {0});                     // LS_ENCOD_TYPE
    PutTag(t, used, 84, {0x00, 0x02, 0xBF, 0x20}); // LS_DSR_TIMER 180000
    PutTag(t, used, 65, {0x01, 0x05});            // maximum frame 261
    break;
  case NET_ACCESS_ISDN_B: PutTag(t, used, 65, {portByte, 0xFF}); break;
  case NET_ACCESS_ISDN_D: PutTag(t, used, 1, {portByte, 0xFF}); break;
  default:
    PutTag(t, used, 1, {portByte});
    PutTag(t, used, 2, {0});   // DDS_CHANNEL_NUMBER
    PutTag(t, used, 10, {2});  // DDS_IDLE_MODE
    PutTag(t, used, 11, {3});  // DDS_FRAME_CRC
    break;
  }
  dl->Length = used;
  dl->Write = 1;
  r->Changed = 1;
  if (r->AccessType == NET_ACCESS_SERIAL && fit != nullptr) fit(r);
  return TRUE;
}

INT NETDataLinkPort(const NET_RECORD* r) {
  const BYTE* t = r->Profile[0].Image + AGD_PROFILE_HEAD;
  const DWORD used = r->Profile[0].Length < NET_TAGS_MAX ? r->Profile[0].Length : NET_TAGS_MAX;
  const BYTE want = r->AccessType == NET_ACCESS_SERIAL ? 64 : r->AccessType == NET_ACCESS_ISDN_B ? 65 : 1;
  for (DWORD off = 0; off + 2 <= used && off + 2u + t[off + 1] <= used; off += 2u + t[off + 1]) {
    if (t[off] != want || t[off + 1] == 0) continue;
    if (r->AccessType == NET_ACCESS_SERIAL) return t[off + 1] >= 2 ? INT(t[off + 2] << 8 | t[off + 3]) : -1;
    return INT(static_cast<signed char>(t[off + 2]));
  }
  return -1;
}

BOOL NETStatusSaved(DWORD status, BOOL running) {
  return status == AGD_LOADED || status == AGD_LOADED_MARKED || (status == AGD_STORED && !running);
}

BOOL NETListObjects(GT4_HANDLE client, DWORD card, char (**names)[AGD_NAME], DWORD* count, DWORD kind) {
  *names = nullptr;
  *count = 0;
  std::vector<AGD_NAME_FIELD> all;
  if (!AGDListAllNames(client, card, kind >> 8, &all)) return FALSE;
  auto* buffer = new (std::nothrow) char[all.empty() ? 1 : all.size()][AGD_NAME];
  if (buffer == nullptr) return FALSE;
  if (!all.empty()) std::memcpy(buffer, all.data(), all.size() * AGD_NAME);
  *names = buffer;
  *count = static_cast<DWORD>(all.size());
  return TRUE;
}

BOOL NETWriteObject(HWND owner, GT4_HANDLE client, DWORD card, BOOL running, const void* data, DWORD length,
                    DWORD kind, const char* objectName, const char* displayName) {
  if (!AGDRequest(client, card, kind, const_cast<void*>(data), length)) {
    AGDMessage(owner, NET_CAPTION, NET_MSG_WRITE_STORE, AGD_ICON_STOP, displayName, objectName, GetLastError());
    return FALSE;
  }
  if (kind == NET_KIND_STACKS) {
    // The store takes a display name as the stack's name in its 16-byte slot
    // followed by the text and its NUL, filling the area exactly.
    char text[AGD_NAME + sizeof(NET_RECORD::DisplayName)] = {};
    std::memcpy(text, objectName, FieldLength(objectName, AGD_NAME - 1));
    const std::size_t n = FieldLength(displayName, sizeof(NET_RECORD::DisplayName) - 1);
    std::memcpy(text + AGD_NAME, displayName, n);
    AGDRequest(client, card, AGD_CODE(AGD_WRITE, AGD_KIND_STACK, AGD_DISPLAY), text, DWORD(AGD_NAME + n + 1));
  }
  if (!running) return TRUE;
  char name[AGD_NAME] = {};
  std::memcpy(name, objectName, FieldLength(objectName, AGD_NAME - 1));
  // The load answers the objects loaded in its high half and the objects
  // considered in its low half: all were loaded when the halves are equal.
  DWORD answer = 0;
  if (AGDRequest(client, card, kind | 0x100004u, name, AGD_NAME, &answer) && (answer >> 16) == (answer & 0xFFFF))
    return TRUE;
  DWORD status = 0;
  if (!AGDRequest(client, card, kind | 0x20001u, name, AGD_NAME, &status)) status = GetLastError();
  if (status == 0) return TRUE;
  AGDMessage(owner, NET_CAPTION, NET_MSG_LOAD_BOARD, AGD_ICON_STOP, displayName, objectName, status);
  return FALSE;
}

BOOL NETDeleteObject(HWND owner, GT4_HANDLE client, DWORD card, BOOL running, const char* objectName, DWORD kind,
                     const char* displayName) {
  char name[AGD_NAME] = {};
  std::memcpy(name, objectName, FieldLength(objectName, AGD_NAME - 1));
  DWORD answer = 0;
  if (!AGDRequest(client, card, kind | 2u | (running ? AGD_BOARD : 0u), name, AGD_NAME, &answer)) {
    const DWORD error = GetLastError();
    if (error == 0x200002BDu) return TRUE;
    AGDMessage(owner, NET_CAPTION, NET_MSG_DELETE_STORE, AGD_ICON_STOP, displayName, objectName, error);
    return FALSE;
  }
  if (running && answer != 0 && answer != 0x40000000u && answer != 0x800E0000u) {
    AGDMessage(owner, NET_CAPTION, NET_MSG_DELETE_BOARD, AGD_ICON_STOP, displayName, objectName, answer);
    return FALSE;
  }
  return TRUE;
}
