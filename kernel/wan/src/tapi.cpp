// TAPI lines and calls: every link is one line device with one address and at
// most one call. Listening on the filter stacks, screening and offering
// incoming calls, placing calls through a per-call profile, clearing them,
// the TAPI events and the TAPI requests.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "bytes/bytes.h"
#include "internal.h"
#include "runtime/locks.h"

namespace orb::wan {

namespace {

constexpr ULONG kCallStates = 0x4317;
constexpr ULONG kCallFeatures = 0x85;

// ---- events ---------------------------------------------------------------------------
void Event(WanLinkRecord* l, ULONG msg, ULONG p1, ULONG p2, ULONG p3) {
  WanAdapterRecord* a = l->Instance;
  NDIS_HANDLE h = a->MiniportHandle;
  InMiniport(a, [l, h, msg, p1, p2, p3] {
    NDIS_TAPI_EVENT e{l->htLine, l->htCall, msg, p1, p2, p3};
    NdisMIndicateStatus(h, NDIS_STATUS_TAPI_INDICATION, &e, sizeof e);
    NdisMIndicateStatusComplete(h);
    if (msg == LINE_NEWCALL) l->htCall = e.Param2;
  });
}

void LineDevState(WanLinkRecord* l, ULONG state, ULONG mode = 0) {
  if (state == LINEDEVSTATE_RINGING || (l->LineStates & state)) Event(l, LINE_LINEDEVSTATE, state, mode, 0);
}
void AddressState(WanLinkRecord* l, ULONG state) {
  if (l->AddressStates & state) Event(l, LINE_ADDRESSSTATE, 0, state, 0);
}
void CallState(WanLinkRecord* l, ULONG state, ULONG mode = 0) {
  Event(l, LINE_CALLSTATE, state, mode, LINEMEDIAMODE_DIGITALDATA);
}

// ---- the board side of a link ---------------------------------------------------------
std::string ProfileName(const WanLinkRecord* l) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%u", D().ModuleId == REF_OWAN ? "OWANISDN_" : "OWANDM_", l->Index + 1u);
  return name;
}

bool IsSingleLine(ULONG t) { return t == 0x0201 || t == 0x0204 || t == 0x9010 || t == 0x9011 || t == 0x9031; }
bool IsFourLine(ULONG t) {
  return t == 0x9002 || t == 0x9003 || t == 0x9006 || t == 0x9007 || t == 0x9023 || t == 0x9027;
}

// The board line a link belongs to.
ULONG LineOf(const WanLinkRecord* l) {
  const WanAdapterRecord* a = l->Instance;
  ULONG offset = l->Index - a->FirstLink;
  if (a->DigitalModem || IsSingleLine(a->CardType)) return 0;
  if (IsFourLine(a->CardType)) return offset / 2;
  ULONG line0 = a->LineTypes[0] == 0 || a->LineTypes[0] == 4 ? 30 : 23;
  return offset >= line0 ? 1 : 0;
}

void RejectOffer(WanLinkRecord* l) {
  ClearTimer(&l->OfferTimer);
  Buffer* offered = rtm::UnderLock([&] { return std::exchange(l->Offered, nullptr); });
  if (!offered) return;
  Prim* p = rtm::NewPrim(MGR_IDENT_REJECT, l->Index);
  if (!p || !D().Interface.Send) {
    if (p) ReleasePrim(p);
    ReleaseBufferChain(offered);
    return;
  }
  p->Data = offered;
  D().Interface.Send(p);
}

// Closes the call's or the listening stack.
void Withdraw(WanLinkRecord* l) {
  RejectOffer(l);
  SendToBoard(MGR_CLOSE_STACK, l->Index);
  if (l->ProfileAdded) {
    SendName(MGR_DELETE_NAME, l->Index, ProfileName(l).c_str());
    l->ProfileAdded = 0;
  }
  FlushLink(l);
}

void Disconnected(WanLinkRecord* l) {
  LineDevState(l, LINEDEVSTATE_DISCONNECTED);
  AddressState(l, LINEADDRESSSTATE_NUMCALLS);
  LineDown(l);
}

void CloseUser(WanLinkRecord* l) {
  l->Closing = 1;
  SetTimer(&l->CloseTimer, kCloseAnswerMs);
  SendToBoard(MGR_CLOSE_USER, l->Index);
}

// The board refused a close as the user is closed already.
bool ClosedAlready(const Prim* p) {
  return bytes::GetBe16(p->Param) == MGR_CLOSE_USER && bytes::GetBe16(p->Param + 2) == MGR_ERR_USER_CLOSED;
}

// Ends whatever call the link has (TAPI drop, close call, close).
void EndCall(WanLinkRecord* l) {
  if (l->State == 7) {
    Withdraw(l);
    Disconnected(l);
  } else if (l->State >= 3) {
    Withdraw(l);
  }
  ClearTimer(&l->IdleTimer);
  CallState(l, LINECALLSTATE_IDLE);
  AddressState(l, LINEADDRESSSTATE_INUSEZERO);
}

void Relisten(WanLinkRecord* l) {
  OpenListeningStack(l);
  LinkListeningStack(l);
  SetState(l, 1);
}

// ---- screening ------------------------------------------------------------------------------
// The SETUP message of an offer: the third fragment of the chain, or the whole
// data when it came in one piece. Copied into out; its length.
ULONG SetupOf(Buffer* chain, UCHAR* out, ULONG room) {
  Buffer* b = chain;
  ULONG parts = 0;
  for (Buffer* c = chain; c; c = c->Next) ++parts;
  if (parts >= 3) b = chain->Next->Next;
  ULONG n = 0;
  for (Buffer* c = b; c && n < room; c = parts >= 3 ? nullptr : c->Next) {
    ULONG take = c->Length < room - n ? c->Length : room - n;
    std::memcpy(out + n, c->DataPtr, take);
    n += take;
  }
  return n;
}

// The calling number of the SETUP, walked element by element.
bool CallingNumber(Buffer* offered, std::string* number) {
  UCHAR s[512];
  ULONG n = SetupOf(offered, s, sizeof s);
  if (n < 2) return false;
  ULONG i = static_cast<ULONG>(s[1] & 0x0F) + 3;  // discriminator, reference length, reference, type
  while (i < n) {
    UCHAR id = s[i];
    if (id & 0x80) {  // a single-octet element
      ++i;
      continue;
    }
    if (i + 1 >= n) return false;
    ULONG len = s[i + 1];
    if (i + 2 + len > n) return false;
    if (id == 0x6C && len >= 1) {
      const UCHAR* v = s + i + 2;
      ULONG digits = (v[0] & 0x80) ? 1 : 2;
      if (digits > len) digits = len;
      number->assign(reinterpret_cast<const char*>(v + digits), len - digits);
      return true;
    }
    i += 2 + len;
  }
  return false;
}

bool PassesFilter(WanLinkRecord* l) {
  WanAdapterRecord* a = l->Instance;
  if (a->DigitalModem || a->FilterCount == 0) return true;
  std::string number;
  if (!CallingNumber(l->Offered, &number)) return false;
  for (ULONG b = 0; b < a->FilterCount; ++b)
    for (ULONG i = 0; i < a->Filters[b]->Count; ++i)
      if (number == a->Filters[b]->Numbers[i]) return true;
  return false;
}

// A call begins on the line: what TAPI asked of the line's earlier call and
// the rate its modem reported are not this call's. TAPI asks for this call's
// device id anew, and the line comes up at the instance's speed until the
// modem reports the call's own rate.
void BeginCall(WanLinkRecord* l) {
  l->GetIdSeen = 0;
  l->ConnectionSpeed = l->Instance->LinkSpeed;
}

void Screen(WanLinkRecord* l) {
  if (l->State == 5 || l->State == 6) {
    RejectOffer(l);
    return;
  }
  if (l->State != 1) return;  // stays pending until the call or the stack goes
  if (!PassesFilter(l) || !(l->MediaModes & (LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_DIGITALDATA))) {
    RejectOffer(l);
    return;
  }
  BeginCall(l);
  l->Origin = 4;
  l->Reason = 1;
  l->CommentLength = 0;
  SetState(l, 5);
  Event(l, LINE_NEWCALL, HandleOf(l), 0, 0);
  LineDevState(l, LINEDEVSTATE_RINGING, 1);
  CallState(l, LINECALLSTATE_OFFERING);
  AddressState(l, LINEADDRESSSTATE_INUSEONE);
}

void OnSubmitIdent(WanLinkRecord* l, Prim* p) {
  if (rtm::UnderLock([&] { return l->Offered != nullptr; })) {
    p->Code = MGR_IDENT_REJECT;
    if (D().Interface.Send) {
      D().Interface.Send(p);
    } else {
      rtm::ReleasePrimAndData(p);
    }
    return;
  }
  rtm::UnderLock([&] { return l->Offered = std::exchange(p->Data, nullptr); });
  ReleasePrim(p);
  SetTimer(&l->OfferTimer, kOfferTimeoutMs);
  Screen(l);
}

// The caller gave up before the call was answered: the offer is withdrawn.
void OnIdentCanceled(WanLinkRecord* l) {
  ClearTimer(&l->OfferTimer);
  Buffer* offered = rtm::UnderLock([&] { return std::exchange(l->Offered, nullptr); });
  if (!offered) return;
  ReleaseBufferChain(offered);
  if (l->State == 5) {
    Withdraw(l);
    SetState(l, 2);
    CallState(l, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
  }
}

// ---- outgoing calls ---------------------------------------------------------------------------
// Reads digits (at most max), or for a subaddress "P" first or digits.
std::string Digits(const char*& p, const char* end, ULONG max, bool subaddress) {
  std::string out;
  while (p < end && *p != '*' && *p) {
    char c = *p++;
    bool take = std::isdigit(static_cast<unsigned char>(c)) || (subaddress && c == 'P' && out.empty());
    if (take && out.size() < max) out.push_back(c);
  }
  if (p < end && *p == '*') ++p;
  return out;
}

void Item(std::string& out, UCHAR tag, const std::string& value) {
  out.push_back(static_cast<char>(tag));
  out.push_back(static_cast<char>(value.size()));
  out += value;
}

std::string CallProfile(WanLinkRecord* l) {
  Driver& d = D();
  WanAdapterRecord* a = l->Instance;
  std::string rec(36, '\0');
  std::string name = ProfileName(l);
  std::memcpy(rec.data(), name.c_str(), name.size());
  const USHORT module = a->DigitalModem ? 0x0022 : 0x0010;
  rec[22] = static_cast<char>(module >> 8);
  rec[23] = static_cast<char>(module & 0xFF);
  rec[25] = 2;
  if (a->DigitalModem) {
    rec.append(reinterpret_cast<const char*>(a->ProfileItems), a->ProfileItemsLength);
    Item(rec, 14, d.Called);
    return rec;
  }
  const std::string called = d.Called, calledSub = d.CalledSub, callingSub = d.CallingSub;
  const ULONG type = a->LineTypes[LineOf(l)];
  std::string e;
  if (!callingSub.empty()) Item(e, 0x6D, std::string(1, '\x80') + callingSub);
  if (IsSingleLine(a->CardType) ? (a->CardType == 0x0201 || a->CardType == 0x0204) : IsFourLine(a->CardType)) {
    if (type == 1 || type == 2)
      Item(e, 0x2C, called);
    else
      Item(e, 0x70, std::string(1, type == 4 ? '\x81' : '\x80') + called);
  } else {
    Item(e, 0x70, std::string(1, type < 4 ? '\x80' : '\x81') + called);
  }
  if (!calledSub.empty()) Item(e, 0x71, std::string(1, '\x80') + calledSub);
  if (d.RequestedRate < 64000) Item(e, 0x04, std::string("\x88\x90\x21\x8F", 4));
  Item(rec, 0x01, e);
  Item(rec, 0x41, std::string("\xFF\xFF", 2));
  if (a->FlowMode == 0) {
    Item(rec, 0x44, std::string(1, '\0'));
  } else {
    Item(rec, 0x44, std::string(1, '\x01'));
    Item(rec, 0x47, std::string(1, static_cast<char>(a->AckThreshold)));
  }
  Item(rec, 0x45, std::string(1, static_cast<char>(a->Window)));
  Item(rec, 0x46, std::string(1, static_cast<char>(a->Window)));
  return rec;
}

// ---- request helpers ------------------------------------------------------------------------
WanLinkRecord* Device(WanAdapterRecord* a, ULONG deviceId) {
  if (a->FirstLink == 0xFFFF || deviceId < a->TapiBase) return nullptr;
  ULONG offset = deviceId - a->TapiBase;
  if (offset >= a->LinkCount) return nullptr;
  return LinkAt(a->FirstLink + offset);
}

ULONG DeviceIdOf(const WanLinkRecord* l) { return l->Index - l->Instance->FirstLink + l->Instance->TapiBase; }

// The text at offset/size inside the request, or false when it lies outside.
bool TextIn(PVOID buffer, ULONG length, ULONG offset, ULONG size, std::string* out) {
  if (offset > length || size > length - offset) return false;
  const char* t = static_cast<const char*>(buffer) + offset;
  ULONG n = 0;
  while (n < size && t[n]) ++n;
  out->assign(t, n);
  return true;
}

bool SameClass(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Appends a text to a variable record whose fixed part is `fixed` bytes and
// whose room is `total`: sets size and offset when it fits; counts it in needed.
void Append(UCHAR* rec, ULONG total, ULONG* used, ULONG* needed, const void* text, ULONG size, ULONG* sizeField,
            ULONG* offsetField) {
  *needed += size;
  if (*used + size > total) return;
  std::memcpy(rec + *used, text, size);
  *sizeField = size;
  *offsetField = *used;
  *used += size;
}

// The room of a record inside the request: what the caller says, bounded by the buffer.
ULONG Room(ULONG declared, ULONG length, ULONG at) { return declared < length - at ? declared : length - at; }

// Clears a variable record the request carries and sets its sizes: the room
// the caller gave it, the fixed part used and needed. The room.
template <class Rec>
ULONG BeginRecord(PVOID buffer, ULONG length, Rec& rec) {
  const auto at = static_cast<ULONG>(reinterpret_cast<UCHAR*>(&rec) - static_cast<UCHAR*>(buffer));
  const ULONG total = Room(rec.TotalSize, length, at);
  std::memset(&rec, 0, sizeof rec);
  rec.TotalSize = total;
  rec.NeededSize = rec.UsedSize = sizeof rec;
  return total;
}

// Answers a variable string of the request with four binary bytes: where
// they go, or null when they do not fit (the sizes then say what is needed).
UCHAR* FourBytesAnswer(PVOID buffer, ULONG length, VAR_STRING& v) {
  const auto at = static_cast<ULONG>(reinterpret_cast<UCHAR*>(&v) - static_cast<UCHAR*>(buffer));
  const ULONG total = Room(v.TotalSize, length, at);
  v.TotalSize = total;
  v.NeededSize = sizeof v + 4;
  v.UsedSize = sizeof v;
  v.StringFormat = STRINGFORMAT_BINARY;
  v.StringSize = v.StringOffset = 0;
  if (total < sizeof v + 4) return nullptr;
  v.StringSize = 4;
  v.StringOffset = sizeof v;
  v.UsedSize = sizeof v + 4;
  return reinterpret_cast<UCHAR*>(&v) + sizeof v;
}

// The device class a request names at offset/size: "ndis" or "tapi/line" in
// any case; false for another or one outside the request.
bool LineClass(PVOID buffer, ULONG length, ULONG offset, ULONG size, bool* ndis) {
  std::string cls;
  if (!TextIn(buffer, length, offset, size, &cls)) return false;
  *ndis = SameClass(cls, "ndis");
  return *ndis || SameClass(cls, "tapi/line");
}

// Every request handler is given the instance, the link the request names
// (found by the dispatcher, see kQueries and kSets; null for a request that
// names none), the request's object and its buffer.
NDIS_STATUS GetDevCaps(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG length) {
  auto* r = static_cast<NDIS_TAPI_GET_DEV_CAPS*>(buffer);
  LINE_DEV_CAPS& c = r->LineDevCaps;
  const ULONG total = BeginRecord(buffer, length, c);
  ULONG used = sizeof c, needed = sizeof c;
  auto* base = reinterpret_cast<UCHAR*>(&c);
  const bool modem = a->DigitalModem != 0;
  static const char kIsdn[] = "ISDN\0CVNBEARER";
  static const char kModem[] = "DM\0CVNMODEM";
  Append(base, total, &used, &needed, modem ? kModem : kIsdn, modem ? sizeof kModem : sizeof kIsdn,
         &c.ProviderInfoSize, &c.ProviderInfoOffset);
  char name[40];
  std::snprintf(name, sizeof name, "%s%03u", modem ? "K511 Digital Modem Channel " : "K510/K511 ISDN Channel ",
                (l->Index + 1u) % 1000);
  Append(base, total, &used, &needed, name, static_cast<ULONG>(std::strlen(name) + 1), &c.LineNameSize,
         &c.LineNameOffset);
  c.NeededSize = needed;
  c.UsedSize = used;
  c.PermanentLineID = l->Index + 1u;
  c.StringFormat = STRINGFORMAT_ASCII;
  c.AddressModes = 3;
  c.NumAddresses = 1;
  c.BearerModes = LINEBEARERMODE_DATA;
  c.MaxRate = a->LinkSpeed;
  c.MediaModes = 0x102;
  c.DevCapFlags = 0x20;
  c.MaxNumActiveCalls = 1;
  c.AnswerMode = 2;
  c.LineStates = 0x01040ECE;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetAddressCaps(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG length) {
  auto* r = static_cast<NDIS_TAPI_GET_ADDRESS_CAPS*>(buffer);
  if (r->AddressID != 0) return NDIS_STATUS_TAPI_INVALADDRESSID;
  LINE_ADDRESS_CAPS& c = r->AddressCaps;
  const ULONG total = BeginRecord(buffer, length, c);
  ULONG used = sizeof c, needed = sizeof c;
  char text[40];
  std::snprintf(text, sizeof text, "%u %u 0", a->AdapterNumber, l->Index - a->FirstLink + 1u);
  Append(reinterpret_cast<UCHAR*>(&c), total, &used, &needed, text, static_cast<ULONG>(std::strlen(text) + 1),
         &c.AddressSize, &c.AddressOffset);
  c.NeededSize = needed;
  c.UsedSize = used;
  c.LineDeviceID = r->DeviceID;
  c.AddressSharing = 1;
  c.AddressStates = 0x3D;
  c.CallInfoStates = 0x20;
  c.CallerIDFlags = c.CalledIDFlags = c.ConnectedIDFlags = c.RedirectionIDFlags = c.RedirectingIDFlags = 0x40;
  c.CallStates = kCallStates;
  c.DisconnectModes = 0x800;
  c.MaxNumActiveCalls = 1;
  c.CallFeatures = kCallFeatures;
  c.AddrCapFlags = 0x00100020;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetCallInfo(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG length) {
  LINE_CALL_INFO& c = static_cast<NDIS_TAPI_GET_CALL_INFO*>(buffer)->CallInfo;
  const ULONG total = BeginRecord(buffer, length, c);
  ULONG used = sizeof c, needed = sizeof c;
  if (l->CommentLength)
    Append(reinterpret_cast<UCHAR*>(&c), total, &used, &needed, l->Comment, l->CommentLength, &c.UserUserInfoSize,
           &c.UserUserInfoOffset);
  c.NeededSize = needed;
  c.UsedSize = used;
  c.Line = l->htLine;
  c.LineDeviceID = DeviceIdOf(l);
  c.AddressID = 0;
  c.BearerMode = LINEBEARERMODE_DATA;
  c.Rate = a->LinkSpeed;
  c.MediaMode = LINEMEDIAMODE_DIGITALDATA;
  c.AppSpecific = l->AppSpecific;
  c.CallParamFlags = l->CallFlags;
  c.CallStates = kCallStates;
  c.Origin = l->Origin;
  c.Reason = l->Reason;
  c.NumOwners = 1;
  c.Trunk = 0xFFFFFFFF;
  c.CallerID.Flags = c.CalledID.Flags = c.ConnectedID.Flags = c.RedirectionID.Flags = c.RedirectingID.Flags = 0x40;
  return NDIS_STATUS_SUCCESS;
}

// A device id the completion fills in the miniport's context: the NDIS link
// context is known there only after a line up.
struct DeferredId {
  ULONG* Where;
  WanLinkRecord* Link;
};
DeferredId g_deferred{};

// Names the line or the call by its selector, so the dispatcher finds neither.
NDIS_STATUS GetId(WanAdapterRecord* a, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG length) {
  auto* r = static_cast<NDIS_TAPI_GET_ID*>(buffer);
  WanLinkRecord* l = nullptr;
  if (r->Select == LINECALLSELECT_CALL) {
    l = LinkOf(r->hdCall, a);
    if (!l) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  } else {
    l = LinkOf(r->hdLine, a);
    if (!l) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  }
  bool ndis = false;
  if (!LineClass(buffer, length, r->DeviceClassOffset, r->DeviceClassSize, &ndis))
    return NDIS_STATUS_TAPI_INVALDEVICECLASS;
  if (r->Select == LINECALLSELECT_CALL && l->Listen && !l->GetIdSeen) {
    if (!l->LinkContext) LineUp(l);
    LineDevState(l, LINEDEVSTATE_CONNECTED);
    AddressState(l, LINEADDRESSSTATE_NUMCALLS);
    l->GetIdSeen = 1;
  }
  if (UCHAR* answer = FourBytesAnswer(buffer, length, r->DeviceID)) {
    auto* value = reinterpret_cast<ULONG*>(answer);
    *value = ndis ? 0 : DeviceIdOf(l);
    if (ndis) g_deferred = DeferredId{value, l};
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MakeCall(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG length) {
  Driver& d = D();
  auto* r = static_cast<NDIS_TAPI_MAKE_CALL*>(buffer);
  if (l->State == 0) return NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
  if (l->State != 1) return NDIS_STATUS_TAPI_INUSE;
  const LINE_CALL_PARAMS& cp = r->LineCallParams;
  const bool defaults = r->UseDefaultLineCallParams != 0;
  if (!defaults) {
    if (cp.AddressMode == LINEADDRESSMODE_ADDRESSID) {
      if (cp.AddressID != 0) return NDIS_STATUS_TAPI_INVALADDRESSID;
    } else if (cp.AddressMode != LINEADDRESSMODE_DIALABLEADDR) {
      return NDIS_STATUS_TAPI_INVALADDRESSMODE;
    }
  }
  std::string dest;
  if (!TextIn(buffer, length, r->DestAddressOffset, r->DestAddressSize, &dest) || dest.empty())
    return NDIS_STATUS_TAPI_INVALADDRESS;
  l->htCall = r->htCall;
  r->hdCall = HandleOf(l);
  const char* p = dest.c_str();
  const char* end = p + dest.size();
  std::snprintf(d.Called, sizeof d.Called, "%s", Digits(p, end, 18, false).c_str());
  std::snprintf(d.CalledSub, sizeof d.CalledSub, "%s", Digits(p, end, 5, true).c_str());
  std::snprintf(d.CallingSub, sizeof d.CallingSub, "%s", Digits(p, end, 5, true).c_str());
  d.RequestedRate = defaults ? a->LinkSpeed : cp.MaxRate;
  BeginCall(l);
  l->Origin = 1;
  l->Reason = 1;
  l->CommentLength = 0;
  const ULONG cpAt = offsetof(NDIS_TAPI_MAKE_CALL, LineCallParams);
  if (!defaults && cp.CommentSize && cp.CommentOffset <= length - cpAt &&
      cp.CommentSize <= length - cpAt - cp.CommentOffset) {
    l->CommentLength = cp.CommentSize < kCommentMax ? cp.CommentSize : kCommentMax;
    std::memcpy(l->Comment, static_cast<UCHAR*>(buffer) + cpAt + cp.CommentOffset, l->CommentLength);
  }
  Withdraw(l);
  const std::string name = ProfileName(l);
  const std::string profile = CallProfile(l);
  // A profile of an earlier call under the same name would make this one a duplicate.
  SendName(MGR_DELETE_NAME, l->Index, name.c_str());
  SendToBoard(MGR_ADD_PROFILE, l->Index, profile.data(), static_cast<ULONG>(profile.size()));
  l->ProfileAdded = 1;
  SendName(MGR_OPEN_STACK, l->Index, name.c_str());
  l->Listen = 0;
  UCHAR outgoing[2] = {0, 2};
  SendToBoard(MGR_LINK_STACK, l->Index, outgoing, 2);
  SetState(l, 4);
  CallState(l, LINECALLSTATE_PROCEEDING);
  AddressState(l, LINEADDRESSSTATE_INUSEONE);
  return NDIS_STATUS_SUCCESS;
}

void Close(WanLinkRecord* l) {
  if (std::exchange(l->OpenDeferred, 0)) {
    // Nothing of this open reached the board: the earlier close stands.
    SetState(l, 0);
    l->Relisten = 0;
    LineDevState(l, LINEDEVSTATE_CLOSE);
    return;
  }
  if (l->State == 0) {
    // Listening again after the board closed the user ends with the line:
    // its user's open, answered later or due again, opens nothing for it.
    if (l->Relisten) l->CloseOpenedUser = 1;
    l->Relisten = 0;
    return;
  }
  if (l->State == 1) {
    Withdraw(l);
  } else {
    EndCall(l);
  }
  CloseUser(l);
  SetState(l, 0);
  l->Relisten = 0;
  LineDevState(l, LINEDEVSTATE_CLOSE);
}

}  // namespace

// ---- listening -------------------------------------------------------------------------------
void OpenListeningStack(WanLinkRecord* l) {
  WanAdapterRecord* a = l->Instance;
  ULONG stack = 0;
  ULONG offset = l->Index - a->FirstLink;
  if (!a->DigitalModem && !IsSingleLine(a->CardType)) {
    if (IsFourLine(a->CardType)) {
      stack = offset / 2;
    } else {
      stack = LineOf(l);
    }
  }
  if (stack >= a->FilterStackCount) stack = 0;
  SendName(MGR_OPEN_STACK, l->Index, a->FilterStacks[stack]);
  ++l->ListenOpens;
  l->Listen = 1;
}

void LinkListeningStack(WanLinkRecord* l) {
  UCHAR incoming[2] = {0, 1};
  SendToBoard(MGR_LINK_STACK, l->Index, incoming, 2);
}

// The open line's user, and its listening stack on it.
void Listen(WanLinkRecord* l) {
  SendOpenUser(l->Index, l->Instance->AdapterNo);
  OpenListeningStack(l);
  LinkListeningStack(l);
}

void DropCall(WanLinkRecord* l) {
  if (l->State < 3) return;
  const bool connected = l->State == 7;
  ClearTimer(&l->IdleTimer);
  Withdraw(l);
  if (connected) Disconnected(l);
  SetState(l, 2);
  CallState(l, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
}

void OnOfferTimeout(WanLinkRecord* l) {
  if (l->State != 5) return;
  RejectOffer(l);
  Withdraw(l);
  SetState(l, 2);
  CallState(l, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
}

// Power down and halt (on the task): a line listening or connected is closed,
// one whose call is being set up stays as it is.
void CloseAllLinks(WanAdapterRecord* a) {
  if (a->FirstLink == 0xFFFF) return;
  for (ULONG i = 0; i < a->LinkCount; ++i) {
    WanLinkRecord* l = LinkAt(a->FirstLink + i);
    if (!l) continue;
    if (std::exchange(l->OpenDeferred, 0)) {
      // Nothing of TAPI's open reached the board: the close it waits for
      // stands, and its confirmation clears "closing" when it comes.
      SetState(l, 0);
    } else if (l->State == 1 || l->State == 2) {
      CloseUser(l);
      SetState(l, 0);
    } else if (l->State == 7) {
      Disconnected(l);
      l->Disconnect[0] = 2;
      l->Disconnect[1] = l->Disconnect[2] = 0;
      CallState(l, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
      if (l->ProfileAdded) {
        SendName(MGR_DELETE_NAME, l->Index, ProfileName(l).c_str());
        l->ProfileAdded = 0;
      }
      CloseUser(l);
      FlushLink(l);
      SetState(l, 0);
    }
    l->Relisten = 0;
  }
}

void CloseLinks(WanAdapterRecord* a, bool halting) {
  CloseAllLinks(a);
  if (!halting || a->FirstLink == 0xFFFF) return;
  // Per-call profiles left on the board would make the next call's name a duplicate.
  for (ULONG i = 0; i < a->LinkCount; ++i) {
    WanLinkRecord* l = LinkAt(a->FirstLink + i);
    if (l && l->ProfileAdded) {
      SendName(MGR_DELETE_NAME, l->Index, ProfileName(l).c_str());
      l->ProfileAdded = 0;
    }
  }
}

namespace {

// An answer to a stack's open (opened or refused) came: the listening
// stack's while one of its opens is still due. Its link comes next.
bool ListenOpenAnswered(WanLinkRecord* l) {
  const bool listening = l->ListenOpens != 0;
  if (listening) --l->ListenOpens;
  l->ListenLinkDue = listening;
  return listening;
}

// The board answered the driver's own close, which left the line closed
// already: whatever state it has now is that of an open made since, whose
// requests go out now.
void CloseConfirmed(WanLinkRecord* l) {
  ClearTimer(&l->CloseTimer);
  l->Closing = 0;
  if (std::exchange(l->OpenDeferred, 0)) Listen(l);
}

}  // namespace

// The board has not answered the line's close within its time-out: it may
// have lost it (a board that stopped answering for a while). The close is
// sent again, and so on each time-out until an answer comes: to this close or
// to an earlier one, the first confirms the close (the board answers the
// others as closes of a closed user, which change nothing). An open waiting
// for it goes out at most one time-out after the board answers again.
void OnCloseTimeout(WanLinkRecord* l) {
  if (l->Closing) CloseUser(l);
}

// The answers dropped while the power is down still answer what they answer:
// the close the line waits for is confirmed (the board answers a close once,
// so a later close of the user is the board's own), and the listening
// stack's answers are counted as they come, so that the answers to requests
// sent after the power down are told apart as before.
void NoteDropped(WanLinkRecord* l, const Prim* p) {
  if (p->Code == MGR_USER_CLOSED || (p->Code == MGR_USER_ERR && ClosedAlready(p))) {
    if (l->Closing) CloseConfirmed(l);
  } else if (p->Code == MGR_STACK_OPENED ||
             (p->Code == MGR_USER_ERR && p->Param[1] == (MGR_OPEN_STACK & 0xFF))) {
    ListenOpenAnswered(l);
  } else if (p->Code == MGR_USER_ERR && p->Param[1] == (MGR_LINK_STACK & 0xFF)) {
    l->ListenLinkDue = 0;
  }
}

void OnManager(WanLinkRecord* l, Prim* p) {
  switch (p->Code) {
    case MGR_USER_CLOSED:
      if (l->Closing) {
        CloseConfirmed(l);
      } else if (l->State == 1 || l->State == 2) {
        SetState(l, 0);
        l->Relisten = 1;
        SendOpenUser(l->Index, l->Instance->AdapterNo);
      } else if (l->State == 7) {
        ClearTimer(&l->IdleTimer);
        FlushLink(l);
        Disconnected(l);
        SetState(l, 0);
        CallState(l, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        l->Relisten = 1;
      }
      break;
    case MGR_USER_OPENED:
      if (l->Relisten) {
        SetState(l, 1);
        ClearTimer(&l->ReopenUserTimer);
        OpenListeningStack(l);
      } else if (std::exchange(l->CloseOpenedUser, 0)) {
        CloseUser(l);
      }
      break;
    case MGR_STACK_OPENED:
      ListenOpenAnswered(l);
      if (l->Relisten) {
        ClearTimer(&l->ReopenStackTimer);
        LinkListeningStack(l);
        l->Relisten = 0;
      }
      break;
    case MGR_STACK_UNLINKED:
      ClearTimer(&l->IdleTimer);
      if (bytes::GetBe16(p->Param + 4) != 0) DropCall(l);
      break;
    case MGR_STACK_ACTIVE:
      if (l->State == 3) {
        SetState(l, 4);
        CallState(l, LINECALLSTATE_PROCEEDING);
      } else if (l->State == 5) {
        SetState(l, 6);
        ClearTimer(&l->OfferTimer);
        CallState(l, LINECALLSTATE_ACCEPTED);
      }
      break;
    case MGR_STACK_TRAFFIC_OFF: DropCall(l); break;
    case MGR_STACK_TRAFFIC_ON:
      RestartIdle(l);
      if (l->State == 4 || l->State == 6) {
        SetState(l, 7);
        if (!l->Listen) {
          LineUp(l);
          LineDevState(l, LINEDEVSTATE_CONNECTED);
          AddressState(l, LINEADDRESSSTATE_NUMCALLS);
        } else if (!l->GetIdSeen) {
          LineUp(l);
        }
        CallState(l, LINECALLSTATE_CONNECTED);
      }
      break;
    case MGR_SUBMIT_IDENT: OnSubmitIdent(l, p); return;
    case MGR_IDENT_CANCELED: OnIdentCanceled(l); break;
    case MGR_USER_ERR: {
      // A close refused as the user is closed already answers the close.
      if (ClosedAlready(p)) {
        if (l->Closing) CloseConfirmed(l);
        break;
      }
      const UCHAR refused = p->Param[1];
      // A refusal of the listening stack never ends a call placed since.
      bool listening = false;
      if (refused == (MGR_OPEN_STACK & 0xFF)) {
        listening = ListenOpenAnswered(l);
      } else if (refused == (MGR_LINK_STACK & 0xFF)) {
        listening = l->ListenLinkDue != 0;
        l->ListenLinkDue = 0;
      }
      if (refused == (MGR_OPEN_USER & 0xFF)) {
        l->CloseOpenedUser = 0;  // nothing was opened
        // The user of a line TAPI opened was refused (its adapter is down,
        // say, restarting): the line listens again as one whose user the
        // board closed, asking again until its adapter takes it. Its
        // listening stack's requests are refused in turn as they come.
        if (!l->Relisten && l->State == 1 && !l->OpenDeferred) {
          SetState(l, 0);
          l->Relisten = 1;
        }
      }
      if (l->Relisten) {
        if (refused == (MGR_OPEN_USER & 0xFF)) SetTimer(&l->ReopenUserTimer, 5000);
        // Only the stack opened on the user opened again is tried again:
        // before that (state 0), a refusal answers a stack the lost user had.
        if (refused == (MGR_OPEN_STACK & 0xFF) && l->State == 1) SetTimer(&l->ReopenStackTimer, 1000);
      } else if (!listening && (refused == (MGR_OPEN_STACK & 0xFF) || refused == (MGR_LINK_STACK & 0xFF) ||
                                refused == (MGR_ADD_PROFILE & 0xFF))) {
        DropCall(l);
      }
      break;
    }
  }
  rtm::ReleasePrimAndData(p);
}

// ---- the TAPI requests ----------------------------------------------------------------------
namespace {

NDIS_STATUS ProviderInitialize(WanAdapterRecord* a, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG) {
  auto* r = static_cast<NDIS_TAPI_PROVIDER_INITIALIZE*>(buffer);
  a->TapiBase = r->DeviceIDBase;
  r->NumLineDevs = a->LinkCount;
  r->ProviderID = a->Slot;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NegotiateExtVersion(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG) {
  auto* r = static_cast<NDIS_TAPI_NEGOTIATE_EXT_VERSION*>(buffer);
  if (r->LowVersion > 0x00010000 || r->HighVersion < 0x00010000) return NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION;
  r->ExtVersion = 0x00010000;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Open(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG) {
  auto* r = static_cast<NDIS_TAPI_OPEN*>(buffer);
  if (l->State != 0) return NDIS_STATUS_TAPI_REINIT;
  l->CloseOpenedUser = 0;  // the user opened now is the line's
  l->OpenDeferred = 0;
  l->htLine = l->htCall = 0;
  l->LineStates = l->AddressStates = l->MediaModes = 0;
  l->Origin = 0x20;
  l->Reason = 0x800;
  l->CommentLength = 0;
  l->GetIdSeen = 0;
  l->AppSpecific = 0;
  l->CallFlags = 2;
  SetState(l, 1);
  // Until the board confirmed the line's last close, its requests would be
  // taken for the closed session's.
  if (l->Closing)
    l->OpenDeferred = 1;
  else
    Listen(l);
  l->htLine = r->htLine;
  r->hdLine = HandleOf(l);
  LineDevState(l, LINEDEVSTATE_OPEN);
  return NDIS_STATUS_SUCCESS;
}

// Asked for and refused: no configuration dialog, no device-specific
// operations, no extension versions, no user-to-user information.
NDIS_STATUS Unavailable(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID, ULONG) {
  return NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
}

NDIS_STATUS GetExtensionId(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG) {
  auto* r = static_cast<NDIS_TAPI_GET_EXTENSION_ID*>(buffer);
  std::memset(r->ExtensionID, 0, sizeof r->ExtensionID);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetAddressId(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG) {
  auto* r = static_cast<NDIS_TAPI_GET_ADDRESS_ID*>(buffer);
  if (r->AddressMode != LINEADDRESSMODE_DIALABLEADDR) return NDIS_STATUS_FAILURE;
  r->AddressID = 0;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetCallAddressId(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG) {
  static_cast<NDIS_TAPI_GET_CALL_ADDRESS_ID*>(buffer)->AddressID = 0;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetCallStatus(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG length) {
  LINE_CALL_STATUS& s = static_cast<NDIS_TAPI_GET_CALL_STATUS*>(buffer)->CallStatus;
  BeginRecord(buffer, length, s);
  static constexpr ULONG kByState[8] = {LINECALLSTATE_IDLE,      LINECALLSTATE_IDLE,     LINECALLSTATE_DISCONNECTED,
                                        LINECALLSTATE_DIALTONE,  LINECALLSTATE_PROCEEDING, LINECALLSTATE_OFFERING,
                                        LINECALLSTATE_ACCEPTED,  LINECALLSTATE_CONNECTED};
  s.CallState = kByState[l->State & 7];
  if (l->State == 2) s.CallStateMode = LINEDISCONNECTMODE_NORMAL;
  s.CallFeatures = s.CallState == LINECALLSTATE_IDLE ? 0 : kCallFeatures;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetAddressStatus(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG length) {
  auto* r = static_cast<NDIS_TAPI_GET_ADDRESS_STATUS*>(buffer);
  if (r->AddressID != 0) return NDIS_STATUS_TAPI_INVALADDRESSID;
  LINE_ADDRESS_STATUS& s = r->AddressStatus;
  BeginRecord(buffer, length, s);
  s.NumInUse = l->State <= 1 ? 0 : 1;
  s.NumActiveCalls = l->State == 7 ? 1 : 0;
  s.AddressFeatures = l->State == 1 ? 2 : 0;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetLineDevStatus(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG length) {
  LINE_DEV_STATUS& s = static_cast<NDIS_TAPI_GET_LINE_DEV_STATUS*>(buffer)->LineDevStatus;
  BeginRecord(buffer, length, s);
  s.NumOpens = 1;
  s.OpenMediaModes = LINEMEDIAMODE_DIGITALDATA;
  s.NumActiveCalls = l->State >= 2 ? 1 : 0;
  s.LineFeatures = 8;
  s.RoamMode = 2;
  s.DevStatusFlags = 5;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetDevConfig(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG length) {
  auto* r = static_cast<NDIS_TAPI_GET_DEV_CONFIG*>(buffer);
  bool ndis = false;
  if (!LineClass(buffer, length, r->DeviceClassOffset, r->DeviceClassSize, &ndis))
    return NDIS_STATUS_TAPI_INVALDEVICECLASS;
  if (UCHAR* answer = FourBytesAnswer(buffer, length, r->DeviceConfig)) {
    static const UCHAR kConfig[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    std::memcpy(answer, kConfig, 4);
  }
  return NDIS_STATUS_SUCCESS;
}

// OID_TAPI_ANSWER and OID_TAPI_ACCEPT.
NDIS_STATUS Answer(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID oid, PVOID buffer, ULONG) {
  if (static_cast<NDIS_TAPI_ANSWER*>(buffer)->UserUserInfoSize) return NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
  if (l->State != 5) return NDIS_STATUS_TAPI_INVALCALLSTATE;
  if (oid != OID_TAPI_ANSWER) return NDIS_STATUS_SUCCESS;
  // Accepted: a late activation must not withdraw the call.
  ClearTimer(&l->OfferTimer);
  Buffer* offered = rtm::UnderLock([&] { return std::exchange(l->Offered, nullptr); });
  Prim* p = rtm::NewPrim(MGR_IDENT_ACCEPT, l->Index);
  if (p && D().Interface.Send) {
    p->Data = offered;
    D().Interface.Send(p);
  } else {
    if (p) ReleasePrim(p);
    if (offered) ReleaseBufferChain(offered);
  }
  return NDIS_STATUS_SUCCESS;
}

// OID_TAPI_DROP and OID_TAPI_CLOSE_CALL.
NDIS_STATUS Drop(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID oid, PVOID buffer, ULONG) {
  if (oid == OID_TAPI_DROP && static_cast<NDIS_TAPI_DROP*>(buffer)->UserUserInfoSize)
    return NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
  if (l->State == 0) {
    if (oid == OID_TAPI_DROP && l->Relisten) {
      SendOpenUser(l->Index, a->AdapterNo);
      SetState(l, 1);
    }
    return NDIS_STATUS_SUCCESS;
  }
  if (l->State == 1) return NDIS_STATUS_SUCCESS;
  EndCall(l);
  Relisten(l);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS CloseLine(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID, ULONG) {
  Close(l);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ProviderShutdown(WanAdapterRecord* a, WanLinkRecord*, NDIS_OID, PVOID, ULONG) {
  if (a->FirstLink != 0xFFFF)
    for (ULONG i = 0; i < a->LinkCount; ++i)
      if (WanLinkRecord* l = LinkAt(a->FirstLink + i)) Close(l);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Dial(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID, ULONG) {
  return l->State == 3 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
}

NDIS_STATUS SecureCall(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID, ULONG) {
  l->CallFlags = 1;
  return NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
}

// The request names a line that exists: nothing more to do.
NDIS_STATUS Accepted(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID, ULONG) { return NDIS_STATUS_SUCCESS; }

NDIS_STATUS SetAppSpecific(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG) {
  l->AppSpecific = static_cast<NDIS_TAPI_SET_APP_SPECIFIC*>(buffer)->AppSpecific;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetDefaultMediaDetection(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG) {
  l->MediaModes = static_cast<NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION*>(buffer)->MediaModes;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetMediaMode(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG) {
  return static_cast<NDIS_TAPI_SET_MEDIA_MODE*>(buffer)->MediaMode & 0x3EFC ? NDIS_STATUS_TAPI_INVALMEDIAMODE
                                                                               : NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetCallParams(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG) {
  auto* r = static_cast<NDIS_TAPI_SET_CALL_PARAMS*>(buffer);
  if (r->BearerMode & 0x37) return NDIS_STATUS_TAPI_INVALBEARERMODE;
  if (r->MinRate > r->MaxRate || r->MinRate > a->LinkSpeed || r->MaxRate > a->LinkSpeed)
    return NDIS_STATUS_TAPI_INVALRATE;
  if (l->State <= 1) return NDIS_STATUS_TAPI_INVALCALLSTATE;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetStatusMessages(WanAdapterRecord*, WanLinkRecord* l, NDIS_OID, PVOID buffer, ULONG) {
  auto* r = static_cast<NDIS_TAPI_SET_STATUS_MESSAGES*>(buffer);
  if (r->LineStates & 0x000BF131) return NDIS_STATUS_TAPI_INVALLINESTATE;
  if (r->AddressStates & 0xC2) return NDIS_STATUS_TAPI_INVALADDRESSSTATE;
  l->LineStates = r->LineStates;
  l->AddressStates = r->AddressStates;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetDevConfig(WanAdapterRecord*, WanLinkRecord*, NDIS_OID, PVOID buffer, ULONG length) {
  auto* r = static_cast<NDIS_TAPI_SET_DEV_CONFIG*>(buffer);
  bool ndis = false;
  return LineClass(buffer, length, r->DeviceClassOffset, r->DeviceClassSize, &ndis)
             ? NDIS_STATUS_SUCCESS
             : NDIS_STATUS_TAPI_INVALDEVICECLASS;
}

// What a request names in its second word, found before its handler runs; a
// request naming none that exists is refused with the status of its kind.
enum class Names {
  Nothing,  // or the handler finds it itself
  Device,   // a line device id: NDIS_STATUS_TAPI_NODEVICE
  Line,     // an open line's handle: NDIS_STATUS_TAPI_INVALLINEHANDLE
  Call,     // a call's handle: NDIS_STATUS_TAPI_INVALCALLHANDLE
};

using Handler = NDIS_STATUS (*)(WanAdapterRecord* a, WanLinkRecord* l, NDIS_OID oid, PVOID buffer, ULONG length);

struct TapiRequest {
  NDIS_OID Oid;
  Names Target;
  Handler Run;
};

constexpr TapiRequest kQueries[] = {
    {OID_TAPI_PROVIDER_INITIALIZE, Names::Nothing, ProviderInitialize},
    {OID_TAPI_NEGOTIATE_EXT_VERSION, Names::Nothing, NegotiateExtVersion},
    {OID_TAPI_OPEN, Names::Device, Open},
    {OID_TAPI_CONFIG_DIALOG, Names::Device, Unavailable},
    {OID_TAPI_DEV_SPECIFIC, Names::Nothing, Unavailable},
    {OID_TAPI_GET_EXTENSION_ID, Names::Device, GetExtensionId},
    {OID_TAPI_GET_ADDRESS_ID, Names::Line, GetAddressId},
    {OID_TAPI_GET_CALL_ADDRESS_ID, Names::Call, GetCallAddressId},
    {OID_TAPI_GET_CALL_STATUS, Names::Call, GetCallStatus},
    {OID_TAPI_GET_ADDRESS_STATUS, Names::Line, GetAddressStatus},
    {OID_TAPI_GET_LINE_DEV_STATUS, Names::Line, GetLineDevStatus},
    {OID_TAPI_GET_DEV_CONFIG, Names::Device, GetDevConfig},
    {OID_TAPI_GET_DEV_CAPS, Names::Device, GetDevCaps},
    {OID_TAPI_GET_ADDRESS_CAPS, Names::Device, GetAddressCaps},
    {OID_TAPI_GET_CALL_INFO, Names::Call, GetCallInfo},
    {OID_TAPI_GET_ID, Names::Nothing, GetId},
    {OID_TAPI_MAKE_CALL, Names::Line, MakeCall},
};

constexpr TapiRequest kSets[] = {
    {OID_TAPI_ANSWER, Names::Call, Answer},
    {OID_TAPI_ACCEPT, Names::Call, Answer},
    {OID_TAPI_DROP, Names::Call, Drop},
    {OID_TAPI_CLOSE_CALL, Names::Call, Drop},
    {OID_TAPI_CLOSE, Names::Line, CloseLine},
    {OID_TAPI_PROVIDER_SHUTDOWN, Names::Nothing, ProviderShutdown},
    {OID_TAPI_DIAL, Names::Call, Dial},
    {OID_TAPI_SECURE_CALL, Names::Call, SecureCall},
    {OID_TAPI_SELECT_EXT_VERSION, Names::Nothing, Unavailable},
    {OID_TAPI_SEND_USER_USER_INFO, Names::Nothing, Unavailable},
    {OID_TAPI_CONDITIONAL_MEDIA_DETECTION, Names::Line, Accepted},
    {OID_TAPI_SET_APP_SPECIFIC, Names::Call, SetAppSpecific},
    {OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, Names::Line, SetDefaultMediaDetection},
    {OID_TAPI_SET_MEDIA_MODE, Names::Call, SetMediaMode},
    {OID_TAPI_SET_CALL_PARAMS, Names::Call, SetCallParams},
    {OID_TAPI_SET_STATUS_MESSAGES, Names::Line, SetStatusMessages},
    {OID_TAPI_SET_DEV_CONFIG, Names::Device, SetDevConfig},
};

template <size_t N>
NDIS_STATUS Dispatch(const TapiRequest (&table)[N], WanAdapterRecord* a, NDIS_OID oid, PVOID buffer, ULONG length) {
  for (const TapiRequest& r : table) {
    if (r.Oid != oid) continue;
    const ULONG named = r.Target == Names::Nothing ? 0 : static_cast<const ULONG*>(buffer)[1];
    WanLinkRecord* l = nullptr;
    switch (r.Target) {
      case Names::Nothing: break;
      case Names::Device:
        if (!(l = Device(a, named))) return NDIS_STATUS_TAPI_NODEVICE;
        break;
      case Names::Line:
        if (!(l = LinkOf(named, a))) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
        break;
      case Names::Call:
        if (!(l = LinkOf(named, a))) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
        break;
    }
    return r.Run(a, l, oid, buffer, length);
  }
  return NDIS_STATUS_INVALID_OID;
}

}  // namespace

NDIS_STATUS TapiQuery(WanAdapterRecord* a, NDIS_OID oid, PVOID buffer, ULONG length) {
  return Dispatch(kQueries, a, oid, buffer, length);
}

NDIS_STATUS TapiSet(WanAdapterRecord* a, NDIS_OID oid, PVOID buffer, ULONG length) {
  return Dispatch(kSets, a, oid, buffer, length);
}

bool TakeDeferredId(ULONG** where, WanLinkRecord** link) {
  if (!g_deferred.Where) return false;
  *where = g_deferred.Where;
  *link = g_deferred.Link;
  g_deferred = DeferredId{};
  return true;
}

}  // namespace orb::wan
