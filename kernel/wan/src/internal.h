// The WAN miniport's records and the routines its parts share.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#include "kernel/ndis.h"
#include "kernel/ndistapi.h"
#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"
#include "runtime/runtime.h"
#include "wan/owan.h"

namespace orb::wan {

inline constexpr USHORT kCodeSet = 0xC001;
inline constexpr USHORT kCodeQuery = 0xC002;
inline constexpr USHORT kCodeOfferTimeout = 0xC003;
inline constexpr USHORT kCodeIdle = 0xC004;
inline constexpr USHORT kCodeReopenUser = 0xC005;
inline constexpr USHORT kCodeReopenStack = 0xC006;
inline constexpr USHORT kCodeBarrier = 0xC007;  // halt waits until the task got here
inline constexpr USHORT kCodeCloseLinks = 0xC008;  // the task closes an instance's links
inline constexpr USHORT kCodeCloseTimeout = 0xC009;  // the board has not answered a line's close
inline constexpr USHORT kCodeInstanceCloseTimeout = 0xC00A;  // nor a halted instance's (session = slot)

inline constexpr ULONG kRecordBufferSize = 1532;
inline constexpr ULONG kInstanceBuffers = 25;
inline constexpr ULONG kLinkExtraBuffers = 10;
inline constexpr ULONG kFilterEntries = 52;
inline constexpr ULONG kFilterNumber = 21;
inline constexpr ULONG kMaxFilterBuffers = 20;
inline constexpr ULONG kProfileItemsMax = 256;
inline constexpr ULONG kCommentMax = 128;

struct FilterBuffer {
  ULONG Count;
  CHAR Numbers[kFilterEntries][kFilterNumber];
};

struct WanLinkRecord;

struct WanAdapterRecord {
  PVOID SysBuffer;
  USHORT SessionRef;
  USHORT AdapterNo;  // VAVCardId
  ULONG Slot;
  USHORT FirstLink;
  USHORT LinkCount;
  NDIS_HANDLE MiniportHandle;
  ULONG LinkSpeed;
  UCHAR WanAddress[6];
  ULONG MediumSubtype;
  ULONG Quality;
  NDIS_WAN_INFO WanInfo;
  ULONG IdleTimeoutMs;
  ULONG TapiBase;
  ULONG AdapterNumber;
  ULONG LineTypes[4];
  ULONG CardType;
  ULONG DigitalModem;
  ULONG FilterStackCount;
  CHAR FilterStacks[4][16];
  PVOID FilterSysBufs[kMaxFilterBuffers];
  FilterBuffer* Filters[kMaxFilterBuffers];
  ULONG FilterCount;
  UCHAR ProfileItems[kProfileItemsMax];
  ULONG ProfileItemsLength;
  UCHAR FlowMode;
  UCHAR Window;
  UCHAR AckThreshold;
  UCHAR LinksAllocated;
  ULONG ClaimedLinks;    // link records claimed (given back at halt)
  ULONG ClaimedFrames;   // frame buffers claimed for the links
  ULONG Stats[4];
};

struct WanLinkRecord {
  PVOID SysBuffer;
  USHORT Index;
  WanAdapterRecord* Instance;
  // The call state: only the task changes it (SetState), the send handler
  // and work in the miniport's context read it on their threads (StateOf).
  USHORT State;
  USHORT Disconnect[3];
  Buffer* Offered;
  Timer OfferTimer;
  Timer IdleTimer;
  Timer ReopenUserTimer;
  Timer ReopenStackTimer;
  // The driver closed the line's user and the board has not answered the
  // close yet (confirmed, or refused as the user is closed already). A close
  // is sent again only when the board has left it unanswered for
  // kCloseAnswerMs (the timer): it may have been lost.
  UCHAR Closing;
  Timer CloseTimer;
  // TAPI opened the line again before the board confirmed its close: the
  // user's open and the listening stack wait for that confirmation (the board
  // forgets the session with it).
  UCHAR OpenDeferred;
  UCHAR Relisten;
  // TAPI closed the line while it was listening again: a user the board
  // opens for it now is nobody's and is closed (until TAPI opens the line).
  UCHAR CloseOpenedUser;
  UCHAR Listen;
  UCHAR ProfileAdded;  // the call's profile is on the board
  // The board answers a session's requests in order; of a link the task
  // hears only a refusal (MGR_STACK_LINKED never reaches it). The listening
  // stack's opens still to be answered (opened or refused): the next open
  // answers are theirs. And whether the open answered last was the
  // listening stack's: a link refused now is then its link, not a call's.
  UCHAR ListenOpens;
  UCHAR ListenLinkDue;
  NDIS_WAN_PACKET* SendFirst;
  NDIS_WAN_PACKET* SendLast;
  USHORT Unconfirmed;
  USHORT ToAcknowledge;
  Buffer* ReceiveFirst;
  Buffer* ReceiveLast;
  ULONG LinkContext;  // NDIS's, 0 = none
  NDIS_WAN_GET_LINK_INFO LinkInfo;
  ULONG htLine;
  ULONG htCall;
  ULONG LineStates;
  ULONG AddressStates;
  ULONG MediaModes;
  ULONG BearerMode;
  ULONG Rate;
  ULONG CommentLength;
  UCHAR Comment[kCommentMax];
  ULONG AppSpecific;
  ULONG Origin;
  ULONG Reason;
  ULONG CallFlags;
  UCHAR GetIdSeen;
  ULONG ConnectionSpeed;
};

// A request pended on the task: the caller's buffer, kept here so that the
// primitive carries a 32-bit handle rather than the host pointer.
struct PendingRequest {
  PVOID Buffer;
  ULONG Length;
  ULONG Instance;  // slot
  bool InUse;
};
inline constexpr ULONG kPendingSlots = 16;

struct Driver {
  PDRIVER_OBJECT Object;
  bool Attached;  // through WNTSysInit
  UCHAR ModuleId;
  ModuleRecord Record;
  ModuleInterface Interface;
  bool Registered;
  TaskSlot* Task;
  PrimQueue Queue;
  NDIS_HANDLE Wrapper;
  USHORT InstanceCount;
  ULONG PowerState;                            // LoadShared/StoreShared
  WanAdapterRecord* Instances[kMaxInstances];  // entries: LoadShared/StoreShared
  WanLinkRecord* Links[kMaxLinks];             // entries: LoadShared/StoreShared
  PendingRequest Pending[kPendingSlots];
  // Dialling scratch shared by all links.
  CHAR Called[19];
  CHAR CalledSub[6];
  CHAR CallingSub[6];
  ULONG RequestedRate;
};

Driver& D();

// The instance and link tables and the power state are written on one
// thread (initialisation, halt, the task, a set request) and read on others
// (the task, NDIS's handlers, the miniport's context): an entry is read and
// written whole, atomically, wherever the global lock does not order them.
template <class T>
T LoadShared(T& v) {
  return std::atomic_ref<T>(v).load(std::memory_order_acquire);
}
template <class T>
void StoreShared(T& v, T value) {
  std::atomic_ref<T>(v).store(value, std::memory_order_release);
}

inline USHORT StateOf(WanLinkRecord* l) { return std::atomic_ref<USHORT>(l->State).load(std::memory_order_acquire); }
inline void SetState(WanLinkRecord* l, USHORT state) {
  std::atomic_ref<USHORT>(l->State).store(state, std::memory_order_release);
}

// A link's handle as TAPI and NDIS WAN see it, and back.
inline ULONG HandleOf(const WanLinkRecord* l) { return l ? static_cast<ULONG>(l->Index) + 1 : 0; }
WanLinkRecord* LinkOf(ULONG Handle, const WanAdapterRecord* Instance);
WanLinkRecord* LinkAt(ULONG Index);
// The task tells a waiting initialisation that the port parameters were handled.
void LinksReady(ULONG Slot);
// The task tells a waiting halt that the board closed the slot's user session.
void InstanceSessionClosed(ULONG Slot);
// The slot's close has gone unanswered for its time-out (on the task).
void InstanceCloseTimedOut(ULONG Slot);
// The task reached a barrier primitive.
void BarrierReached();
// Power down and halt: the task closes the instance's links (at a halt the
// calls' profiles go too) between the primitives it handles, as it changes
// every link's state; the caller waits until it did.
void CloseLinksOnTask(WanAdapterRecord* Instance, bool Halting);
void CloseLinks(WanAdapterRecord* Instance, bool Halting);
void LinksClosed(ULONG Slot);
WanAdapterRecord* InstanceOfSession(USHORT Session);

// ---- sending to the board ---------------------------------------------------------
bool SendToBoard(USHORT Code, USHORT Session, const void* Data = nullptr, ULONG Length = 0, const UCHAR* Param = nullptr);
bool SendName(USHORT Code, USHORT Session, const char* Name);
void SendOpenUser(USHORT Session, USHORT AdapterNo);

// ---- entry and instances -------------------------------------------------------
ULONG CreateLinks(WanAdapterRecord* a, ULONG n);
bool IsKnownCardType(ULONG CardType);

// ---- information requests ------------------------------------------------------------
NDIS_STATUS QueryInformation(NDIS_HANDLE Context, NDIS_OID Oid, PVOID Buffer, ULONG Length, PULONG Written,
                             PULONG Needed);
NDIS_STATUS SetInformation(NDIS_HANDLE Context, NDIS_OID Oid, PVOID Buffer, ULONG Length, PULONG Read,
                           PULONG Needed);
void ReceiveFromBoard(Prim* P);
// Runs the work in the instance's miniport context, now or queued.
void InMiniport(WanAdapterRecord* a, std::function<void()> Work);
// Handles a pended request on the task and completes it.
void CompleteRequest(Prim* P, bool IsSet);

// ---- task and data path ------------------------------------------------------------
void TaskEntry();
NDIS_STATUS WanSend(NDIS_HANDLE Context, ULONG LinkHandle, PNDIS_WAN_PACKET Packet);
void LineUp(WanLinkRecord* l);
void LineDown(WanLinkRecord* l);
void FlushLink(WanLinkRecord* l);
void IndicateReceived(WanLinkRecord* l);
void ConfirmSends(WanLinkRecord* l, ULONG n);
void RestartIdle(WanLinkRecord* l);

// ---- TAPI -------------------------------------------------------------------------------
NDIS_STATUS TapiQuery(WanAdapterRecord* a, NDIS_OID Oid, PVOID Buffer, ULONG Length);
NDIS_STATUS TapiSet(WanAdapterRecord* a, NDIS_OID Oid, PVOID Buffer, ULONG Length);
// A "ndis" device id the last GET_ID left to fill: the NDIS link context is
// known only in the miniport's context, after the line up queued before it.
bool TakeDeferredId(ULONG** Where, WanLinkRecord** Link);
void OnManager(WanLinkRecord* l, Prim* P);
// While the power is down the task drops the board's answers for links; what
// they answer is still noted (see the definition).
void NoteDropped(WanLinkRecord* l, const Prim* P);
void OnOfferTimeout(WanLinkRecord* l);
void OnCloseTimeout(WanLinkRecord* l);
void DropCall(WanLinkRecord* l);
void OpenListeningStack(WanLinkRecord* l);
void LinkListeningStack(WanLinkRecord* l);
void Listen(WanLinkRecord* l);

}  // namespace orb::wan
