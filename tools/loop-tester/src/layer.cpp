// The tester's host-API layer: one client at a time with its receive thread,
// the send operations, the profile record of the loop calls and the texts of
// disconnect reasons and ports.
#include <atomic>
#include <mutex>
#include <utility>
#include <cstdio>
#include <cstring>

#include "bytes/bytes.h"
#include "echobench/echobench.h"
#include "engine_internal.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

constexpr WORD kReceiveRoom = 4095;
constexpr DWORD kClientMode = 0x0200000F;

const TesterHostApi kGt4 = {GT4GetVersion, GT4OpenClient, GT4CloseClient, GT4SendPrim, GT4GetPrim,
                            GetOverlappedResult};
std::atomic<const TesterHostApi*> g_api{&kGt4};

// One receive thread and what it receives into. It outlives the thread until
// the client is closed, so that a receive still pending at the driver never
// writes into freed memory.
struct Receiver {
  EchoBenchContext* context = nullptr;
  GT4_HANDLE client = nullptr;
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  GT4_PRIM_DESC desc{};
  BYTE buffer[kReceiveRoom + 1] = {};
  // A receive left pending when the thread stops is ended by the client's
  // close, after the thread is gone: its OVERLAPPED and event live here.
  OVERLAPPED ov{};
  HANDLE received = nullptr;
};

std::mutex g_receiversLock;
Receiver* g_current = nullptr;  // of the open client
Receiver* g_retired = nullptr;  // closed from its own thread, joined at the next open
std::atomic<int> g_running{0};

BYTE g_sendBuffer[2048];
void* g_window = nullptr;

LONG Refused() { return -static_cast<LONG>(GetLastError() & 0xFFFF); }

using orb::bytes::PutBe16;

DWORD ReceiveThread(LPVOID arg) {
  auto* r = static_cast<Receiver*>(arg);
  const TesterHostApi* api = g_api.load();
  HANDLE received = r->received;
  DWORD code = 0;
  for (;;) {
    if (WaitForSingleObject(r->stop, 0) == WAIT_OBJECT_0) break;
    ResetEvent(received);
    r->desc = GT4_PRIM_DESC{};
    r->desc.Session = 0xFFFF;
    r->desc.Data = r->buffer;
    r->desc.Length = kReceiveRoom;
    OVERLAPPED& ov = r->ov;
    ov = OVERLAPPED{};
    ov.hEvent = received;
    if (!api->getPrim(r->client, &r->desc, sizeof r->desc, &ov)) {
      DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) {
        code = static_cast<DWORD>(-static_cast<LONG>(error & 0xFFFF));
        break;
      }
      HANDLE both[2] = {received, r->stop};
      DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (w != WAIT_OBJECT_0) break;
      DWORD got = 0;
      if (!api->overlappedResult(r->client->Device, &ov, &got, TRUE) || got != 28) continue;
    }
    EngineDeliver(r->context, &r->desc, r->stop);
  }
  g_running.fetch_sub(1);
  return code;
}

void Join(Receiver* r) {
  if (!r) return;
  if (r->thread) {
    WaitForSingleObject(r->thread, INFINITE);
    CloseHandle(r->thread);
  }
  if (r->stop) CloseHandle(r->stop);
  if (r->received) CloseHandle(r->received);
  delete r;
}

}  // namespace

void SetTesterHostApi(const TesterHostApi* api) { g_api.store(api ? api : &kGt4); }
DWORD TesterGetVersion() { return g_api.load()->getVersion(); }

GT4_HANDLE OpenTesterClient(EchoBenchContext* c, void* window) {
  const TesterHostApi* api = g_api.load();
  Receiver* retired;
  {
    std::lock_guard g(g_receiversLock);
    retired = std::exchange(g_retired, nullptr);
  }
  Join(retired);
  g_window = window;
  GT4_HANDLE client = api->openClient(kClientMode, 0, 0);
  if (!client) return nullptr;
  auto* r = new Receiver;
  r->context = c;
  r->client = client;
  r->stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  r->received = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_running.fetch_add(1);
  r->thread = r->stop && r->received ? CreateThread(nullptr, 0, ReceiveThread, r, 0, &r->threadId) : nullptr;
  if (!r->thread) {
    g_running.fetch_sub(1);
    api->closeClient(client);
    Join(r);
    return nullptr;
  }
  std::lock_guard g(g_receiversLock);
  g_current = r;
  return client;
}

LONG CloseTesterClient(GT4_HANDLE client) {
  const TesterHostApi* api = g_api.load();
  Receiver* r = nullptr;
  {
    std::lock_guard g(g_receiversLock);
    if (g_current && g_current->client == client) r = std::exchange(g_current, nullptr);
  }
  if (!r) {
    if (client) api->closeClient(client);
    return 0;
  }
  SetEvent(r->stop);
  if (r->threadId == GetCurrentThreadId()) {
    // Closed from inside the engine on the receive thread itself: the thread
    // ends when the engine returns, and the next open waits for it.
    api->closeClient(client);
    Receiver* older;
    {
      std::lock_guard g(g_receiversLock);
      older = std::exchange(g_retired, r);
    }
    Join(older);
    return 0;
  }
  WaitForSingleObject(r->thread, INFINITE);
  api->closeClient(client);
  Join(r);
  return 0;
}

BOOL TesterReceiveThreadRunning() { return g_running.load() > 0; }

void JoinRetiredTesterThread() {
  Receiver* retired;
  {
    std::lock_guard g(g_receiversLock);
    retired = std::exchange(g_retired, nullptr);
  }
  Join(retired);
}

LONG SendTesterPrim(GT4_HANDLE client, const GT4_PRIM_HDR* header, const BYTE* data) {
  GT4_PRIM_DESC d{};
  d.Code = header->Code;
  d.Session = header->User;
  std::memcpy(d.Param, header->Address, sizeof d.Param);
  d.Length = header->Length;
  d.Flags = header->Flags;
  d.Data = header->Length ? const_cast<BYTE*>(data) : nullptr;
  if (!client) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Refused();
  }
  return g_api.load()->sendPrim(client, &d, sizeof d) ? 0 : Refused();
}

BYTE* TesterSendBuffer() { return g_sendBuffer; }

LONG SendOpenUser(EchoBenchContext* c, int channel, int adapter) {
  std::memset(g_sendBuffer, 0, sizeof g_sendBuffer);
  GT4_PRIM_HDR h;
  PRIMHdrOpenUser(&h, static_cast<BYTE>(channel));
  g_sendBuffer[0] = 0xFF;
  g_sendBuffer[1] = 0xFF;
  PutBe16(g_sendBuffer + 2, static_cast<WORD>(adapter));
  h.Length = 4;
  LONG r = SendTesterPrim(c->client, &h, g_sendBuffer);
  if (r == 0 && (channel == 0 || channel == 1)) c->userOpen[channel] = 1;
  return r;
}

LONG SendCloseUser(EchoBenchContext* c, int channel) {
  if (channel == 0 || channel == 1) c->userOpen[channel] = 0;
  GT4_PRIM_HDR h;
  PRIMHdrCloseUser(&h, static_cast<BYTE>(channel));
  return SendTesterPrim(c->client, &h, nullptr);
}

LONG SendAddProfile(EchoBenchContext* c, int channel, const BYTE* record, int length) {
  GT4_PRIM_HDR h;
  PRIMHdrInit(&h, MGR_ADD_PROFILE, static_cast<BYTE>(channel));
  h.Length = static_cast<WORD>(length);
  return SendTesterPrim(c->client, &h, record);
}

LONG SendDeleteName(EchoBenchContext* c, int channel, const char* name) {
  GT4_PRIM_HDR h;
  PRIMHdrDeleteName(&h, static_cast<BYTE>(channel), g_sendBuffer, name);
  return SendTesterPrim(c->client, &h, g_sendBuffer);
}

LONG SendOpenStack(EchoBenchContext* c, int channel, const char* name) {
  GT4_PRIM_HDR h;
  PRIMHdrOpenStack(&h, static_cast<BYTE>(channel), g_sendBuffer, name);
  return SendTesterPrim(c->client, &h, g_sendBuffer);
}

LONG SendAddProfileStack(EchoBenchContext* c, int channel, const char* definition) {
  GT4_PRIM_HDR h;
  PRIMHdrAddProfileStack(&h, static_cast<BYTE>(channel), g_sendBuffer, definition);
  return SendTesterPrim(c->client, &h, g_sendBuffer);
}

LONG SendLinkStack(EchoBenchContext* c, int channel, WORD value) {
  GT4_PRIM_HDR h;
  PRIMHdrLinkStack(&h, static_cast<BYTE>(channel), g_sendBuffer, value);
  return SendTesterPrim(c->client, &h, g_sendBuffer);
}

LONG SendUnlinkStack(EchoBenchContext* c, int channel) {
  GT4_PRIM_HDR h;
  PRIMHdrUnlinkStack(&h, static_cast<BYTE>(channel));
  return SendTesterPrim(c->client, &h, nullptr);
}

LONG SendCloseStack(EchoBenchContext* c, int channel) {
  GT4_PRIM_HDR h;
  PRIMHdrCloseStack(&h, static_cast<BYTE>(channel));
  return SendTesterPrim(c->client, &h, nullptr);
}

LONG SendData(EchoBenchContext* c, int channel, const BYTE* data, int length) {
  if (length < 0 || length > static_cast<int>(sizeof g_sendBuffer)) length = sizeof g_sendBuffer;
  std::memmove(g_sendBuffer, data, static_cast<size_t>(length));
  GT4_PRIM_HDR h;
  PRIMHdrDataReq(&h, static_cast<BYTE>(channel), static_cast<WORD>(length));
  return SendTesterPrim(c->client, &h, g_sendBuffer);
}

LONG SendDataAck(EchoBenchContext* c, int channel) {
  GT4_PRIM_HDR h;
  BYTE* address = PRIMHdrDataAck(&h, static_cast<BYTE>(channel));
  // One indication taken: the board may send the next one. Without the count
  // it holds the indications at its receive window and the test stalls.
  address[7] = 1;
  return SendTesterPrim(c->client, &h, nullptr);
}

int BuildLoopProfile(BYTE* b, const char* name, int direction, int port, int variant, const char* number,
                     const char* subAddress) {
  std::memset(b, 0, 36);
  std::strncpy(reinterpret_cast<char*>(b), name, 15);
  PutBe16(b + 22, 0x0010);
  PutBe16(b + 24, static_cast<WORD>(direction));
  int at = 36;
  b[at++] = 0x41;
  b[at++] = 2;
  b[at++] = static_cast<BYTE>(port);
  b[at++] = 0xFF;
  size_t n = number ? std::strlen(number) : 0;
  if (n > 0) {
    if (n > 32) n = 32;
    b[at++] = 0x01;
    if (variant == 1 || variant == 2) {
      b[at++] = static_cast<BYTE>(n + 2);
      b[at++] = 0x2C;
      b[at++] = static_cast<BYTE>(n);
    } else {
      b[at++] = static_cast<BYTE>(n + 3);
      b[at++] = 0x70;
      b[at++] = static_cast<BYTE>(n + 1);
      b[at++] = variant == 4 ? 0x81 : 0x80;
    }
    std::memcpy(b + at, number, n);
    at += static_cast<int>(n);
  }
  size_t s = subAddress ? std::strlen(subAddress) : 0;
  if (s > 0) {
    if (s > 32) s = 32;
    b[at++] = direction == 2 ? 0x01 : 0x21;
    b[at++] = static_cast<BYTE>(s + 3);
    b[at++] = 0x71;
    b[at++] = static_cast<BYTE>(s + 1);
    b[at++] = 0x80;
    std::memcpy(b + at, subAddress, s);
    at += static_cast<int>(s);
  }
  b[at++] = 0x61;
  b[at++] = 1;
  b[at++] = 1;
  return at;
}

namespace {

struct Cause {
  int value;
  const char* text;
};

constexpr Cause kCauses[] = {
    {1, "Unallocated call number"},
    {2, "No route to specified transit network"},
    {3, "No route to destination"},
    {6, "Channel unacceptable"},
    {7, "Call awarded and being delivered in an established channel"},
    {16, "Normal call clearing"},
    {17, "User busy"},
    {18, "No user responding"},
    {19, "No answer from user"},
    {21, "Call rejected"},
    {22, "Number changed"},
    {24, "Number not attributed"},
    {26, "Non-selected user clearing"},
    {27, "Destination out of order"},
    {28, "Invalid number format"},
    {29, "Facility rejected"},
    {30, "Response to STATUS ENQUIRY"},
    {31, "Normal, unspecified"},
    {34, "No circuit/channel available"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Switching equipment congestion"},
    {43, "Access information discarded"},
    {44, "Requested circuit/channel not available"},
    {47, "Resources unavailable, unspecified"},
    {49, "Quality of service unavailable"},
    {50, "Requested facility not subscribed"},
    {57, "Bearer capability not authorized"},
    {58, "Bearer capability not presently available"},
    {59, "Calling restriction"},
    {60, "National call transfer rejected"},
    {62, "Service not granted"},
    {63, "Service or option not available, unspecified"},
    {65, "Bearer capability not implemented"},
    {66, "Channel type not implemented"},
    {69, "Requested facility not implemented"},
    {70, "Only restricted digital information bearer capability is available"},
    {79, "Service or option not implemented, unspecified"},
    {81, "Invalid call reference value"},
    {82, "Identified channel does not exist"},
    {83, "A suspended call exists, but this call identity does not"},
    {84, "Call identity in use"},
    {85, "No call suspended"},
    {86, "Call having the requested call identity has been cleared"},
    {88, "Incompatible destination"},
    {91, "Invalid transit network selection"},
    {92, "Wrong service complement parameter"},
    {95, "Invalid message, unspecified"},
    {96, "Mandatory information element is missing"},
    {97, "Message type non-existent or not implemented"},
    {98, "Incompatible message with call state"},
    {99, "Information element non existent, or not implemented"},
    {100, "Invalid information element contents"},
    {101, "Message not compatible with call state"},
    {102, "Recovery on timer expiry"},
    {103, "Message received with a mandatory element of incorrect length"},
    {111, "Protocol error, unspecified"},
    {113, "Support service unavailable"},
    {114, "End to end information transfer impossible"},
    {126, "Passing in conversation position"},
    {127, "Interworking, not specified"},
    {129, "TEI lost or refused"},
    {130, "LAPD broken(DISC or SABM reception)"},
    {131, "No network response (max counter value N200 reached)"},
    {132, "Physical level activation problem"},
    {133, "Physical level activation problem"},
    {134, "SPID configuration problem"},
};

void Put(char* out, int room, const char* text) {
  if (room <= 0) return;
  std::snprintf(out, static_cast<size_t>(room), "%s", text);
}

void Append(char* out, int room, const char* text) {
  size_t n = std::strlen(out);
  if (static_cast<int>(n) + 1 >= room) return;
  std::snprintf(out + n, static_cast<size_t>(room) - n, "%s", text);
}

using orb::bytes::GetBe16;

}  // namespace

void CauseText(int cause, char* text, int room) {
  Put(text, room, "");
  for (const Cause& c : kCauses)
    if (c.value == cause) return Put(text, room, c.text);
}

int DisconnectText(const BYTE param[8], char* text, int room) {
  Put(text, room, "");
  if (GetBe16(param) != 0x0010) return 0;
  WORD reasonClass = GetBe16(param + 4);
  WORD reason = GetBe16(param + 6);
  if (reasonClass != 6) {
    Put(text, room, "Connection failed\n");
    return 1;
  }
  if (reason == 16) return 0;
  CauseText(reason, text, room);
  if (text[0] == '\0') return 0;
  Append(text, room, "\n");
  return 1;
}

void PortText(int what, int value, char* text, int room) {
  Put(text, room, "");
  switch (what) {
    case 1:
      switch (value) {
        case 0x00: case 0x10: case 0x40: case 0x60: return Put(text, room, "Orbcard 96");
        case 0x20: return Put(text, room, "K51x-%dP-BRI-ST");
        case 0x30: return Put(text, room, "K51x-%dP-PRI");
        case 0x50: return Put(text, room, "Parallel");
        case 0x70: return Put(text, room, "Orbcard ISDN");
        case 0x80: return Put(text, room, "K51x-%dP-BRI-U");
        default: return;
      }
    case 4: {
      static const char* const kStates[] = {"Undefined", "Inactive", "Active", "Suspended"};
      return Put(text, room, value >= 0 && value <= 3 ? kStates[value] : "?");
    }
    case 5: {
      bool primary = (value & 0x10) != 0;
      if (!primary) {
        Put(text, room, "BRI");
      } else {
        Put(text, room, "PRI ");
        Append(text, room, (value & 0x40) ? "T1" : "E1");
      }
      switch (value & 0x0F) {
        case 0: Append(text, room, " ETSI"); break;
        case 1: Append(text, room, " NI-1"); break;
        case 2: Append(text, room, " AT&T 5ESS Custom"); break;
        default: break;
      }
      if (primary && !(value & 0x20)) Append(text, room, " CRC4");
      if (value & 0x80) Append(text, room, " Network side");
      return;
    }
    default: return;
  }
}
