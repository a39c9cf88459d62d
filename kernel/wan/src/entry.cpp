// Driver entry, adapter-instance initialisation from the device values, the
// link records and halt.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "bytes/bytes.h"
#include "internal.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "runtime/locks.h"

namespace orb::wan {

namespace {

// Set by the task when an ISDN instance's links were created from the port
// parameters (or could not be).
KEVENT g_linksReady[kMaxInstances];
KEVENT g_barrier;
KEVENT g_linksClosed[kMaxInstances];
// An instance's user session whose close the board has not confirmed: the
// manager still holds the session, so a new instance in the slot could not
// open it (and would never get its port parameters). Under the global lock.
bool g_closeUnconfirmed[kMaxInstances];
KEVENT g_sessionClosed[kMaxInstances];
// Sends the slot's close again when the board leaves it unanswered for
// kCloseAnswerMs: the board may have lost it.
Timer g_closeTimers[kMaxInstances];

// Waits until the task has handled everything queued before now.
void SyncWithTask() {
  Prim* p = rtm::NewPrim(kCodeBarrier, 0);
  if (!p) return;
  KeInitializeEvent(&g_barrier, NotificationEvent, FALSE);
  SendPrim(&D().Queue, p);
  KeWaitForSingleObject(&g_barrier, Executive, KernelMode, FALSE, nullptr);
}

constexpr ULONG kCardTypes[] = {0x0201, 0x0204, 0x9002, 0x9003, 0x9006, 0x9007, 0x9010,
                                0x9011, 0x9012, 0x9013, 0x9023, 0x9027, 0x9031, 0x9033};
// How long an ISDN instance waits for its board to report the lines.
constexpr LONGLONG kPortParametersWait = -50000000LL;  // 5 s
// How long closing an instance's session waits for the board's confirmation.
constexpr LONGLONG kSessionCloseWait = -50000000LL;  // 5 s

// Closes the instance's user session. Until the board confirms it, the slot
// is not given to a new instance.
void SendInstanceClose(const WanAdapterRecord* a) {
  const ULONG slot = a->Slot;
  KeInitializeEvent(&g_sessionClosed[slot], NotificationEvent, FALSE);
  rtm::UnderLock([&] { g_closeUnconfirmed[slot] = true; });
  SetTimer(&g_closeTimers[slot], kCloseAnswerMs);
  if (!SendToBoard(MGR_CLOSE_USER, a->SessionRef)) {
    rtm::UnderLock([&] { g_closeUnconfirmed[slot] = false; });
    ClearTimer(&g_closeTimers[slot]);
  }
}

// Waits, bounded, for the board's confirmation of the close. Still
// unconfirmed after it, the slot stays barred until the confirmation comes
// (the close is sent again each time it has gone unanswered for
// kCloseAnswerMs, and the adapter's drop confirms it too) or the module
// leaves the manager.
void AwaitInstanceClose(ULONG slot) {
  if (!rtm::UnderLock([&] { return g_closeUnconfirmed[slot]; })) return;
  LARGE_INTEGER wait;
  wait.QuadPart = kSessionCloseWait;
  KeWaitForSingleObject(&g_sessionClosed[slot], Executive, KernelMode, FALSE, &wait);
}

ULONG FilterStackCount(ULONG cardType, ULONG digitalModem) {
  switch (cardType) {
    case 0x0201: case 0x0204: case 0x9010: case 0x9011: case 0x9031: return 1;
    case 0x9002: case 0x9003: case 0x9006: case 0x9007: return 4;
    case 0x9012: case 0x9013: return 2;
    case 0x9023: case 0x9027: return digitalModem ? 1 : 4;
    case 0x9033: return digitalModem ? 1 : 2;
  }
  return 0;
}

bool ReadInt(NDIS_HANDLE config, const char16_t* name, NDIS_PARAMETER_TYPE type, ULONG* out) {
  NDIS_STRING key;
  RtlInitUnicodeString(&key, name);
  NDIS_STATUS st;
  PNDIS_CONFIGURATION_PARAMETER p = nullptr;
  NdisReadConfiguration(&st, &p, config, &key, type);
  if (st != NDIS_STATUS_SUCCESS || !p) return false;
  *out = p->ParameterData.IntegerData;
  return true;
}

PNDIS_CONFIGURATION_PARAMETER ReadText(NDIS_HANDLE config, const char16_t* name, NDIS_PARAMETER_TYPE type) {
  NDIS_STRING key;
  RtlInitUnicodeString(&key, name);
  NDIS_STATUS st;
  PNDIS_CONFIGURATION_PARAMETER p = nullptr;
  NdisReadConfiguration(&st, &p, config, &key, type);
  return st == NDIS_STATUS_SUCCESS ? p : nullptr;
}

void FreeFilters(WanAdapterRecord* a) {
  for (ULONG i = 0; i < a->FilterCount; ++i) {
    FreeSysBuf(a->FilterSysBufs[i]);
    DisclaimSysBuf(1, sizeof(FilterBuffer));
  }
  a->FilterCount = 0;
}

// Distributes the numbers of a multi-string into filter buffers.
bool StoreFilters(WanAdapterRecord* a, const NDIS_STRING& list) {
  ULONG units = list.Length / 2;
  if (units > 21600) units = 21600;
  std::string number;
  auto add = [&](const std::string& n) {
    if (n.empty()) return true;
    if (a->FilterCount == 0 || a->Filters[a->FilterCount - 1]->Count == kFilterEntries) {
      if (a->FilterCount == kMaxFilterBuffers) return false;
      if (ClaimSysBuf(1, sizeof(FilterBuffer)) != 1) return false;
      PVOID data = nullptr;
      PVOID h = GetSysBuf(&data, sizeof(FilterBuffer));
      if (!h) {
        DisclaimSysBuf(1, sizeof(FilterBuffer));
        return false;
      }
      a->FilterSysBufs[a->FilterCount] = h;
      a->Filters[a->FilterCount] = static_cast<FilterBuffer*>(data);
      std::memset(data, 0, sizeof(FilterBuffer));
      ++a->FilterCount;
    }
    FilterBuffer* f = a->Filters[a->FilterCount - 1];
    std::snprintf(f->Numbers[f->Count], kFilterNumber, "%s", n.c_str());
    ++f->Count;
    return true;
  };
  for (ULONG i = 0; i < units; ++i) {
    char16_t c = list.Buffer[i];
    if (c == 0) {
      if (!add(number)) return false;
      number.clear();
    } else {
      number.push_back(static_cast<char>(c));
    }
  }
  return add(number);
}

void DriverCleanup() {
  Driver& d = D();
  if (d.InstanceCount != 0) return;
  if (d.Wrapper) NdisTerminateWrapper(d.Wrapper, nullptr);
  d.Wrapper = nullptr;
  if (d.Registered) {
    // Refused only when the manager no longer knows the module: nothing of
    // it is left there to undo.
    static_cast<void>(MGRDeregisterModule(d.ModuleId));
    d.Registered = false;
    d.Interface.Send = nullptr;
  }
  // The manager forgot every session of the module with it.
  rtm::UnderLock([] {
    for (bool& c : g_closeUnconfirmed) c = false;
  });
  if (d.Attached) {
    WNTSysEnd(d.Object);
  } else {
    rtm::StopTasks(d.Object);
  }
  d.Task = nullptr;
  // Out of the timer list, or off the stopped task's queue.
  for (Timer& t : g_closeTimers) ClearTimer(&t);
}

void GiveBackLinkClaims(WanAdapterRecord* a) {
  if (!a->LinksAllocated) return;
  // Exactly what creating the links claimed.
  DisclaimSysBuf(a->ClaimedLinks, sizeof(WanLinkRecord));
  DisclaimSysBuf(a->ClaimedFrames, kRecordBufferSize);
  a->LinksAllocated = 0;
}

BOOLEAN CheckForHang(NDIS_HANDLE) { return FALSE; }
NDIS_STATUS Reconfigure(PNDIS_STATUS, NDIS_HANDLE, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS Reset(BOOLEAN* addressingReset, NDIS_HANDLE) {
  *addressingReset = FALSE;
  return NDIS_STATUS_SUCCESS;
}
NDIS_STATUS TransferData() { return 0x00010003; }

void Halt(NDIS_HANDLE context) {
  auto* a = static_cast<WanAdapterRecord*>(context);
  Driver& d = D();
  SendInstanceClose(a);
  CloseLinksOnTask(a, true);
  // A new instance in this slot uses the same session: it can open it only
  // once the board has closed it.
  AwaitInstanceClose(a->Slot);
  // The links leave the tables first; once the task got past everything
  // queued before, and the work it left for the miniport's context has run,
  // nothing refers to them any more.
  WanLinkRecord* links[kLinksPerInstance] = {};
  {
    rtm::GlobalLock held;
    StoreShared(d.Instances[a->Slot], static_cast<WanAdapterRecord*>(nullptr));
    for (ULONG i = 0; a->FirstLink != 0xFFFF && i < a->LinkCount; ++i) {
      links[i] = d.Links[a->FirstLink + i];
      StoreShared(d.Links[a->FirstLink + i], static_cast<WanLinkRecord*>(nullptr));
    }
  }
  for (WanLinkRecord* l : links) {
    if (!l) continue;
    ClearTimer(&l->OfferTimer);
    ClearTimer(&l->IdleTimer);
    ClearTimer(&l->ReopenUserTimer);
    ClearTimer(&l->ReopenStackTimer);
    ClearTimer(&l->CloseTimer);
  }
  SyncWithTask();
  NDIS_HANDLE sw = nullptr;
  if (NdisIMSwitchToMiniport(a->MiniportHandle, &sw)) NdisIMRevertBack(a->MiniportHandle, sw);
  for (WanLinkRecord* l : links) {
    if (!l) continue;
    FlushLink(l);
    if (l->Offered) ReleaseBufferChain(l->Offered);
    FreeSysBuf(l->SysBuffer);
  }
  GiveBackLinkClaims(a);
  DisclaimSysBuf(kInstanceBuffers, kRecordBufferSize);
  FreeFilters(a);
  FreeSysBuf(a->SysBuffer);
  DisclaimSysBuf(1, sizeof(WanAdapterRecord));
  --d.InstanceCount;
  DriverCleanup();
}

NDIS_STATUS Initialize(PNDIS_STATUS, UINT* selected, PNDIS_MEDIUM media, UINT mediaCount, NDIS_HANDLE handle,
                       NDIS_HANDLE wcc) {
  Driver& d = D();
  if (!d.Registered) {
    if (MGRRegisterModule(d.ModuleId, &d.Record) != 0) return NDIS_STATUS_FAILURE;
    d.Registered = true;
  }
  ULONG slot = kMaxInstances;
  {
    rtm::GlobalLock held;
    for (ULONG i = 0; i < kMaxInstances; ++i)
      if (!d.Instances[i] && !g_closeUnconfirmed[i]) {
        slot = i;
        break;
      }
  }
  if (slot == kMaxInstances) {
    return NDIS_STATUS_FAILURE;
  }
  UINT medium = mediaCount;
  for (UINT i = 0; i < mediaCount; ++i)
    if (media[i] == NdisMediumWan) {
      medium = i;
      break;
    }
  if (medium == mediaCount) {
    return NDIS_STATUS_UNSUPPORTED_MEDIA;
  }
  *selected = medium;

  NDIS_STATUS st;
  NDIS_HANDLE config = nullptr;
  NdisOpenConfiguration(&st, &config, wcc);
  if (st != NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_FAILURE;
  }
  ULONG adapterNumber = 0, idle = 0, cardId = 0;
  if (!ReadInt(config, u"AdapterNumber", NdisParameterHexInteger, &adapterNumber) ||
      !ReadInt(config, u"VAVCardId", NdisParameterHexInteger, &cardId) || cardId >= 8) {
    NdisCloseConfiguration(config);
    return NDIS_STATUS_FAILURE;
  }
  ReadInt(config, u"IdleTimeout", NdisParameterInteger, &idle);

  if (ClaimSysBuf(1, sizeof(WanAdapterRecord)) != 1) {
    NdisCloseConfiguration(config);
    return NDIS_STATUS_RESOURCES;
  }
  PVOID data = nullptr;
  PVOID own = GetSysBuf(&data, sizeof(WanAdapterRecord));
  if (!own) {
    DisclaimSysBuf(1, sizeof(WanAdapterRecord));
    NdisCloseConfiguration(config);
    return NDIS_STATUS_RESOURCES;
  }
  auto* a = static_cast<WanAdapterRecord*>(data);
  std::memset(a, 0, sizeof *a);
  a->SysBuffer = own;
  a->AdapterNo = static_cast<USHORT>(cardId);
  a->Slot = slot;
  a->SessionRef = static_cast<USHORT>(kMaxLinks + slot);
  a->FirstLink = 0xFFFF;
  {
    rtm::GlobalLock held;
    StoreShared(d.Instances[slot], a);
  }
  ClaimSysBuf(kInstanceBuffers, kRecordBufferSize);
  KeInitializeEvent(&g_linksReady[slot], NotificationEvent, FALSE);

  bool userOpened = false;
  auto fail = [&](NDIS_STATUS status) {
    NdisCloseConfiguration(config);
    // The instance's session would stay open and refuse the slot's next instance.
    if (userOpened) {
      SendInstanceClose(a);
      AwaitInstanceClose(slot);
    }
    {
      rtm::GlobalLock held;
      StoreShared(d.Instances[slot], static_cast<WanAdapterRecord*>(nullptr));
    }
    if (a->FirstLink != 0xFFFF) {
      for (ULONG i = 0; i < a->LinkCount; ++i) {
        WanLinkRecord* l = LoadShared(d.Links[a->FirstLink + i]);
        if (!l) continue;
        {
          rtm::GlobalLock held;
          StoreShared(d.Links[l->Index], static_cast<WanLinkRecord*>(nullptr));
        }
        FreeSysBuf(l->SysBuffer);
      }
    }
    GiveBackLinkClaims(a);
    DisclaimSysBuf(kInstanceBuffers, kRecordBufferSize);
    FreeFilters(a);
    FreeSysBuf(own);
    DisclaimSysBuf(1, sizeof(WanAdapterRecord));
    return status;
  };

  ULONG cardType = 0, digitalModem = 0;
  if (!ReadInt(config, u"CardType", NdisParameterHexInteger, &cardType) || !IsKnownCardType(cardType) ||
      !ReadInt(config, u"DigitalModem", NdisParameterInteger, &digitalModem))
    return fail(NDIS_STATUS_FAILURE);
  // More links than an instance's range would run into the next instance's links.
  if (digitalModem > kLinksPerInstance) return fail(NDIS_STATUS_FAILURE);
  a->CardType = cardType;
  a->DigitalModem = digitalModem;
  a->FilterStackCount = FilterStackCount(cardType, digitalModem);
  a->FlowMode = 1;
  a->Window = 8;
  a->AckThreshold = 4;
  SendOpenUser(a->SessionRef, a->AdapterNo);
  userOpened = true;
  for (ULONG i = 0; i < a->FilterStackCount; ++i) {
    char16_t name[] = u"FilterStack0";
    name[11] = static_cast<char16_t>(u'0' + i);
    PNDIS_CONFIGURATION_PARAMETER p = ReadText(config, name, NdisParameterString);
    if (!p) return fail(NDIS_STATUS_FAILURE);
    ULONG n = p->ParameterData.StringData.Length / 2;
    if (n > 15) n = 15;
    for (ULONG c = 0; c < n; ++c) a->FilterStacks[i][c] = static_cast<CHAR>(p->ParameterData.StringData.Buffer[c]);
    a->FilterStacks[i][n] = 0;
    SendName(MGR_QUERY_NAME, a->SessionRef, a->FilterStacks[i]);
  }
  if (digitalModem == 0) {
    if (PNDIS_CONFIGURATION_PARAMETER p = ReadText(config, u"CallingFilterList", NdisParameterMultiString))
      if (!StoreFilters(a, p->ParameterData.StringData)) return fail(NDIS_STATUS_FAILURE);
  }
  NdisCloseConfiguration(config);
  config = nullptr;

  const bool modem = digitalModem != 0;
  a->LinkSpeed = modem ? 56000 : 64000;
  const UCHAR address[6] = {0x00, 0x12, 0x34, 0x56, static_cast<UCHAR>(slot), 0x00};
  std::memcpy(a->WanAddress, address, 6);
  a->MediumSubtype = modem ? 3 : 2;
  a->Quality = 1;
  a->WanInfo = NDIS_WAN_INFO{1500, 2, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, modem ? 0x80000F00u : 0x80000700u, 0};
  a->IdleTimeoutMs = idle * 1000;
  a->TapiBase = 0;
  a->AdapterNumber = adapterNumber;
  a->MiniportHandle = handle;
  NdisMSetAttributesEx(handle, a, 0, 0x57, NdisInterfaceInternal);

  if (modem) {
    if (CreateLinks(a, digitalModem) != digitalModem) return fail(NDIS_STATUS_FAILURE);
  } else {
    // The links come with the board's port parameters; the instance is ready
    // only once they exist.
    SendToBoard(SVR_OPEN_USER, a->SessionRef);
    UCHAR item[4] = {0x14, 2, 0x00, 0x46};
    UCHAR param[8] = {0x10, 0, 0, 0, 0, 0, 0, 0};
    SendToBoard(SVR_PARAMETERS, a->SessionRef, item, sizeof item, param);
    SendToBoard(SVR_CLOSE_USER, a->SessionRef);
    LARGE_INTEGER wait;
    wait.QuadPart = kPortParametersWait;
    KeWaitForSingleObject(&g_linksReady[slot], Executive, KernelMode, FALSE, &wait);
    if (rtm::UnderLock([&] { return a->LinkCount; }) == 0) return fail(NDIS_STATUS_FAILURE);
  }
  ++d.InstanceCount;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

Driver& D() {
  static Driver d{};
  return d;
}

bool IsKnownCardType(ULONG cardType) {
  for (ULONG t : kCardTypes)
    if (t == cardType) return true;
  return false;
}

void LinksReady(ULONG slot) { KeSetEvent(&g_linksReady[slot], 0, FALSE); }

void BarrierReached() { KeSetEvent(&g_barrier, 0, FALSE); }

void CloseLinksOnTask(WanAdapterRecord* a, bool halting) {
  Prim* p = rtm::NewPrim(kCodeCloseLinks, static_cast<USHORT>(a->Slot));
  if (!p) {
    // No primitive to hand it over with: closed here, as well as it goes.
    CloseLinks(a, halting);
    return;
  }
  p->Param[0] = halting ? 1 : 0;
  KeInitializeEvent(&g_linksClosed[a->Slot], NotificationEvent, FALSE);
  SendPrim(&D().Queue, p);
  KeWaitForSingleObject(&g_linksClosed[a->Slot], Executive, KernelMode, FALSE, nullptr);
}

void LinksClosed(ULONG slot) { KeSetEvent(&g_linksClosed[slot], 0, FALSE); }

void InstanceSessionClosed(ULONG slot) {
  if (slot >= kMaxInstances) return;
  rtm::UnderLock([&] { g_closeUnconfirmed[slot] = false; });
  ClearTimer(&g_closeTimers[slot]);
  KeSetEvent(&g_sessionClosed[slot], 0, FALSE);
}

// As a line's close (OnCloseTimeout): sent again until an answer comes, to
// this close or an earlier one.
void InstanceCloseTimedOut(ULONG slot) {
  if (slot >= kMaxInstances || !rtm::UnderLock([&] { return g_closeUnconfirmed[slot]; })) return;
  SetTimer(&g_closeTimers[slot], kCloseAnswerMs);
  SendToBoard(MGR_CLOSE_USER, static_cast<USHORT>(kMaxLinks + slot));
}

WanLinkRecord* LinkAt(ULONG index) { return index < kMaxLinks ? LoadShared(D().Links[index]) : nullptr; }

WanLinkRecord* LinkOf(ULONG handle, const WanAdapterRecord* instance) {
  if (handle == 0 || handle > kMaxLinks) return nullptr;
  WanLinkRecord* l = LoadShared(D().Links[handle - 1]);
  return l && l->Instance == instance ? l : nullptr;
}

WanAdapterRecord* InstanceOfSession(USHORT session) {
  for (WanAdapterRecord*& entry : D().Instances)
    if (WanAdapterRecord* a = LoadShared(entry); a && a->SessionRef == session) return a;
  return nullptr;
}

namespace {

// Sends the primitive on the manager's interface; false (the primitive
// freed) without one, or when none could be made.
bool SendPrimToBoard(Prim* p) {
  Driver& d = D();
  if (!p) return false;
  if (!d.Interface.Send) {
    rtm::ReleasePrimAndData(p);
    return false;
  }
  d.Interface.Send(p);
  return true;
}

}  // namespace

bool SendToBoard(USHORT code, USHORT session, const void* data, ULONG length, const UCHAR* param) {
  if (!D().Interface.Send) return false;
  Prim* p = rtm::NewPrimWithData(code, session, data, length);
  if (p && param) std::memcpy(p->Param, param, 8);
  return SendPrimToBoard(p);
}

bool SendName(USHORT code, USHORT session, const char* name) {
  return SendToBoard(code, session, name, static_cast<ULONG>(std::strlen(name) + 1));
}

void SendOpenUser(USHORT session, USHORT adapterNo) {
  if (D().Interface.Send) SendPrimToBoard(rtm::NewOpenUser(session, adapterNo));
}

ULONG CreateLinks(WanAdapterRecord* a, ULONG n) {
  Driver& d = D();
  if (a->FirstLink == 0xFFFF) a->FirstLink = static_cast<USHORT>(a->Slot * kLinksPerInstance);
  // An instance keeps to its own range of 60 links.
  const ULONG end = a->FirstLink + kLinksPerInstance < kMaxLinks ? a->FirstLink + kLinksPerInstance : kMaxLinks;
  ClaimSysBuf(n, sizeof(WanLinkRecord));
  ClaimSysBuf(n * a->Window + kLinkExtraBuffers, kRecordBufferSize);
  ULONG made = 0;
  WanLinkRecord* taken[kLinksPerInstance] = {};
  for (ULONG index = a->FirstLink + a->LinkCount; made < n && index < end; ++index, ++made) {
    PVOID data = nullptr;
    PVOID own = GetSysBuf(&data, sizeof(WanLinkRecord));
    if (!own) break;
    auto* l = static_cast<WanLinkRecord*>(data);
    std::memset(l, 0, sizeof *l);
    l->SysBuffer = own;
    l->Index = static_cast<USHORT>(index);
    l->Instance = a;
    l->Listen = 1;
    l->LinkInfo = NDIS_WAN_GET_LINK_INFO{HandleOf(l), 1500, 1500, 0, 0, 0x80000700, 0x80000700, 0, 0, 0, 0};
    l->BearerMode = 32;
    l->Rate = 2048;
    l->Origin = 2;
    l->ConnectionSpeed = a->LinkSpeed;
    Timer* timers[] = {&l->OfferTimer, &l->IdleTimer, &l->ReopenUserTimer, &l->ReopenStackTimer, &l->CloseTimer};
    const USHORT codes[] = {kCodeOfferTimeout, kCodeIdle, kCodeReopenUser, kCodeReopenStack, kCodeCloseTimeout};
    for (size_t t = 0; t < std::size(timers); ++t) {
      InitTimer(timers[t], &d.Queue);
      timers[t]->Code = codes[t];
      timers[t]->Session = l->Index;
    }
    taken[made] = l;
  }
  if (made == n) {
    rtm::GlobalLock held;
    for (ULONG i = 0; i < made; ++i) StoreShared(d.Links[taken[i]->Index], taken[i]);
    a->LinkCount = static_cast<USHORT>(a->LinkCount + n);
    a->WanInfo.Endpoints += n;
    a->LinksAllocated = 1;
    a->ClaimedLinks += n;
    a->ClaimedFrames += n * a->Window + kLinkExtraBuffers;
    return n;
  }
  for (ULONG i = 0; i < made; ++i) FreeSysBuf(taken[i]->SysBuffer);
  DisclaimSysBuf(n, sizeof(WanLinkRecord));
  DisclaimSysBuf(n * a->Window + kLinkExtraBuffers, kRecordBufferSize);
  return 0;
}

NTSTATUS Start(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  Driver& d = D();
  d.Object = driver;
  d.Interface.Receive = ReceiveFromBoard;
  d.Interface.Send = nullptr;
  std::string path = kernel::Narrow(registryPath);
  if (path.size() > 256) path.resize(256);
  size_t at = path.find("CVN");
  std::string service = at == std::string::npos ? std::string() : path.substr(at);
  d.ModuleId = service.rfind("CVNBEARER", 0) == 0 ? REF_OWAN : REF_OWAN2;
  std::memset(d.Record.Name, ' ', 7);
  std::memcpy(d.Record.Name, d.ModuleId == REF_OWAN ? "OWAN" : "OWAN2", d.ModuleId == REF_OWAN ? 4 : 5);
  d.Record.Name[7] = 0;
  d.Record.Interface = &d.Interface;
  d.Registered = false;
  d.InstanceCount = 0;
  d.PowerState = 1;
  for (auto& i : d.Instances) i = nullptr;
  for (auto& l : d.Links) l = nullptr;
  for (auto& p : d.Pending) p = PendingRequest{};
  for (ULONG i = 0; i < kMaxInstances; ++i) {
    g_closeUnconfirmed[i] = false;
    KeInitializeEvent(&g_sessionClosed[i], NotificationEvent, FALSE);
  }

  rtm::SetCurrentOwner(driver);
  static const TaskRecord task{"OWANMAI", 5, TaskEntry, 0};
  d.Task = InitTask(&task);
  if (!d.Task) return STATUS_UNSUCCESSFUL;
  InitPrimQueue(&d.Queue, d.Task);
  for (ULONG i = 0; i < kMaxInstances; ++i) {
    InitTimer(&g_closeTimers[i], &d.Queue);
    g_closeTimers[i].Code = kCodeInstanceCloseTimeout;
    g_closeTimers[i].Session = static_cast<USHORT>(i);
  }
  if (!NT_SUCCESS(Run(d.Task))) return STATUS_UNSUCCESSFUL;

  NdisMInitializeWrapper(&d.Wrapper, driver, registryPath, nullptr);
  NDIS_WAN_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.MinorNdisVersion = 0;
  c.Flags = NDIS_WAN_MINIPORT_FLAG;
  c.CheckForHangHandler = CheckForHang;
  c.HaltHandler = Halt;
  c.InitializeHandler = Initialize;
  c.QueryInformationHandler = QueryInformation;
  c.ReconfigureHandler = Reconfigure;
  c.ResetHandler = Reset;
  c.WanSendHandler = WanSend;
  c.SetInformationHandler = SetInformation;
  c.WanTransferDataHandler = TransferData;
  if (NdisMRegisterMiniport(d.Wrapper, &c, sizeof c) != NDIS_STATUS_SUCCESS) {
    NdisTerminateWrapper(d.Wrapper, nullptr);
    d.Wrapper = nullptr;
    rtm::StopTasks(driver);
    return STATUS_UNSUCCESSFUL;
  }
  // Unloaded without an instance (none came, or the last one failed to
  // initialise): ended as the last halt ends it.
  NdisMRegisterUnloadHandler(d.Wrapper, [](PDRIVER_OBJECT) { DriverCleanup(); });
  return STATUS_SUCCESS;
}

void StopIfIdle() { DriverCleanup(); }

// ---- inspection ---------------------------------------------------------------------
UCHAR ModuleId() { return D().ModuleId; }
ULONG InstanceCount() { return D().InstanceCount; }
ULONG PowerState() { return LoadShared(D().PowerState); }

LONG LinkState(ULONG index) {
  return rtm::UnderLock([&]() -> LONG {
    WanLinkRecord* l = LinkAt(index);
    return l ? StateOf(l) : -1;
  });
}

void InstanceLinks(ULONG slot, USHORT* first, USHORT* count) {
  rtm::GlobalLock held;
  WanAdapterRecord* a = slot < kMaxInstances ? D().Instances[slot] : nullptr;
  *first = a ? a->FirstLink : 0xFFFF;
  *count = a ? a->LinkCount : 0;
}

void FlowSettings(ULONG slot, UCHAR* mode, UCHAR* window, UCHAR* threshold) {
  rtm::GlobalLock held;
  WanAdapterRecord* a = LoadShared(D().Instances[slot]);
  *mode = a ? a->FlowMode : 0;
  *window = a ? a->Window : 0;
  *threshold = a ? a->AckThreshold : 0;
}

ULONG FilterNumbers(ULONG slot, ULONG* buffers) {
  WanAdapterRecord* a = LoadShared(D().Instances[slot]);
  ULONG n = 0;
  *buffers = a ? a->FilterCount : 0;
  if (a)
    for (ULONG i = 0; i < a->FilterCount; ++i) n += a->Filters[i]->Count;
  return n;
}

void LinkCounts(ULONG index, USHORT* unconfirmed, USHORT* toAck) {
  rtm::GlobalLock held;
  WanLinkRecord* l = LinkAt(index);
  *unconfirmed = l ? l->Unconfirmed : 0;
  *toAck = l ? l->ToAcknowledge : 0;
}

bool CloseUnconfirmed(ULONG slot) {
  return slot < kMaxInstances && rtm::UnderLock([&] { return g_closeUnconfirmed[slot]; });
}

bool HasOffer(ULONG index) {
  return rtm::UnderLock([&] {
    WanLinkRecord* l = LinkAt(index);
    return l && l->Offered != nullptr;
  });
}

}  // namespace orb::wan

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath) {
  if ((WNTSysInit(Driver) & 0xFFFF) != 0) return STATUS_UNSUCCESSFUL;
  NTSTATUS st = orb::wan::Start(Driver, RegistryPath);
  if (!NT_SUCCESS(st)) {
    WNTSysEnd(Driver);
    return st;
  }
  orb::wan::D().Attached = true;
  return STATUS_SUCCESS;
}
