// The network side: each network card's control dialog (reference 124 +
// entry) and the call sessions (reference = call index) as far as opening
// the listening sessions.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "cvntrunk/frame.h"
#include "cvntrunk/records.h"
#include "gt4api/gt4api.h"

namespace cvntrunk {

// The service's host-API client (null until it is opened).
GT4_HANDLE& ServiceClient();

// Sends a primitive on the service's client; a failure is traced with the
// sending function's name (id 0xA9000104). 1 when sent.
BOOL SendPrim(const char* function, WORD ref, WORD code, const BYTE* data = nullptr, WORD length = 0,
              const BYTE* address = nullptr, BYTE flags = 0);
// Where SendPrim's primitives go instead of the client when set (tests).
std::function<BOOL(const GT4_PRIM_DESC&)>& PrimSink();
// Where a group's primitives go instead of the client when set (tests): the
// number sent of the `count` given, in order until one is refused.
std::function<DWORD(GT4_PRIM_DESC*, DWORD)>& PrimGroupSink();

// Where the held requests and the receive that goes with them go instead of
// the client when set (tests): as the host-API library's GT4SendPrimsThenGet.
std::function<BOOL(GT4_PRIM_DESC* descs, DWORD count, DWORD* results, GT4_PRIM_DESC* desc, LPOVERLAPPED ov)>&
SendsThenGetSink();

// Requests whose answer nobody waits for and whose refusal is only traced
// (a teardown's, a modem's clearing): while HoldPosted is set (the service
// handles a received primitive) they are held and go in front of the next
// request sent, or with the next receive that goes to the driver, or with
// SendPosted; otherwise at once. Every request whose result the service
// acts on goes at once (SendPrim, PrimGroup::Send), what is held in front
// of it.
void PostPrim(const char* function, WORD ref, WORD code, const BYTE* data = nullptr, WORD length = 0,
              const BYTE* address = nullptr, BYTE flags = 0);
bool& HoldPosted();
// Sends what is held, each refusal traced: before a receive that goes to the
// driver (the library holds nothing more) and when the service stops.
void SendPosted();
// The main loop's receive when the library holds nothing for the service:
// what is held goes with it, in one exchange with the driver (the library's
// GT4SendPrimsThenGet, or its numbered calls where it does not have it,
// gt4api/extension.h; through the sinks, when set, as SendPosted sends it,
// then the receive), and nothing is held until the next delivery. A refusal
// of a request that went so is traced at once and the receive posted again
// with the requests not tried. As GT4GetPrim (28-byte record) otherwise: an
// overlapped receive left waiting is followed by ReceiveWithPostedDone once
// it completed.
BOOL ReceiveWithPosted(GT4_PRIM_DESC* desc, LPOVERLAPPED ov);
// The overlapped receive ReceiveWithPosted left waiting has completed, with
// `ok` and the last error as GetOverlappedResult left them: the refusals of
// the requests that went with it are traced; false when it ended because
// one was refused (no primitive: the receive is to be posted again).
bool ReceiveWithPostedDone(bool ok);
// Before a request of the MVIP library (its own client, which cannot carry
// the service's): what is held up to the last request that must reach its
// board first goes, in order. Requests on call sessions (a close...)
// need not precede the switching: held after the last of the others, they
// keep waiting for the service's next request. A modem's (its clearing must
// precede the undo of its outputs) and a card's control dialog's go first.
void SendPostedBeforeMvip();

// Requests that need not wait for each other, sent together: in order, each
// as SendPrim sends it alone, until one is refused, in one exchange with the
// driver where the library carries them so (its GT4SendPrims, where it has
// it; else one by one). What PostPrim holds goes in front of them (its
// refusals stop nothing).
class PrimGroup {
 public:
  // Adds a request as SendPrim takes it (the data is copied); its place.
  std::size_t Add(const char* function, WORD ref, WORD code, const BYTE* data = nullptr, WORD length = 0,
                  const BYTE* address = nullptr, BYTE flags = 0);
  // Adds a request that carries a name with its terminating zero; its place.
  std::size_t AddText(const char* function, WORD ref, WORD code, const char* text);
  // Adds one step of a session's teardown, traced as "[function] : send
  // <what>": a delete of `name` when one is given, else the plain request.
  void AddTeardownStep(const char* function, WORD ref, WORD code, const char* what, const char* name);
  // The request at the place goes only when the one before it was sent (a
  // refusal of that one leaves it untried, also where requests go on past a
  // refusal).
  void OnlyAfterPrevious(std::size_t place) { items_[place + front_].afterPrevious = true; }
  // The requests not tried yet, their data pointers into the group.
  std::vector<GT4_PRIM_DESC> Untried() const;
  // The requests not tried yet went to the driver in order until one was
  // refused, each with its status (kNotTried past the refusal): a refusal
  // is handled as Send handles it, and what was not tried is held again, in
  // front, but for requests that go only after the one refused.
  static constexpr DWORD kNotTried = GT4_PENDING;
  void Tried(const DWORD* statuses);
  // Sends the requests not tried yet until one is refused (its failure
  // traced as SendPrim traces it); those after it stay untried.
  void Send();
  // Sends every request not tried yet: a refusal is traced and the ones
  // after it are sent all the same.
  void SendAll();
  // As SendAll, or held as PostPrim holds.
  void Post();
  bool Sent(std::size_t place) const { return State(place) == kSent; }
  // Tried and refused (a request after a refusal in Send is not tried).
  bool Refused(std::size_t place) const { return State(place) == kRefused; }

 private:
  enum ItemState : BYTE { kWaiting, kSent, kRefused };
  struct Item {
    const char* function;
    GT4_PRIM_DESC desc;
    std::size_t at;  // its data in data_ (kNoData: none given)
    ItemState state;
    bool held;                   // posted: its refusal stops nothing
    bool afterPrevious = false;  // goes only when the request before it was sent
  };
  static constexpr std::size_t kNoData = static_cast<std::size_t>(-1);
  ItemState State(std::size_t place) const {
    return place + front_ < items_.size() ? items_[place + front_].state : kWaiting;
  }
  const BYTE* DataOf(const Item& i) const { return i.at == kNoData || !i.desc.Length ? nullptr : &data_[i.at]; }
  // Adds the item (its data copied into the group's); a group makes room
  // for the usual few requests and their data at its first.
  void Append(Item i, const BYTE* data);
  static constexpr std::size_t kUsualItems = 8, kUsualData = 256;
  void TakeHeld();
  // Traces the refusal of the request.
  static void Refuse(Item& refused);
  // Past the requests that go only after the one just refused.
  void SkipFollowers();
  friend BOOL ReceiveWithPosted(GT4_PRIM_DESC*, LPOVERLAPPED);
  friend void SendPostedBeforeMvip();
  std::vector<Item> items_;
  std::vector<BYTE> data_;
  std::size_t next_ = 0;   // the first request not tried
  std::size_t front_ = 0;  // held requests taken in front of the group's own
};

BOOL gbInitDlgOnNet();
BOOL gbEndDlgOnNet();
void gvNetInitAbortCard(NetCardEntry& card);
void gvNetStopCard(NetCardEntry& card);
// Starts a call session on the card ('I' listening or 'O'); the record or null.
CallRecord* gpNetStartCallOnCard(BYTE network, BYTE direction, CallRecord* record);
// The same start in two steps, so that its MGR_OPEN_USER can go with other
// requests: the first takes the record (none given) and adds the request to
// the group, the second, once the group was sent, makes the record a call
// session when the request was sent, else gives back a record it took (the
// failure traced only when the request was tried). The record or null.
struct CallStart {
  CallRecord* record = nullptr;
  bool taken = false;
  std::size_t place = 0;
};
CallStart PrepareCallOnCard(BYTE network, BYTE direction, CallRecord* record, PrimGroup& group);
CallRecord* FinishCallOnCard(const CallStart& start, const PrimGroup& group);
// Answers an offered call with MGR_IDENT_ACCEPT (7) or MGR_IDENT_REJECT (8)
// carrying the two saved fragments; 1 when both were sent.
BOOL gbNetSendIdResp(CallRecord& r, BYTE type);
// The same answer added to a group: the place of its second fragment (sent
// only when the first was).
std::size_t AddIdResp(PrimGroup& group, CallRecord& r, BYTE type);
// The call session's teardown: stepwise 1 sends the next request only (its
// answer continues), 0 sends every request at once (together).
void gvNetResetCall(CallRecord& r, int stepwise);
// Every active call of the card is reset (its modem told, its session's
// requests sent at once) and the card's listening count set to 0. A record
// whose session was open is kept until the board confirms the close.
BOOL gbNetResetCard(BYTE network);
// A call whose set-up failed: its session taken down step by step; an
// outgoing call's modem gets DM_CC_CONN_ACK cause 1.
BOOL bNetAbortCallOnFailure(CallRecord& r);
// A failed outgoing call moved to another ready network card it has not
// tried (when its modem's card is shared); 1 when one was started.
BOOL bNetPlaceNewCall(CallRecord& failed);
// Sends every teardown request of the call at once. The record is freed when
// its session was never opened; otherwise it stays LINE_DISCONNECTING and
// out of reach of the supervision until the board's MGR_USER_CLOSED.
void gvNetReleaseCall(CallRecord& r);
// Takes a finished record out of the active queue and frees it.
void gvNetFreeCall(CallRecord& r);
// The call's END in the event log, when its BEGIN is there and its END is not
// yet: "END Call n - Duration d (cause)", d the seconds since it connected,
// the cause made from the format.
void gvLogCallEnd(CallRecord& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The network dispatcher (references 0-119 and 124-127).
BOOL gbHandleNetEvent(ReceiveSlot* first);

}  // namespace cvntrunk
