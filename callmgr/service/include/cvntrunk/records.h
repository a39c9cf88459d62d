// The call manager's records: 120 call records, four network-card and four
// resource-card entries, the map of the MVIP bus timeslots in use, and the
// free list and active queue of call records. The main thread is their only
// writer; the pipe server thread reads them without a lock.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "win32/types.h"
#include "cvntrunk/callsetup.h"

namespace cvntrunk {

inline constexpr int kCalls = 120;
inline constexpr int kCards = 4;
inline constexpr BYTE kNone = 0xFF;
inline constexpr WORD kFirstResourceRef = 120;  // 120-123
inline constexpr WORD kFirstNetworkRef = 124;   // 124-127
inline constexpr WORD kAdapterEventRef = 0xFFFF;
inline constexpr const char* kDefaultListeningStack = "SISDN_TRNK_0000";

enum CallState : BYTE {
  IDLE = 0,
  LINE_CONNECTING_BEGIN = 1,
  LINE_CONNECTING_END = 2,
  INCOMING_CALL_SUBMITTING = 3,
  CONNECTED = 4,
  MODEM_DISCONNECTING = 5,
  LINE_DISCONNECTING = 6,
};

// SessionStatus bits.
enum : WORD {
  ST_OPEN_USR = 0x0001,
  ST_USR_OPENED = 0x0002,
  ST_ADD_PRF = 0x0004,
  ST_PRF_ADDED = 0x0008,
  ST_ADD_STK = 0x0010,
  ST_STK_ADDED = 0x0020,
  ST_OPEN_STK = 0x0040,
  ST_STK_OPENED = 0x0080,
  ST_LINK_STK = 0x0100,
  ST_STK_LINKED = 0x0200,
  ST_TRAFFIC_ON = 0x0400,
  ST_ISDN_PARAM = 0x0800,
  ST_SUBMIT_IDENT = 0x1000,
  ST_SVR_OPEN_USR = 0x2000,
  ST_SVR_USR_OPENED = 0x4000,
};

struct CallRecord {
  CallRecord* next = nullptr;
  CallRecord* prev = nullptr;
  BYTE index = 0;
  BYTE state = IDLE;
  BYTE resourceIndex = kNone;
  BYTE networkIndex = kNone;
  BYTE resourceStream = kNone;
  BYTE resourceSlot = 0;
  BYTE mvipStream = kNone;
  BYTE mvipSlot = 0;
  BYTE localStream = kNone;
  BYTE localSlot = 0;
  BYTE savedBus = 0;
  BYTE savedStream = kNone;
  BYTE savedSlot = 0;
  BYTE direction = 0;
  char localNumber[kNumberSize] = {};
  char calledSubaddress[kSubaddressSize] = {};
  char remoteNumber[kNumberSize] = {};
  char callingSubaddress[kSubaddressSize] = {};
  BYTE channelType = 0;
  DWORD openTime = 0;
  BYTE modemCallId = kNone;
  BYTE sessionRef = 0;
  WORD status = 0;
  BYTE tried[kCards] = {};
  BYTE firstLength = 0;
  BYTE first[10] = {};
  BYTE secondLength = 0;
  BYTE second[128] = {};
  DWORD changeTime = 0;
  // The session's close was sent without waiting for its answers (card reset,
  // supervision): the record is reused only once the board confirms it.
  BYTE awaitingClose = 0;
  // The event log holds the call's BEGIN and not yet its END: only such a
  // call gets an END, and only one.
  BYTE logged = 0;
  // True once for a call whose END is now due in the event log.
  bool EndsInLog() { return std::exchange(logged, BYTE{0}) != 0; }
};

enum CardState : BYTE { CARD_FREE = 0, CARD_SETTING_UP = 1, CARD_READY = 2, CARD_FAILING = 3 };

struct NetCardEntry {
  BYTE index = 0;
  BYTE state = CARD_FREE;
  BYTE adapter = kNone;
  BYTE shared = 0;
  BYTE resourceIndex = kNone;
  BYTE signalling = 0;
  BYTE calls = 0;
  BYTE listening = 0;
  WORD status = 0;
  DWORD changeTime = 0;
  // The stack the card's listening sessions open (each card its own).
  char listeningStack[16] = {};
};

struct ResCardEntry {
  BYTE index = 0;
  BYTE state = CARD_FREE;
  BYTE adapter = kNone;
  BYTE shared = 0;
  BYTE networkIndex = kNone;
  BYTE calls = 0;
  WORD status = 0;
  DWORD changeTime = 0;
  BYTE slotMap[32] = {};
  BYTE callIdMap[30] = {};
};

// A circular list of call records guarded by its lock; the head marks the end.
// The lock is the process's own (a record never leaves the process), held
// only for the few links each operation changes.
class CallQueue {
 public:
  CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  // Unlinks the first record (links cleared); null with a trace when empty.
  CallRecord* gpGetQueue();
  void Append(CallRecord* r);
  void Remove(CallRecord* r);
  void PushFront(CallRecord* r);
  // The records in order (for tests and supervision): calls f(record) on each.
  template <class F>
  void ForEach(F f) const {
    for (CallRecord* r = head_.next; r != &head_; r = r->next) f(r);
  }
  int Count() const;

 private:
  friend class SyncCallQueue;
  // Unlinks the first record (links cleared); null when empty.
  CallRecord* TakeFirst();

  CallRecord head_;
  std::mutex lock_;
};

// A pool of call records: a singly linked list (the `next` link only)
// guarded by its lock (as the queue's), taken from and put back at its front.
class CallPool {
 public:
  CallPool() = default;
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  // Unlinks the first record (link cleared); null with a trace when empty.
  CallRecord* gpGetPool();
  void Put(CallRecord* r);

 private:
  CallRecord* first_ = nullptr;
  std::mutex lock_;
};

// A call queue whose take waits for a record: the append sets the queue's
// event, the take waits on it up to a second at a time (on the machine's
// clock), resets it and looks again until a record is there.
class SyncCallQueue {
 public:
  SyncCallQueue();
  ~SyncCallQueue();
  SyncCallQueue(const SyncCallQueue&) = delete;
  SyncCallQueue& operator=(const SyncCallQueue&) = delete;
  bool Valid() const { return event_ != nullptr; }
  // Unlinks the first record (links cleared), waiting until there is one.
  CallRecord* gpGetSyncQueue();
  void Append(CallRecord* r);

 private:
  CallQueue queue_;
  HANDLE event_ = nullptr;
};

struct Records {
  CallRecord calls[kCalls];
  NetCardEntry net[kCards];
  ResCardEntry res[kCards];
  BYTE mvipSlotMap[8][32] = {};
  BYTE netCount = 0;
  BYTE resCount = 0;
  BYTE clockMaster = kNone;
  BYTE lastNetwork = kNone;
  BYTE lastResource = kNone;
  CallQueue* freeList = nullptr;
  CallQueue* active = nullptr;
};

Records& Tables();

// The seconds since 1970 on the machine's clock.
DWORD NowSeconds();

// Every call record back to its start value (index, session reference kept).
void ResetCallRecord(CallRecord& r);
// Tables, lists and maps to their start values; 1 on success. (The service's
// events are made by the frame.)
BOOL bInitRecords();
// Returns a finished call record (already out of the active queue) to the free list.
void vFreeCall(CallRecord* r);

}  // namespace cvntrunk
