// Information requests: the general, WAN and power objects answered at once
// from the instance record, the link and TAPI objects handed to the line task
// and completed there; the module's receive routine; work in the miniport's
// context.
#include <cstring>
#include <iterator>

#include "bytes/bytes.h"
#include "internal.h"
#include "runtime/locks.h"

namespace orb::wan {

namespace {

// Requests handed to the task, with the smallest buffer each needs.
struct TaskOid {
  NDIS_OID Oid;
  ULONG MinSize;
};

constexpr TaskOid kTaskQueries[] = {
    {OID_WAN_GET_LINK_INFO, 44},
    {OID_TAPI_CONFIG_DIALOG, 24},
    {OID_TAPI_DEV_SPECIFIC, 20},
    {OID_TAPI_GET_ADDRESS_CAPS, 192},
    {OID_TAPI_GET_ADDRESS_ID, 24},
    {OID_TAPI_GET_ADDRESS_STATUS, 76},
    // The record carries the address id after the call handle: 12 bytes.
    {OID_TAPI_GET_CALL_ADDRESS_ID, 12},
    {OID_TAPI_GET_CALL_INFO, 304},
    {OID_TAPI_GET_CALL_STATUS, 44},
    {OID_TAPI_GET_DEV_CAPS, 248},
    {OID_TAPI_GET_DEV_CONFIG, 40},
    {OID_TAPI_GET_EXTENSION_ID, 24},
    {OID_TAPI_GET_ID, 52},
    {OID_TAPI_GET_LINE_DEV_STATUS, 84},
    {OID_TAPI_MAKE_CALL, 140},
    {OID_TAPI_NEGOTIATE_EXT_VERSION, 20},
    {OID_TAPI_OPEN, 16},
    {OID_TAPI_PROVIDER_INITIALIZE, 16},
};

constexpr TaskOid kTaskSets[] = {
    {OID_WAN_SET_LINK_INFO, 44},
    {OID_TAPI_ACCEPT, 12},
    {OID_TAPI_ANSWER, 12},
    {OID_TAPI_CLOSE, 8},
    {OID_TAPI_CLOSE_CALL, 8},
    {OID_TAPI_CONDITIONAL_MEDIA_DETECTION, 124},
    {OID_TAPI_DIAL, 12},
    {OID_TAPI_DROP, 12},
    {OID_TAPI_PROVIDER_SHUTDOWN, 4},
    {OID_TAPI_SECURE_CALL, 8},
    {OID_TAPI_SELECT_EXT_VERSION, 12},
    {OID_TAPI_SEND_USER_USER_INFO, 12},
    {OID_TAPI_SET_APP_SPECIFIC, 12},
    {OID_TAPI_SET_CALL_PARAMS, 40},
    {OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, 12},
    {OID_TAPI_SET_DEV_CONFIG, 24},
    {OID_TAPI_SET_MEDIA_MODE, 12},
    {OID_TAPI_SET_STATUS_MESSAGES, 16},
};

// Every object the driver answers, by query or by set: the general and
// statistics objects, the WAN objects, the TAPI objects and power.
constexpr ULONG kSupported[] = {
    0x00010101, 0x00010102, 0x00010103, 0x00010104, 0x00010105, 0x00010106, 0x00010107, 0x00010108,
    0x00010109, 0x0001010A, 0x0001010B, 0x0001010C, 0x0001010D, 0x0001010F, 0x00010110, 0x00010111,
    0x00010113, 0x00020101, 0x00020102, 0x00020103, 0x00020104, 0x00020105, 0x0002020E, 0x04010101,
    0x04010102, 0x04010103, 0x04010104, 0x04010105, 0x04010106, 0x04010107, 0x04010109, 0x04010108,
    0x0401010A, 0x07030101, 0x07030102, 0x07030103, 0x07030104, 0x07030105, 0x07030106, 0x07030107,
    0x07030108, 0x07030109, 0x0703010A, 0x0703010B, 0x0703010C, 0x0703010D, 0x0703010E, 0x0703010F,
    0x07030110, 0x07030111, 0x07030112, 0x07030113, 0x07030114, 0x07030115, 0x07030116, 0x07030117,
    0x07030118, 0x07030119, 0x0703011A, 0x0703011B, 0x0703011C, 0x0703011D, 0x0703011E, 0x0703011F,
    0x07030120, 0x07030121, 0x07030122, 0xFD010100, 0xFD010101, 0xFD010102,
};

constexpr char kVendorDescription[32] = "K510/K511 Family NdisWan Driver";

const TaskOid* Find(const TaskOid* table, size_t n, NDIS_OID oid) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].Oid == oid) return &table[i];
  return nullptr;
}

// Queues the request to the task; the buffer is kept in a pending slot.
NDIS_STATUS Pend(WanAdapterRecord* a, NDIS_OID oid, PVOID buffer, ULONG length, USHORT code) {
  Driver& d = D();
  ULONG handle = 0;
  {
    rtm::GlobalLock held;
    for (ULONG i = 0; i < kPendingSlots; ++i)
      if (!d.Pending[i].InUse) {
        d.Pending[i] = PendingRequest{buffer, length, a->Slot, true};
        handle = i + 1;
        break;
      }
  }
  if (handle == 0) return NDIS_STATUS_FAILURE;
  Prim* p = rtm::NewPrim(code, static_cast<USHORT>(a->Slot));
  if (!p) {
    rtm::UnderLock([&] { return d.Pending[handle - 1].InUse = false; });
    return NDIS_STATUS_FAILURE;
  }
  bytes::PutBe32(p->Param, handle);
  bytes::PutBe32(p->Param + 4, oid);
  SendPrim(&d.Queue, p);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS GetLinkInfo(WanAdapterRecord* a, PVOID buffer) {
  auto* info = static_cast<NDIS_WAN_GET_LINK_INFO*>(buffer);
  WanLinkRecord* l = LinkOf(info->NdisLinkHandle, a);
  if (!l) return NDIS_STATUS_INVALID_DATA;
  *info = l->LinkInfo;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetLinkInfo(WanAdapterRecord* a, PVOID buffer) {
  auto* info = static_cast<NDIS_WAN_SET_LINK_INFO*>(buffer);
  WanLinkRecord* l = LinkOf(info->NdisLinkHandle, a);
  if (!l) return NDIS_STATUS_INVALID_DATA;
  if (a->DigitalModem) {
    UCHAR item[6] = {0x28, 4};
    bytes::PutBe32(item + 2, info->SendACCM);
    SendToBoard(DM_SET_SEND_ACCM, l->Index, item, sizeof item);
    item[0] = 0x29;
    bytes::PutBe32(item + 2, info->RecvACCM);
    SendToBoard(DM_SET_RECV_ACCM, l->Index, item, sizeof item);
  }
  l->LinkInfo = *info;
  l->LinkInfo.NdisLinkHandle = HandleOf(l);
  return NDIS_STATUS_SUCCESS;
}

void RunQueued(NDIS_HANDLE, PVOID context) {
  auto* work = static_cast<std::function<void()>*>(context);
  (*work)();
  delete work;
}

}  // namespace

ULONG SupportedOids(const ULONG** list) {
  *list = kSupported;
  return static_cast<ULONG>(std::size(kSupported));
}

NDIS_STATUS QueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written,
                             PULONG needed) {
  auto* a = static_cast<WanAdapterRecord*>(context);
  *written = 0;
  if (const TaskOid* t = Find(kTaskQueries, std::size(kTaskQueries), oid)) {
    if (length < t->MinSize) {
      *needed = t->MinSize;
      return NDIS_STATUS_INVALID_LENGTH;
    }
    NDIS_STATUS st = Pend(a, oid, buffer, length, kCodeQuery);
    if (st == NDIS_STATUS_PENDING) *written = *needed = length;
    return st;
  }
  ULONG value = 0;
  const void* answer = &value;
  ULONG size = 4;
  UCHAR zeros[12] = {};
  switch (oid) {
    case OID_GEN_SUPPORTED_LIST: answer = kSupported; size = sizeof kSupported; break;
    case OID_GEN_HARDWARE_STATUS: value = 0; break;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE: value = NdisMediumWan; break;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_MAXIMUM_FRAME_SIZE:
    case OID_GEN_TRANSMIT_BUFFER_SPACE:
    case OID_GEN_RECEIVE_BUFFER_SPACE:
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
    case OID_GEN_CURRENT_LOOKAHEAD:
    case OID_GEN_MAXIMUM_TOTAL_SIZE: value = 1500; break;
    case OID_GEN_LINK_SPEED: value = a->LinkSpeed / 100; break;
    case OID_GEN_VENDOR_ID: value = 0xFFFFFF00; break;
    case OID_GEN_VENDOR_DESCRIPTION: answer = kVendorDescription; size = sizeof kVendorDescription; break;
    case OID_GEN_DRIVER_VERSION: value = 0x0400; size = 2; break;
    case OID_GEN_MAC_OPTIONS: value = 14; break;
    case OID_GEN_XMIT_OK:
    case OID_GEN_RCV_OK:
    case OID_GEN_XMIT_ERROR:
    case OID_GEN_RCV_ERROR: value = a->Stats[oid - OID_GEN_XMIT_OK]; break;
    case OID_GEN_RCV_NO_BUFFER: value = 0; break;
    case OID_GEN_TRANSMIT_QUEUE_LENGTH: value = 2; break;
    case OID_WAN_PERMANENT_ADDRESS:
    case OID_WAN_CURRENT_ADDRESS: answer = a->WanAddress; size = 6; break;
    case OID_WAN_QUALITY_OF_SERVICE: value = a->Quality; break;
    case OID_WAN_MEDIUM_SUBTYPE: value = a->MediumSubtype; break;
    case OID_WAN_HEADER_FORMAT: value = 0; break;
    case OID_WAN_GET_INFO: answer = &a->WanInfo; size = sizeof a->WanInfo; break;
    case OID_WAN_LINE_COUNT: value = a->LinkCount; break;
    case OID_PNP_CAPABILITIES: answer = zeros; size = 12; break;
    case OID_PNP_QUERY_POWER: value = LoadShared(D().PowerState); break;
    default: return NDIS_STATUS_INVALID_OID;
  }
  *needed = size;
  if (length < size) return NDIS_STATUS_INVALID_LENGTH;
  std::memcpy(buffer, answer, size);
  *written = size;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read,
                           PULONG needed) {
  auto* a = static_cast<WanAdapterRecord*>(context);
  *read = 0;
  if (const TaskOid* t = Find(kTaskSets, std::size(kTaskSets), oid)) {
    if (length < t->MinSize) {
      *needed = t->MinSize;
      return NDIS_STATUS_INVALID_LENGTH;
    }
    NDIS_STATUS st = Pend(a, oid, buffer, length, kCodeSet);
    if (st == NDIS_STATUS_PENDING) *read = *needed = length;
    return st;
  }
  switch (oid) {
    case OID_GEN_CURRENT_LOOKAHEAD:
    case OID_WAN_PROTOCOL_TYPE:
    case OID_WAN_HEADER_FORMAT:
    case OID_PNP_SET_POWER:
      *needed = 4;
      if (length < 4) return NDIS_STATUS_INVALID_LENGTH;
      *read = 4;
      if (oid == OID_PNP_SET_POWER) {
        ULONG state;
        std::memcpy(&state, buffer, 4);
        if (state == 4) {
          StoreShared(D().PowerState, ULONG{4});
          CloseLinksOnTask(a, false);
        } else {
          StoreShared(D().PowerState, ULONG{1});
        }
      }
      return NDIS_STATUS_SUCCESS;
    default: return NDIS_STATUS_INVALID_OID;
  }
}

void CompleteRequest(Prim* p, bool isSet) {
  Driver& d = D();
  ULONG handle = bytes::GetBe32(p->Param);
  NDIS_OID oid = bytes::GetBe32(p->Param + 4);
  ReleasePrim(p);
  if (handle == 0 || handle > kPendingSlots) return;
  PendingRequest req = rtm::UnderLock([&] {
    PendingRequest r = d.Pending[handle - 1];
    d.Pending[handle - 1].InUse = false;
    return r;
  });
  if (!req.InUse) return;
  WanAdapterRecord* a = LoadShared(d.Instances[req.Instance]);
  if (!a) return;
  NDIS_STATUS st;
  if (oid == OID_WAN_GET_LINK_INFO)
    st = GetLinkInfo(a, req.Buffer);
  else if (oid == OID_WAN_SET_LINK_INFO)
    st = SetLinkInfo(a, req.Buffer);
  else
    st = isSet ? TapiSet(a, oid, req.Buffer, req.Length) : TapiQuery(a, oid, req.Buffer, req.Length);
  NDIS_HANDLE h = a->MiniportHandle;
  ULONG* where = nullptr;
  WanLinkRecord* link = nullptr;
  TakeDeferredId(&where, &link);
  InMiniport(a, [h, st, isSet, where, link] {
    if (where) *where = rtm::UnderLock([&] { return link->LinkContext; });
    if (isSet)
      NdisMSetInformationComplete(h, st);
    else
      NdisMQueryInformationComplete(h, st);
  });
}

void InMiniport(WanAdapterRecord* a, std::function<void()> work) {
  NDIS_HANDLE sw = nullptr;
  if (NdisIMSwitchToMiniport(a->MiniportHandle, &sw)) {
    work();
    NdisIMRevertBack(a->MiniportHandle, sw);
    return;
  }
  NdisIMQueueMiniportCallback(a->MiniportHandle, RunQueued, new std::function<void()>(std::move(work)));
}

void ReceiveFromBoard(Prim* p) {
  switch (p->Code) {
    case STD_DATA_CONF:
    case STD_DATA_IND:
    case DM_PARAMETERS:
    case SVR_PARAMETERS:
    case MGR_USER_CLOSED:
    case MGR_USER_OPENED:
    case MGR_STACK_OPENED:
    case MGR_STACK_UNLINKED:
    case MGR_STACK_ACTIVE:
    case MGR_STACK_TRAFFIC_OFF:
    case MGR_STACK_TRAFFIC_ON:
    case MGR_SUBMIT_IDENT:
    case MGR_PROFILE_NAME:
    case MGR_PROFILE_STACK_NAME:
    case MGR_USER_ERR:
    case MGR_IDENT_CANCELED:  // the caller gave up: the offer is withdrawn
      SendPrim(&D().Queue, p);
      return;
    default:
      rtm::ReleasePrimAndData(p);
  }
}

}  // namespace orb::wan
