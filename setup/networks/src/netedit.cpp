#include "networks/netedit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/records.h"
#include "config/cards.h"
#include "pairs/pairs.h"
#include "setuplib/tlv.h"
#include "win32/error.h"

namespace {

constexpr PairEntry kTexts[] = {
#define NET_TEXT(id, text) {id, text},
#include "networks/net_texts.h"
#undef NET_TEXT
    PairTableEnd(),
};
// Every text the code names by its constant is in the list.
static_assert(FindPair(NET_TEXT_X25_NETWORK, kTexts)->name && FindPair(NET_TEXT_FR_NETWORK, kTexts)->name &&
              FindPair(NET_TEXT_ANY, kTexts)->name && FindPair(NET_MSG_NO_X25_NAME, kTexts)->name &&
              FindPair(NET_MSG_NO_FR_NAME, kTexts)->name && FindPair(NET_MSG_BAD_CHARACTERS, kTexts)->name &&
              FindPair(NET_MSG_NAME_EXISTS, kTexts)->name && FindPair(NET_MSG_CONFIRM_DELETE, kTexts)->name);

const char kBadCharacters[] = "\\*/:?\"<>|";

DWORD Get(const NET_PROFILE* p, BYTE tag, BYTE* length = nullptr) {
  BYTE len = 0;
  const BYTE* v = TLVFind(const_cast<BYTE*>(p->Image + AGD_PROFILE_HEAD), tag, &len,
                          p->Length < NET_TAGS_MAX ? p->Length : NET_TAGS_MAX);
  if (length != nullptr) *length = v ? len : 0;
  DWORD x = 0;
  for (BYTE i = 0; v != nullptr && i < len && i < 4; ++i) x = x << 8 | v[i];
  return x;
}

bool Has(const NET_PROFILE* p, BYTE tag) {
  BYTE len = 0;
  return TLVFind(const_cast<BYTE*>(p->Image + AGD_PROFILE_HEAD), tag, &len,
                 p->Length < NET_TAGS_MAX ? p->Length : NET_TAGS_MAX) != nullptr;
}

// Writes a record; TRUE when the bytes changed.
bool Set(NET_PROFILE* p, BYTE tag, const BYTE* value, BYTE length) {
  DWORD used = p->Length;
  SetLastError(0);
  const BOOL ok = TLVUpdate(p->Image + AGD_PROFILE_HEAD, &used, NET_TAGS_MAX, tag, length, value, 0);
  p->Length = used;
  return ok != FALSE;
}

bool SetNumber(NET_PROFILE* p, BYTE tag, DWORD value, BYTE length) {
  BYTE b[4];
  for (BYTE i = 0; i < length; ++i) b[i] = BYTE(value >> (8 * (length - 1 - i)));
  return Set(p, tag, b, length);
}

void Append(NET_PROFILE* p, BYTE tag, DWORD value, BYTE length) {
  BYTE* t = p->Image + AGD_PROFILE_HEAD;
  t[p->Length++] = tag;
  t[p->Length++] = length;
  for (BYTE i = 0; i < length; ++i) t[p->Length++] = BYTE(value >> (8 * (length - 1 - i)));
}

// A record of a default profile: tag, value, length in bytes.
struct DefaultRecord {
  BYTE tag;
  DWORD value;
  BYTE length;
};

template <std::size_t N>
void AppendAll(NET_PROFILE* p, const DefaultRecord (&records)[N]) {
  for (const DefaultRecord& d : records) Append(p, d.tag, d.value, d.length);
}

void AppendBytes(NET_PROFILE* p, BYTE tag, const BYTE* value, BYTE length) {
  BYTE* t = p->Image + AGD_PROFILE_HEAD;
  t[p->Length++] = tag;
  t[p->Length++] = length;
  std::memcpy(t + p->Length, value, length);
  p->Length += length;
}

WORD Module(const NET_PROFILE* p) { return WORD(p->Image[22] << 8 | p->Image[23]); }

bool StartsWithIgnoringCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*prefix))) return false;
  return true;
}

std::string Field(const char* name, std::size_t size) { return std::string(name, strnlen(name, size)); }

// A fresh profile head and an empty tag list under a free even number.
bool NewProfile(NET_RECORD* head, NET_RECORD* r, int index, const char* format, WORD module) {
  NET_PROFILE* p = &r->Profile[index];
  std::memset(p, 0, sizeof *p);
  DWORD number = 0;
  if (!NETFreeNameNumber(head, NET_NAME_DATALINK + DWORD(index), &number, TRUE)) return false;
  char name[AGD_NAME + 8];
  std::snprintf(name, sizeof name, format, unsigned(number));
  NETSetProfileHead(p, name, module, 3);
  return true;
}

DWORD DefaultAccess(const CARD_SLOT* slot) {
  const CFG_CARD_TYPE* type = slot != nullptr ? CFGCardType(slot->TypeIndex) : nullptr;
  if (type == nullptr) return NET_ACCESS_SERIAL;
  for (DWORD kind = 0; kind < CFG_PORT_KINDS; ++kind) {
    if (type->Desc.Ports[kind] == 0) continue;
    if (kind <= 2) return NET_ACCESS_SERIAL;
    if (kind == 3) return NET_ACCESS_ISDN_B;
    if (kind == 4) return slot->Ports[4][0].Variant == 2 ? NET_ACCESS_T1E1 : NET_ACCESS_ISDN_B;
    return NET_ACCESS_SERIAL;
  }
  return NET_ACCESS_SERIAL;
}

// Display name and stack name of a new network.
bool NameNew(NET_RECORD* head, NET_RECORD* r, DWORD textId, const char* stackFormat) {
  const char* text = NETText(textId);
  std::snprintf(r->DisplayName, sizeof r->DisplayName, "%s", text);
  for (int n = 2; NETFindByDisplayName(head, r->DisplayName, r) != nullptr && n < 1000; ++n)
    std::snprintf(r->DisplayName, sizeof r->DisplayName, "%s (%d)", text, n);
  DWORD number = 0;
  std::memset(r->StackName, 0, sizeof r->StackName);
  if (!NETFreeNameNumber(head, NET_NAME_STACK, &number, FALSE)) return false;
  std::snprintf(r->StackName, sizeof r->StackName, stackFormat, unsigned(number));
  return true;
}

// Reads one profile named `name` into the image; FALSE when the store has
// none. Its write flag follows its load status.
bool ReadProfile(GT4_HANDLE client, DWORD card, BOOL running, const char* name, NET_PROFILE* p) {
  std::memset(p, 0, sizeof *p);
  std::memcpy(p->Image, name, strnlen(name, AGD_NAME - 1));
  DWORD status = 0, returned = 0;
  if (!AGDRequest(client, card, AGD_CODE(AGD_READ, AGD_KIND_PROFILE, 0), p->Image, NET_PROFILE_IMAGE, &status,
                  &returned))
    return false;
  if (returned < AGD_PROFILE_HEAD || returned > NET_PROFILE_IMAGE) return false;
  p->Length = returned - AGD_PROFILE_HEAD;
  p->Status = status;
  p->Write = NETStatusSaved(status, running) ? 0 : 1;
  return true;
}

// The stack's names (16-byte fields) and its load status.
DWORD ReadStack(GT4_HANDLE client, DWORD card, BOOL running, const char* stack, NET_RECORD* r,
                char (&names)[16][AGD_NAME]) {
  BYTE buffer[256] = {};
  std::memcpy(buffer, stack, strnlen(stack, AGD_NAME - 1));
  DWORD status = 0, returned = 0;
  if (!AGDRequest(client, card, AGD_CODE(AGD_READ, AGD_KIND_STACK, 0), buffer, sizeof buffer, &status, &returned))
    return 0;
  if (returned > sizeof buffer || returned % AGD_NAME != 0) return 0;
  std::memcpy(names, buffer, returned);
  for (DWORD i = 0; i < returned / AGD_NAME; ++i) names[i][AGD_NAME - 1] = 0;
  r->StackStatus = status;
  r->Changed = NETStatusSaved(status, running) ? 0 : 1;
  return returned;
}

void ReadDisplayName(GT4_HANDLE client, DWORD card, NET_RECORD* r) {
  char text[256] = {};
  const std::string stack = Field(r->StackName, AGD_NAME);
  std::memcpy(text, stack.data(), stack.size());
  DWORD returned = 0;
  std::string shown;
  if (AGDRequest(client, card, AGD_CODE(AGD_READ, AGD_KIND_STACK, AGD_DISPLAY), text, sizeof text - 1, nullptr,
                 &returned) &&
      returned > 1) {
    shown = Field(text, sizeof text - 1);
    // The store may answer the text alone or behind the stack name and "=".
    if (shown.size() > stack.size() && shown.compare(0, stack.size(), stack) == 0 && shown[stack.size()] == '=')
      shown.erase(0, stack.size() + 1);
  }
  if (shown.empty() || shown.size() >= sizeof r->DisplayName) shown = stack;
  std::memset(r->DisplayName, 0, sizeof r->DisplayName);
  std::memcpy(r->DisplayName, shown.data(), std::min(shown.size(), sizeof r->DisplayName - 1));
}

bool DataLinkFromStore(NET_RECORD* r, const CARD_SLOT* slot) {
  const WORD module = Module(&r->Profile[0]);
  for (DWORD a = 0; a < NET_ACCESS_TYPES; ++a)
    if (NETAccessType(a)->Module == module) {
      r->AccessType = a;
      r->PortKind = NETPortKind(a, slot);
      r->Port = NETDataLinkPort(r);
      return true;
    }
  return false;
}

// Starts loading a network from its stack: the record cleared and named
// after it, the names of its objects read; what the store returned (0 when
// it could not be read).
DWORD StartLoad(GT4_HANDLE client, DWORD card, const char* stack, NET_RECORD* r, const CARD_SLOT* slot,
                char (&names)[16][AGD_NAME]) {
  std::memset(r, 0, sizeof *r);
  std::memcpy(r->StackName, stack, strnlen(stack, AGD_NAME - 1));
  return ReadStack(client, card, slot->Card.Running, stack, r, names);
}

// The data link (the stack's first profile), which gives the access type.
bool LoadDataLink(GT4_HANDLE client, DWORD card, const char* name, NET_RECORD* r, const CARD_SLOT* slot) {
  return ReadProfile(client, card, slot->Card.Running, name, &r->Profile[0]) && DataLinkFromStore(r, slot);
}

// A level above the data link: read, and of the protocol module it must be.
bool LoadLevel(GT4_HANDLE client, DWORD card, const char* name, NET_PROFILE* p, const CARD_SLOT* slot, WORD module) {
  return ReadProfile(client, card, slot->Card.Running, name, p) && Module(p) == module;
}

using LoadNetwork = BOOL (*)(GT4_HANDLE, DWORD, const char*, NET_RECORD*, const CARD_SLOT*);

BOOL LoadAll(NET_RECORD** head, const CARD_SLOT* slot, const char* prefix, LoadNetwork load) {
  NETListFree(head);
  GT4_HANDLE client = AGDOpenClient();
  if (client == nullptr) return FALSE;
  char (*names)[AGD_NAME] = nullptr;
  DWORD count = 0;
  if (NETListObjects(client, slot->Card.Slot, &names, &count, NET_KIND_STACKS)) {
    auto* scratch = new NET_RECORD;
    for (DWORD i = 0; i < count; ++i) {
      const std::string name = Field(names[i], AGD_NAME);
      if (name.size() != 15 || !StartsWithIgnoringCase(name.c_str(), prefix)) continue;
      if (load(client, slot->Card.Slot, name.c_str(), scratch, slot)) NETListAppend(head, TRUE, scratch);
    }
    delete scratch;
  }
  delete[] names;
  AGDCloseClient(client);
  return *head != nullptr;
}

bool WriteProfile(HWND owner, GT4_HANDLE client, const CARD_SLOT* slot, NET_RECORD* r, NET_PROFILE* p) {
  return NETWriteObject(owner, client, slot->Card.Slot, slot->Card.Running, p->Image, p->Length + AGD_PROFILE_HEAD,
                        NET_KIND_PROFILES, NETProfileName(p), r->DisplayName) != FALSE;
}

bool WriteStack(HWND owner, GT4_HANDLE client, DWORD protocol, const CARD_SLOT* slot, NET_RECORD* r) {
  char definition[160];
  if (!NETStackDefinition(protocol, r, definition, sizeof definition)) return false;
  return NETWriteObject(owner, client, slot->Card.Slot, slot->Card.Running, definition,
                        DWORD(std::strlen(definition) + 1), NET_KIND_STACKS, r->StackName, r->DisplayName) != FALSE;
}

// Deletes an object no working record holds any more in that field.
void DeleteUnless(HWND owner, GT4_HANDLE client, const CARD_SLOT* slot, NET_RECORD* working, DWORD field,
                  const char* name, DWORD kind, const char* display) {
  if (name[0] == 0 || NETFindByObjectName(working, field, name) != nullptr) return;
  NETDeleteObject(owner, client, slot->Card.Slot, slot->Card.Running, name, kind, display);
}

// Profiles of a network: the data link and one level for Frame Relay, the
// data link, LAPB and the packet level for X.25.
int ProfilesOf(DWORD protocol) { return protocol == NET_PROTOCOL_FR ? 2 : 3; }

// Deletes the objects of the networks left in the reference list that no
// working network holds any more, emptying the list. A dual X.25 network
// also has its DCE side's profiles under the next names, deleted unless a
// dual working network keeps them.
void DeleteRemoved(DWORD protocol, HWND owner, GT4_HANDLE client, NET_RECORD* working, NET_RECORD** reference,
                   const CARD_SLOT* slot) {
  while (*reference != nullptr) {
    NET_RECORD* r = *reference;
    DeleteUnless(owner, client, slot, working, NET_NAME_STACK, r->StackName, NET_KIND_STACKS, r->DisplayName);
    const bool dual = protocol == NET_PROTOCOL_X25 && NETX25IsDual(r) != FALSE;
    for (int i = 0; i < ProfilesOf(protocol); ++i) {
      const char* name = NETProfileName(&r->Profile[i]);
      DeleteUnless(owner, client, slot, working, NET_NAME_DATALINK + DWORD(i), name, NET_KIND_PROFILES,
                   r->DisplayName);
      char next[AGD_NAME];
      if (!dual || name[0] == 0 || !NETNextName(name, next)) continue;
      NET_RECORD* keeper = NETFindByObjectName(working, NET_NAME_DATALINK + DWORD(i), name);
      if (keeper == nullptr || !NETX25IsDual(keeper))
        NETDeleteObject(owner, client, slot->Card.Slot, slot->Card.Running, next, NET_KIND_PROFILES, r->DisplayName);
    }
    NETListRemove(reference, TRUE, r);
  }
}

BOOL SaveList(HWND owner, NET_RECORD* working, NET_RECORD** reference, const CARD_SLOT* slot, DWORD protocol) {
  GT4_HANDLE client = AGDOpenClient();
  if (client == nullptr) {
    AGDMessage(owner, NET_CAPTION, NET_MSG_NO_DRIVER, AGD_ICON_STOP, GetLastError());
    return FALSE;
  }
  if (reference != nullptr) DeleteRemoved(protocol, owner, client, working, reference, slot);
  for (NET_RECORD* r = working; r != nullptr; r = r->Next) {
    if (!r->Changed) continue;
    if (protocol == NET_PROTOCOL_X25 && NETX25IsDual(r)) {
      NETX25SaveDual(owner, client, r, slot);
      continue;
    }
    r->Changed = 0;
    for (int i = 0; i < ProfilesOf(protocol); ++i) {
      NET_PROFILE* p = &r->Profile[i];
      if (!p->Write || NETProfileName(p)[0] == 0) continue;
      if (WriteProfile(owner, client, slot, r, p)) p->Write = 0;
      else r->Changed = 1;
    }
    if (!WriteStack(owner, client, protocol, slot, r)) r->Changed = 1;
  }
  AGDCloseClient(client);
  return TRUE;
}

void FitFrFrame(NET_RECORD* r) { NETFrFitLineFrame(r); }
void FitX25Frame(NET_RECORD* r) { NETX25FitLineFrame(r); }

} // namespace

const char* NETText(DWORD id) {
  const char* text = FindPair(id, kTexts)->name;
  return text ? text : "";
}

// ---- Frame Relay

void NETFrDefaultProfile(NET_RECORD* head, NET_RECORD* r) {
  NET_PROFILE* p = &r->Profile[1];
  if (!NewProfile(head, r, 1, "PFRB__CFGC_F%03u", NET_FR_MODULE)) return;
  static constexpr DefaultRecord kDefaults[] = {
      {0, 0, 1},      {1, 16, 4}, {2, 512, 4}, {3, 2048, 2}, {4, 2048, 2},    {16, 0, 1},
      {17, 10000, 4}, {18, 6, 1}, {19, 3, 1},  {20, 4, 1},   {21, 15000, 4}, {22, 0, 4},
  };
  AppendAll(p, kDefaults);
  p->Write = 1;
  r->Changed = 1;
  NETFrFitIdleTimer(r);
}

BOOL NETFrFitIdleTimer(NET_RECORD* r) {
  if (!Has(&r->Profile[1], 22)) return FALSE;
  return SetNumber(&r->Profile[1], 22, r->AccessType == NET_ACCESS_ISDN_B ? 2000 : 0, 4) ? TRUE : FALSE;
}

BOOL NETFrFitLineFrame(NET_RECORD* r) {
  BYTE len = 0;
  Get(&r->Profile[0], 65, &len);
  if (r->AccessType != NET_ACCESS_SERIAL || len != 2) return FALSE;
  const DWORD frame = std::max(Get(&r->Profile[1], 3), Get(&r->Profile[1], 4));
  if (frame == 0 || !SetNumber(&r->Profile[0], 65, frame + 16, 2)) return FALSE;
  r->Profile[0].Write = 1;
  return TRUE;
}

BOOL NETFrNewNetwork(NET_RECORD* head, NET_RECORD* r, const CARD_SLOT* slot) {
  if (!NameNew(head, r, NET_TEXT_FR_NETWORK, "SFRB__CFGC_F%03u")) return FALSE;
  r->AccessType = DefaultAccess(slot);
  r->PortKind = NETPortKind(r->AccessType, slot);
  NETFrDefaultProfile(head, r);
  if (!NETFormatDataLink(NET_PROTOCOL_FR, head, r, TRUE, FitFrFrame)) return FALSE;
  r->Changed = 1;
  return TRUE;
}

BOOL NETFrSetAccess(NET_RECORD* head, NET_RECORD* r, DWORD access, const CARD_SLOT* slot) {
  if (r == nullptr || access >= NET_ACCESS_TYPES || access == r->AccessType) return FALSE;
  r->Changed = 1;
  r->AccessType = access;
  r->PortKind = NETPortKind(access, slot);
  if (NETFrFitIdleTimer(r)) r->Profile[1].Write = 1;
  NETFormatDataLink(NET_PROTOCOL_FR, head, r, FALSE, FitFrFrame);
  return TRUE;
}

BOOL NETFrLoadNetwork(GT4_HANDLE client, DWORD card, const char* stack, NET_RECORD* r, const CARD_SLOT* slot) {
  char names[16][AGD_NAME] = {};
  if (StartLoad(client, card, stack, r, slot, names) != 3 * AGD_NAME) return FALSE;
  if (!LoadDataLink(client, card, names[1], r, slot)) return FALSE;
  if (!LoadLevel(client, card, names[2], &r->Profile[1], slot, NET_FR_MODULE)) return FALSE;
  ReadDisplayName(client, card, r);
  return TRUE;
}

BOOL NETFrLoadAll(NET_RECORD** head, const CARD_SLOT* slot) {
  return LoadAll(head, slot, "SFRB__CFGC_F", NETFrLoadNetwork);
}

void NETFrDeleteRemoved(HWND owner, GT4_HANDLE client, NET_RECORD* working, NET_RECORD** reference,
                        const CARD_SLOT* slot) {
  DeleteRemoved(NET_PROTOCOL_FR, owner, client, working, reference, slot);
}

BOOL NETFrSave(HWND owner, NET_RECORD* working, NET_RECORD** reference, const CARD_SLOT* slot) {
  return SaveList(owner, working, reference, slot, NET_PROTOCOL_FR);
}

// ---- X.25

void NETX25DefaultLapb(NET_RECORD* head, NET_RECORD* r) {
  NET_PROFILE* p = &r->Profile[1];
  if (!NewProfile(head, r, 1, "PLAPB_CFGC_X%03u", NET_LAPB_MODULE)) return;
  static constexpr DefaultRecord kDefaults[] = {
      {0, 1, 1}, {1, 0, 1},  {2, 7, 1},    {3, 259, 2},  {4, 259, 2},    {5, 7, 1},
      {6, 7, 1}, {7, 10, 1}, {8, 3000, 4}, {9, 1000, 4}, {10, 10000, 4},
  };
  AppendAll(p, kDefaults);
  p->Write = 1;
  r->Changed = 1;
}

void NETX25DefaultPacket(NET_RECORD* head, NET_RECORD* r) {
  NET_PROFILE* p = &r->Profile[2];
  if (!NewProfile(head, r, 2, "PX25B_CFGC_X%03u", NET_X25_MODULE)) return;
  Append(p, 0, 1, 1);
  const WORD channels[7] = {0, 1, 0, 1, 4, 5, 0};
  BYTE grid[14];
  for (int i = 0; i < 7; ++i) {
    grid[2 * i] = BYTE(channels[i] >> 8);
    grid[2 * i + 1] = BYTE(channels[i]);
  }
  AppendBytes(p, 2, grid, sizeof grid);
  Append(p, 5, 0x0707, 2);
  Append(p, 3, 3, 1);
  Append(p, 6, 0x0303, 2);
  BYTE timers[35];
  std::memset(timers, 0xFF, 30);
  timers[30] = 1;
  timers[31] = 0;
  timers[32] = 0;
  timers[33] = 999 >> 8;
  timers[34] = 999 & 0xFF;
  AppendBytes(p, 1, timers, sizeof timers);
  p->Write = 1;
  r->Changed = 1;
}

BOOL NETX25FitLineFrame(NET_RECORD* r) {
  BYTE len = 0;
  Get(&r->Profile[0], 65, &len);
  if (r->AccessType != NET_ACCESS_SERIAL || len != 2) return FALSE;
  const DWORD frame = std::max(Get(&r->Profile[1], 3), Get(&r->Profile[1], 4));
  if (frame == 0) return FALSE;
  BYTE moduloLength = 0;
  const DWORD modulo = Get(&r->Profile[1], 2, &moduloLength);
  const DWORD value = frame + (moduloLength != 0 && modulo == 7 ? 2 : 3);
  if (!SetNumber(&r->Profile[0], 65, value, 2)) return FALSE;
  r->Profile[0].Write = 1;
  return TRUE;
}

BOOL NETX25FitLapb(NET_RECORD* r) {
  NET_PROFILE* lapb = &r->Profile[1];
  NET_PROFILE* packet = &r->Profile[2];
  BOOL changed = FALSE;
  BYTE sizeLength = 0;
  const BYTE* sizes = TLVFind(packet->Image + AGD_PROFILE_HEAD, 5, &sizeLength, packet->Length);
  if ((Has(lapb, 3) || Has(lapb, 4)) && sizes != nullptr && sizeLength >= 1) {
    auto size = [](BYTE power) { return power < 13 ? std::max<DWORD>(1u << power, 256) : 256u; };
    // Byte 0 the transmit size, byte 1 (when there is one) the receive size.
    const DWORD transmit = size(sizes[0]);
    const DWORD receive = size(sizeLength >= 2 ? sizes[1] : sizes[0]);
    BYTE seqLength = 0;
    const DWORD seq = Get(packet, 3, &seqLength);
    const DWORD header = seqLength != 0 && seq == 3 ? 3 : 4;
    if (Has(lapb, 4) && SetNumber(lapb, 4, transmit + header, 2)) changed = TRUE;
    if (Has(lapb, 3) && SetNumber(lapb, 3, receive + header, 2)) changed = TRUE;
    if (changed) {
      lapb->Write = 1;
      r->Changed = 1;
    }
  }
  const DWORD equipment = Get(packet, 0);
  const BYTE lapbEquipment = equipment == 2 ? 3 : equipment == 3 ? 0xFF : 1;
  if (lapb->Image[0] != 0 && Has(lapb, 0) && Set(lapb, 0, &lapbEquipment, 1)) {
    lapb->Write = 1;
    r->Profile[0].Write = 1;
    r->Changed = 1;
    changed = TRUE;
  }
  return changed;
}

BOOL NETX25FitPacket(NET_RECORD* r) {
  NET_PROFILE* p = &r->Profile[2];
  BOOL changed = FALSE;
  BYTE len = 0;
  BYTE* timers = TLVFind(p->Image + AGD_PROFILE_HEAD, 1, &len, p->Length);
  const bool isdnB = r->AccessType == NET_ACCESS_ISDN_B;
  if (timers != nullptr && len == 35) {
    const BYTE entry[5] = {BYTE(isdnB ? 1 : 0), 0, 0, BYTE(isdnB ? 2000 >> 8 : 0), BYTE(isdnB ? 2000 & 0xFF : 0)};
    if (std::memcmp(timers + 30, entry, 5) != 0) {
      std::memcpy(timers + 30, entry, 5);
      changed = TRUE;
    }
  }
  const BYTE equipment = isdnB ? 3 : 1;
  if (Set(p, 0, &equipment, 1)) changed = TRUE;
  if (changed) p->Write = 1;
  return changed;
}

BOOL NETX25IsDual(const NET_RECORD* r) { return Get(&r->Profile[2], 0) == 3 ? TRUE : FALSE; }

BOOL NETNextName(const char* name, char out[AGD_NAME]) {
  DWORD number = 0;
  if (!NETParseNameNumber(name, &number) || number >= 999) return FALSE;
  std::memset(out, 0, AGD_NAME);
  std::memcpy(out, name, 12);
  std::snprintf(out + 12, 4, "%03u", unsigned(number + 1));
  return TRUE;
}

BOOL NETX25NewNetwork(NET_RECORD* head, NET_RECORD* r, const CARD_SLOT* slot) {
  if (!NameNew(head, r, NET_TEXT_X25_NETWORK, "SX25B_CFGC_X%03u")) return FALSE;
  r->AccessType = DefaultAccess(slot);
  r->PortKind = NETPortKind(r->AccessType, slot);
  NETX25DefaultPacket(head, r);
  NETX25FitPacket(r);
  if (r->AccessType != NET_ACCESS_ISDN_D) {
    NETX25DefaultLapb(head, r);
    NETX25FitLapb(r);
  }
  if (!NETFormatDataLink(NET_PROTOCOL_X25, head, r, TRUE, FitX25Frame)) return FALSE;
  r->Changed = 1;
  return TRUE;
}

BOOL NETX25SetAccess(NET_RECORD* head, NET_RECORD* r, DWORD access, const CARD_SLOT* slot) {
  if (r == nullptr || access >= NET_ACCESS_TYPES || access == r->AccessType) return FALSE;
  r->Changed = 1;
  if (access == NET_ACCESS_ISDN_D) std::memset(&r->Profile[1], 0, sizeof r->Profile[1]);
  else if (r->AccessType == NET_ACCESS_ISDN_D) NETX25DefaultLapb(head, r);
  r->AccessType = access;
  r->PortKind = NETPortKind(access, slot);
  NETX25FitPacket(r);
  if (access != NET_ACCESS_ISDN_D) NETX25FitLapb(r);
  NETFormatDataLink(NET_PROTOCOL_X25, head, r, FALSE, FitX25Frame);
  return TRUE;
}

BOOL NETX25LoadNetwork(GT4_HANDLE client, DWORD card, const char* stack, NET_RECORD* r, const CARD_SLOT* slot) {
  char names[16][AGD_NAME] = {};
  const DWORD returned = StartLoad(client, card, stack, r, slot, names);
  if (returned != 7 * AGD_NAME && returned != 4 * AGD_NAME && returned != 3 * AGD_NAME) return FALSE;
  const bool dual = returned == 7 * AGD_NAME;
  if (!LoadDataLink(client, card, names[1], r, slot)) return FALSE;
  const bool isdnD = r->AccessType == NET_ACCESS_ISDN_D;
  // The objects must be the ones the access type calls for.
  if ((returned == 3 * AGD_NAME) != isdnD) return FALSE;
  if (dual) {
    r->Profile[0].Image[24] = 0;
    r->Profile[0].Image[25] = r->AccessType == NET_ACCESS_SERIAL ? 7 : 3;
  }
  if (!isdnD) {
    if (!LoadLevel(client, card, names[2], &r->Profile[1], slot, NET_LAPB_MODULE)) return FALSE;
    const BYTE x32 = 0xFF;
    if (dual) Set(&r->Profile[1], 0, &x32, 1);
  }
  if (!LoadLevel(client, card, names[isdnD ? 2 : 3], &r->Profile[2], slot, NET_X25_MODULE)) return FALSE;
  const BYTE dxe = 3;
  if (dual) Set(&r->Profile[2], 0, &dxe, 1);
  ReadDisplayName(client, card, r);
  return TRUE;
}

BOOL NETX25LoadAll(NET_RECORD** head, const CARD_SLOT* slot) {
  return LoadAll(head, slot, "SX25B_CFGC_X", NETX25LoadNetwork);
}

void NETX25DeleteRemoved(HWND owner, GT4_HANDLE client, NET_RECORD* working, NET_RECORD** reference,
                         const CARD_SLOT* slot) {
  DeleteRemoved(NET_PROTOCOL_X25, owner, client, working, reference, slot);
}

BOOL NETX25SaveDual(HWND owner, GT4_HANDLE client, NET_RECORD* r, const CARD_SLOT* slot) {
  auto* copy = new NET_RECORD(*r);
  r->Changed = 0;
  // The DTE side under the record's names, the DCE side under the next ones.
  const BYTE first[3] = {2, 1, 1}, second[3] = {1, 3, 2};
  for (int i = 0; i < 3; ++i) {
    NET_PROFILE* p = &copy->Profile[i];
    char next[AGD_NAME];
    if (NETProfileName(p)[0] == 0 || !NETNextName(NETProfileName(p), next)) continue;
    if (r->Profile[i].Write) {
      bool ok = true;
      if (i == 0) p->Image[25] = first[i];
      else Set(p, 0, &first[i], 1);
      ok = WriteProfile(owner, client, slot, r, p);
      std::memcpy(p->Image, next, AGD_NAME);
      if (i == 0) p->Image[25] = second[i];
      else Set(p, 0, &second[i], 1);
      ok = WriteProfile(owner, client, slot, r, p) && ok;
      if (ok) r->Profile[i].Write = 0;
      else r->Changed = 1;
    } else {
      std::memcpy(p->Image, next, AGD_NAME);
    }
  }
  char definition[160];
  std::snprintf(definition, sizeof definition, "%s=%s+%s+%s|%s+%s+%s", Field(r->StackName, AGD_NAME).c_str(),
                NETProfileName(&r->Profile[0]), NETProfileName(&r->Profile[1]), NETProfileName(&r->Profile[2]),
                NETProfileName(&copy->Profile[0]), NETProfileName(&copy->Profile[1]),
                NETProfileName(&copy->Profile[2]));
  delete copy;
  if (!NETWriteObject(owner, client, slot->Card.Slot, slot->Card.Running, definition,
                      DWORD(std::strlen(definition) + 1), NET_KIND_STACKS, r->StackName, r->DisplayName)) {
    r->Changed = 1;
    return FALSE;
  }
  return r->Changed ? FALSE : TRUE;
}

BOOL NETX25Save(HWND owner, NET_RECORD* working, NET_RECORD** reference, const CARD_SLOT* slot) {
  return SaveList(owner, working, reference, slot, NET_PROTOCOL_X25);
}

// ---- shared

BOOL NETStackDefinition(DWORD protocol, const NET_RECORD* r, char* out, DWORD size) {
  auto name = [&](int i) { return reinterpret_cast<const char*>(r->Profile[i].Image); };
  const std::string stack = Field(r->StackName, AGD_NAME);
  int n = 0;
  if (protocol == NET_PROTOCOL_FR || r->AccessType == NET_ACCESS_ISDN_D)
    n = std::snprintf(out, size, "%s=%s+%s", stack.c_str(), name(0), name(protocol == NET_PROTOCOL_FR ? 1 : 2));
  else
    n = std::snprintf(out, size, "%s=%s+%s+%s", stack.c_str(), name(0), name(1), name(2));
  return n > 0 && DWORD(n) < size ? TRUE : FALSE;
}

void NETSetPort(NET_RECORD* r, INT port) {
  r->Port = port;
  NET_PROFILE* dl = &r->Profile[0];
  if (r->AccessType == NET_ACCESS_SERIAL) {
    SetNumber(dl, 64, WORD(port), 2);
  } else {
    // The port byte first; the bytes behind it stay.
    const BYTE tag = r->AccessType == NET_ACCESS_ISDN_B ? 65 : 1;
    BYTE len = 0;
    BYTE* v = TLVFind(dl->Image + AGD_PROFILE_HEAD, tag, &len, dl->Length);
    if (v != nullptr && len >= 1) {
      v[0] = BYTE(port);
    } else {
      const BYTE value[2] = {BYTE(port), 0xFF};
      Set(dl, tag, value, r->AccessType == NET_ACCESS_T1E1 ? 1 : 2);
    }
  }
  dl->Write = 1;
  r->Changed = 1;
}

DWORD NETPortCount(DWORD access, const CARD_SLOT* slot) {
  const CFG_CARD_TYPE* type = slot != nullptr ? CFGCardType(slot->TypeIndex) : nullptr;
  if (type == nullptr) return 0;
  const DWORD* ports = type->Desc.Ports;
  switch (access) {
  case NET_ACCESS_SERIAL: return ports[2];
  case NET_ACCESS_ISDN_B: return ports[4] != 0 ? ports[4] : ports[3];
  case NET_ACCESS_ISDN_D: return ports[4] != 0 ? 0 : ports[3];
  case NET_ACCESS_T1E1: return ports[4];
  default: return 0;
  }
}

DWORD NETCheckName(DWORD protocol, NET_RECORD* head, const NET_RECORD* record, const char* text,
                   char out[sizeof(NET_RECORD::DisplayName)]) {
  std::string name = text != nullptr ? text : "";
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!name.empty() && blank(name.back())) name.pop_back();
  std::size_t first = 0;
  while (first < name.size() && blank(name[first])) ++first;
  name.erase(0, first);
  if (name.empty()) return protocol == NET_PROTOCOL_FR ? NET_MSG_NO_FR_NAME : NET_MSG_NO_X25_NAME;
  if (name.find_first_of(kBadCharacters) != std::string::npos) return NET_MSG_BAD_CHARACTERS;
  if (name.size() >= sizeof(NET_RECORD::DisplayName)) name.resize(sizeof(NET_RECORD::DisplayName) - 1);
  if (NETFindByDisplayName(head, name.c_str(), record) != nullptr) return NET_MSG_NAME_EXISTS;
  std::memset(out, 0, sizeof(NET_RECORD::DisplayName));
  std::memcpy(out, name.data(), name.size());
  return 0;
}

DWORD NETIsdnEditorFlags(const NET_RECORD* r, const CARD_SLOT* slot, DWORD extra) {
  if (slot == nullptr || r->PortKind >= CFG_PORT_KINDS) return extra;
  const DWORD port = r->Port < 0 ? 0 : DWORD(r->Port);
  if (port >= CFG_MAX_PORTS) return extra;
  const PPF_PORT& record = slot->Ports[r->PortKind][port];
  if (record.Buffer[0] == nullptr || record.Length[0] <= PPF_HEAD) return extra;
  BYTE len = 0;
  const BYTE* v = TLVFind(record.Buffer[0] + PPF_HEAD, 17, &len, record.Length[0] - PPF_HEAD);
  if (v == nullptr || len < 2) return extra;
  DWORD flags = DWORD(v[1]) << 16;
  if ((v[1] & 0x0F) == 1 || (v[1] & 0x0F) == 2) flags |= 1u << 24;
  if (len >= 3) flags |= DWORD(v[2] & 3) << NET_ISDN_TERMINAL_SHIFT;
  return flags | extra;
}
