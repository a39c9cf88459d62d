// The line task OWANMAI: the board's answers and indications, the link
// timers and the pended requests; the data path between NDIS WAN packets and
// data primitives with its window and counted acknowledgements; line up,
// line down, receive and send-complete indications.
#include <cstring>

#include "bytes/bytes.h"
#include "internal.h"
#include "runtime/locks.h"

namespace orb::wan {

namespace {

// The primitive's data in one buffer (the primitive keeps it), or null.
Buffer* Contiguous(Prim* p) {
  if (!p->Data) return nullptr;
  Buffer* b = LineariseBufferChain(p->Data, p->Data->ChainTotal);
  if (b) p->Data = b;
  return b;
}

bool IsBasicRate(ULONG cardType) {
  switch (cardType) {
    case 0x0201: case 0x0204: case 0x9002: case 0x9003: case 0x9006: case 0x9007: case 0x9023: case 0x9027:
      return true;
  }
  return false;
}

// Copies the packet into a board buffer and sends it; false when no buffer
// or primitive can be had.
bool SendFrame(WanLinkRecord* l, const NDIS_WAN_PACKET* packet, UCHAR ackCount) {
  Prim* p = rtm::NewPrim(STD_DATA_REQ, l->Index);
  if (!p) return false;
  p->Data = CreateBuffer(packet->CurrentLength);
  if (!p->Data) {
    ReleasePrim(p);
    return false;
  }
  std::memcpy(p->Data->DataPtr, packet->CurrentBuffer, packet->CurrentLength);
  p->Param[7] = ackCount;
  Driver& d = D();
  if (!d.Interface.Send) {
    rtm::ReleasePrimAndData(p);
    return false;
  }
  d.Interface.Send(p);
  return true;
}

// The frames-to-acknowledge count a send carries (flow mode 1), cleared.
UCHAR TakeAckCount(WanLinkRecord* l) {
  if (l->Instance->FlowMode != 1) return 0;
  UCHAR n = static_cast<UCHAR>(l->ToAcknowledge);
  l->ToAcknowledge = 0;
  return n;
}

void SendComplete(WanAdapterRecord* a, NDIS_WAN_PACKET* packet) {
  NDIS_HANDLE h = a->MiniportHandle;
  InMiniport(a, [h, packet] { NdisMWanSendComplete(h, packet, NDIS_STATUS_SUCCESS); });
}

void OnData(WanLinkRecord* l, Prim* p) {
  WanAdapterRecord* a = l->Instance;
  const bool counted = a->FlowMode == 1;
  if (p->Code == STD_DATA_CONF) {
    ConfirmSends(l, counted ? p->Param[7] : 1);
    rtm::ReleasePrimAndData(p);
    return;
  }
  if (p->Code != STD_DATA_IND) {
    rtm::ReleasePrimAndData(p);
    return;
  }
  // Only indications are frames the board waits to see acknowledged.
  if (counted) rtm::UnderLock([&] { return ++l->ToAcknowledge; });
  Buffer* data = std::exchange(p->Data, nullptr);
  if (data && l->State == 7 && (!l->Listen || l->GetIdSeen)) {
    RestartIdle(l);
    Buffer* frame = data->Next ? LineariseBufferChain(data, data->ChainTotal) : data;
    if (frame) {
      {
        rtm::GlobalLock held;
        frame->UserLink = 0;
        if (l->ReceiveLast)
          l->ReceiveLast->UserLink = reinterpret_cast<ULONG_PTR>(frame);
        else
          l->ReceiveFirst = frame;
        l->ReceiveLast = frame;
      }
      IndicateReceived(l);
    } else {
      ReleaseBufferChain(data);
    }
    if (counted) ConfirmSends(l, p->Param[7]);
  } else if (data) {
    ReleaseBufferChain(data);
  }
  USHORT ack = 0;
  bool send = false;
  {
    rtm::GlobalLock held;
    if (!counted) {
      send = true;
    } else if (l->ToAcknowledge >= a->AckThreshold) {
      send = true;
      ack = l->ToAcknowledge;
      l->ToAcknowledge = 0;
    }
  }
  if (send) {
    UCHAR param[8] = {};
    if (counted) param[7] = static_cast<UCHAR>(ack);
    SendToBoard(STD_DATA_ACK, l->Index, nullptr, 0, param);
  }
  ReleasePrim(p);
}

void OnModemParameters(WanLinkRecord* l, Prim* p) {
  Buffer* b = Contiguous(p);
  if (b) {
    for (ULONG i = 0; i + 5 < b->Length; ++i)
      if (b->DataPtr[i] == 53) {
        l->ConnectionSpeed = bytes::GetBe32(b->DataPtr + i + 2);
        LineUp(l);
        break;
      }
  }
  rtm::ReleasePrimAndData(p);
}

void OnPortParameters(Prim* p) {
  WanAdapterRecord* a = InstanceOfSession(p->Session);
  Buffer* b = Contiguous(p);
  if (a && b) {
    const UCHAR* d = b->DataPtr;
    ULONG n = b->Length;
    for (ULONG i = 0; i + 2 <= n;) {
      UCHAR tag = d[i], len = d[i + 1];
      if (i + 2 + len > n) break;
      const UCHAR* v = d + i + 2;
      i += 2 + len;
      if (tag != 0x22 || len < 4) continue;
      ULONG line = v[0], type = v[3] & 0x0F;
      if (line > 3) continue;
      a->LineTypes[line] = type;
      ULONG links = 0;
      if (IsBasicRate(a->CardType)) {
        links = 2;
      } else if (type == 0 || type == 4) {
        links = 30;
      } else if (type <= 3) {
        links = 23;
      } else {
        continue;  // a primary-rate line type that names no link count
      }
      if (CreateLinks(a, links) != links) break;
    }
  }
  if (a) LinksReady(a->Slot);
  rtm::ReleasePrimAndData(p);
}

void OnProfile(WanAdapterRecord* a, Prim* p) {
  Buffer* b = Contiguous(p);
  if (b && b->Length > 36) {
    const UCHAR* items = b->DataPtr + 36;
    ULONG n = b->Length - 36;
    if (n > kProfileItemsMax) n = kProfileItemsMax;
    const bool modem = a->DigitalModem != 0;
    const UCHAR flowTag = modem ? 39 : 68, windowTag = modem ? 21 : 69, thresholdTag = modem ? 32 : 71;
    rtm::GlobalLock held;
    for (ULONG i = 0; i + 2 <= n;) {
      UCHAR tag = items[i], len = items[i + 1];
      if (i + 2 + len > n) break;
      if (len >= 1) {
        UCHAR v = items[i + 2];
        if (tag == flowTag) a->FlowMode = v;
        if (tag == windowTag) a->Window = v;
        if (tag == thresholdTag) a->AckThreshold = v;
      }
      i += 2 + len;
    }
    std::memcpy(a->ProfileItems, items, n);
    a->ProfileItemsLength = n;
  }
  rtm::ReleasePrimAndData(p);
}

void OnStackDefinition(Prim* p) {
  Buffer* b = Contiguous(p);
  if (b) {
    const char* t = reinterpret_cast<const char*>(b->DataPtr);
    ULONG n = b->Length;
    ULONG eq = 0;
    while (eq < n && t[eq] != '=') ++eq;
    if (eq < n) {
      ULONG end = eq + 1;
      while (end < n && t[end] != '|' && t[end] != 0) ++end;
      char name[256] = {};
      ULONG len = end - eq - 1;
      if (len > 255) len = 255;
      std::memcpy(name, t + eq + 1, len);
      SendName(MGR_QUERY_NAME, p->Session, name);
    }
  }
  rtm::ReleasePrimAndData(p);
}

void OnTimer(Prim* p) {
  // A timer is handed back in place of a primitive: it is not released.
  WanLinkRecord* l = LinkAt(p->Session);
  if (!l) return;
  switch (p->Code) {
    case kCodeOfferTimeout: OnOfferTimeout(l); break;
    case kCodeIdle: DropCall(l); break;
    // Tried again only while the line still listens again (not closed since).
    case kCodeReopenUser:
      if (l->Relisten) SendOpenUser(l->Index, l->Instance->AdapterNo);
      break;
    case kCodeReopenStack:
      if (l->Relisten) OpenListeningStack(l);
      break;
    case kCodeCloseTimeout: OnCloseTimeout(l); break;
  }
}

void OnCloseLinks(Prim* p) {
  const ULONG slot = p->Session;
  const bool halting = p->Param[0] != 0;
  ReleasePrim(p);
  if (slot >= kMaxInstances) return;
  if (WanAdapterRecord* a = LoadShared(D().Instances[slot])) CloseLinks(a, halting);
  LinksClosed(slot);
}

void Dispatch(Prim* p) {
  Driver& d = D();
  const USHORT code = p->Code;
  if (code < 0x0100) {
    WanLinkRecord* l = p->Session < kMaxLinks ? LinkAt(p->Session) : nullptr;
    if (l) {
      OnData(l, p);
    } else {
      rtm::ReleasePrimAndData(p);
    }
    return;
  }
  if (code == DM_PARAMETERS) {
    WanLinkRecord* l = p->Session < kMaxLinks ? LinkAt(p->Session) : nullptr;
    if (l) {
      OnModemParameters(l, p);
    } else {
      rtm::ReleasePrimAndData(p);
    }
    return;
  }
  if (code == SVR_PARAMETERS) {
    OnPortParameters(p);
    return;
  }
  if ((code & 0xFF00) == 0x7F00) {
    if (code == MGR_PROFILE_STACK_NAME) {
      OnStackDefinition(p);
      return;
    }
    if (p->Session < kMaxLinks) {
      WanLinkRecord* l = LinkAt(p->Session);
      const bool poweredDown = LoadShared(d.PowerState) != 1;
      if (l && poweredDown) NoteDropped(l, p);
      if (!l || poweredDown) {
        rtm::ReleasePrimAndData(p);
        return;
      }
      OnManager(l, p);
      return;
    }
    // The board closed an instance's session, or its close was refused as
    // the session is closed already: either way it can be opened again.
    if (p->Session >= kMaxLinks &&
        (code == MGR_USER_CLOSED || (code == MGR_USER_ERR && bytes::GetBe16(p->Param) == MGR_CLOSE_USER &&
                                     bytes::GetBe16(p->Param + 2) == MGR_ERR_USER_CLOSED)))
      InstanceSessionClosed(p->Session - kMaxLinks);
    WanAdapterRecord* a = InstanceOfSession(p->Session);
    if (a && code == MGR_PROFILE_NAME) {
      OnProfile(a, p);
      return;
    }
    rtm::ReleasePrimAndData(p);
    return;
  }
  switch (code) {
    case kCodeSet: CompleteRequest(p, true); return;
    case kCodeQuery: CompleteRequest(p, false); return;
    case kCodeBarrier:
      ReleasePrim(p);
      BarrierReached();
      return;
    case kCodeCloseLinks: OnCloseLinks(p); return;
    case kCodeOfferTimeout:
    case kCodeIdle:
    case kCodeReopenUser:
    case kCodeReopenStack:
    case kCodeCloseTimeout: OnTimer(p); return;
    // A timer too, handed back in place of a primitive.
    case kCodeInstanceCloseTimeout: InstanceCloseTimedOut(p->Session); return;
  }
  rtm::ReleasePrimAndData(p);
}

}  // namespace

void TaskEntry() {
  for (;;) Dispatch(WaitPrim(&D().Queue));
}

void RestartIdle(WanLinkRecord* l) {
  if (l->Instance->IdleTimeoutMs) SetTimer(&l->IdleTimer, l->Instance->IdleTimeoutMs);
}

NDIS_STATUS WanSend(NDIS_HANDLE context, ULONG linkHandle, PNDIS_WAN_PACKET packet) {
  auto* a = static_cast<WanAdapterRecord*>(context);
  WanLinkRecord* l = LinkOf(linkHandle, a);
  if (!l) return NDIS_STATUS_FAILURE;
  if (StateOf(l) != 7) return NDIS_STATUS_SUCCESS;
  RestartIdle(l);
  UCHAR ack = 0;
  {
    rtm::GlobalLock held;
    if (l->SendFirst || l->Unconfirmed >= a->Window) {
      packet->MiniportReserved1 = nullptr;
      if (l->SendLast)
        l->SendLast->MiniportReserved1 = packet;
      else
        l->SendFirst = packet;
      l->SendLast = packet;
      return NDIS_STATUS_PENDING;
    }
    ++l->Unconfirmed;
    ack = TakeAckCount(l);
  }
  if (!SendFrame(l, packet, ack)) {
    // Dropped, reported as sent; it does not hold the window.
    rtm::GlobalLock held;
    if (l->Unconfirmed) --l->Unconfirmed;
  }
  return NDIS_STATUS_SUCCESS;
}

void ConfirmSends(WanLinkRecord* l, ULONG n) {
  WanAdapterRecord* a = l->Instance;
  {
    rtm::GlobalLock held;
    l->Unconfirmed = static_cast<USHORT>(l->Unconfirmed > n ? l->Unconfirmed - n : 0);
  }
  for (;;) {
    NDIS_WAN_PACKET* packet = nullptr;
    UCHAR ack = 0;
    {
      rtm::GlobalLock held;
      if (!l->SendFirst || l->Unconfirmed >= a->Window) return;
      packet = l->SendFirst;
      ack = TakeAckCount(l);
      ++l->Unconfirmed;
    }
    if (!SendFrame(l, packet, ack)) {
      // Out of buffers: every queued packet goes back to NDIS.
      NDIS_WAN_PACKET* all;
      {
        rtm::GlobalLock held;
        --l->Unconfirmed;
        all = l->SendFirst;
        l->SendFirst = l->SendLast = nullptr;
      }
      while (all) {
        auto* next = static_cast<NDIS_WAN_PACKET*>(all->MiniportReserved1);
        SendComplete(a, all);
        all = next;
      }
      return;
    }
    {
      rtm::GlobalLock held;
      l->SendFirst = static_cast<NDIS_WAN_PACKET*>(packet->MiniportReserved1);
      if (!l->SendFirst) l->SendLast = nullptr;
    }
    SendComplete(a, packet);
  }
}

void IndicateReceived(WanLinkRecord* l) {
  WanAdapterRecord* a = l->Instance;
  NDIS_HANDLE h = a->MiniportHandle;
  InMiniport(a, [l, h] {
    for (;;) {
      Buffer* frame = nullptr;
      ULONG context = 0;
      {
        rtm::GlobalLock held;
        if (!l->ReceiveFirst || !l->LinkContext || StateOf(l) != 7) return;
        frame = l->ReceiveFirst;
        l->ReceiveFirst = reinterpret_cast<Buffer*>(frame->UserLink);
        if (!l->ReceiveFirst) l->ReceiveLast = nullptr;
        context = l->LinkContext;
      }
      NDIS_STATUS st;
      NdisMWanIndicateReceive(&st, h, context, frame->DataPtr, frame->Length);
      if (st == NDIS_STATUS_SUCCESS) NdisMWanIndicateReceiveComplete(h, context);
      ReleaseBuffer(frame);
    }
  });
}

void LineUp(WanLinkRecord* l) {
  WanAdapterRecord* a = l->Instance;
  NDIS_HANDLE h = a->MiniportHandle;
  InMiniport(a, [l, a, h] {
    NDIS_MAC_LINE_UP up{};
    up.LinkSpeed = l->ConnectionSpeed / 100;
    up.Quality = a->Quality;
    up.SendWindow = 2;
    up.ConnectionWrapperID = l->htCall;
    up.NdisLinkHandle = HandleOf(l);
    up.NdisLinkContext = l->LinkContext;
    NdisMIndicateStatus(h, NDIS_STATUS_WAN_LINE_UP, &up, sizeof up);
    NdisMIndicateStatusComplete(h);
    rtm::UnderLock([&] { return l->LinkContext = up.NdisLinkContext; });
  });
}

void LineDown(WanLinkRecord* l) {
  WanAdapterRecord* a = l->Instance;
  NDIS_HANDLE h = a->MiniportHandle;
  InMiniport(a, [l, h] {
    ULONG context = rtm::UnderLock([&] { return std::exchange(l->LinkContext, 0u); });
    if (!context) return;
    NDIS_MAC_LINE_DOWN down{context};
    NdisMIndicateStatus(h, NDIS_STATUS_WAN_LINE_DOWN, &down, sizeof down);
    NdisMIndicateStatusComplete(h);
  });
}

void FlushLink(WanLinkRecord* l) {
  NDIS_WAN_PACKET* sends;
  Buffer* frames;
  {
    rtm::GlobalLock held;
    sends = l->SendFirst;
    l->SendFirst = l->SendLast = nullptr;
    l->Unconfirmed = 0;
    l->ToAcknowledge = 0;
    frames = l->ReceiveFirst;
    l->ReceiveFirst = l->ReceiveLast = nullptr;
  }
  while (sends) {
    auto* next = static_cast<NDIS_WAN_PACKET*>(sends->MiniportReserved1);
    SendComplete(l->Instance, sends);
    sends = next;
  }
  while (frames) {
    Buffer* next = reinterpret_cast<Buffer*>(frames->UserLink);
    ReleaseBuffer(frames);
    frames = next;
  }
}

}  // namespace orb::wan
