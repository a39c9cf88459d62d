#include "prim/prim.h"

#include <cstring>
#include <vector>

#include "bytes/bytes.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/sync.h"

namespace {

LONG Refused() { return -static_cast<LONG>(GetLastError() & 0xFFFF); }

BYTE* CopyText(GT4_PRIM_HDR* h, BYTE* data, const char* text) {
  size_t n = std::strlen(text) + 1;
  std::memcpy(data, text, n);
  h->Length = static_cast<WORD>(n);
  return data + n;
}

// The data of the thread's last receive, which its descriptor points at.
thread_local BYTE t_received[PRIM_RECEIVE_ROOM + 1];

using orb::bytes::PutBe16;

}  // namespace

BYTE* PRIMHdrInit(GT4_PRIM_HDR* h, WORD code, BYTE user) {
  h->Code = code;
  h->User = user;
  std::memset(h->Address, 0, sizeof h->Address);
  h->Length = 0;
  h->Flags = 0;
  return h->Address;
}

BYTE* PRIMHdrCloseUser(GT4_PRIM_HDR* h, BYTE user) { return PRIMHdrInit(h, MGR_CLOSE_USER, user); }
BYTE* PRIMHdrOpenUser(GT4_PRIM_HDR* h, BYTE user) { return PRIMHdrInit(h, MGR_OPEN_USER, user); }
BYTE* PRIMHdrCloseStack(GT4_PRIM_HDR* h, BYTE user) { return PRIMHdrInit(h, MGR_CLOSE_STACK, user); }

BYTE* PRIMHdrOpenStack(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* stackName) {
  PRIMHdrInit(h, MGR_OPEN_STACK, user);
  return CopyText(h, data, stackName);
}

BYTE* PRIMHdrUnlinkStack(GT4_PRIM_HDR* h, BYTE user) { return PRIMHdrInit(h, MGR_UNLINK_STACK, user); }

BYTE* PRIMHdrLinkStack(GT4_PRIM_HDR* h, BYTE user, BYTE* data, WORD value) {
  BYTE* address = PRIMHdrInit(h, MGR_LINK_STACK, user);
  PutBe16(data, value);
  h->Length = 2;
  return address;
}

BYTE* PRIMHdrLinkStackName(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* name) {
  PRIMHdrInit(h, MGR_LINK_STACK, user);
  return CopyText(h, data, name);
}

BYTE* PRIMHdrIdentAccept(GT4_PRIM_HDR* h, BYTE user, WORD length, BYTE flags) {
  BYTE* address = PRIMHdrInit(h, MGR_IDENT_ACCEPT, user);
  h->Length = length;
  h->Flags = flags;
  return address;
}

BYTE* PRIMHdrAddProfileStack(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* definition) {
  PRIMHdrInit(h, MGR_ADD_PROFILE_STACK, user);
  return CopyText(h, data, definition);
}

BYTE* PRIMHdrDeleteName(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* name) {
  PRIMHdrInit(h, MGR_DELETE_NAME, user);
  return CopyText(h, data, name);
}

BYTE* PRIMHdrQueryNameList(GT4_PRIM_HDR* h, BYTE user) { return PRIMHdrInit(h, MGR_QUERY_NAME_LIST, user); }

BYTE* PRIMHdrQueryName(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* name) {
  PRIMHdrInit(h, MGR_QUERY_NAME, user);
  return CopyText(h, data, name);
}

BYTE* PRIMHdrDataReq(GT4_PRIM_HDR* h, BYTE user, WORD length) {
  BYTE* address = PRIMHdrInit(h, STD_DATA_REQ, user);
  h->Length = length;
  return address;
}

BYTE* PRIMHdrDataAck(GT4_PRIM_HDR* h, BYTE user) { return PRIMHdrInit(h, STD_DATA_ACK, user); }

GT4_HANDLE PRIMOpenSession() {
  if (GT4GetVersion() == 0) return nullptr;
  return GT4OpenClient(PRIM_CLIENT_MODE, 0, 0);
}

void PRIMCloseSession(GT4_HANDLE client) {
  if (client) GT4CloseClient(client);
}

LONG PRIMSend(GT4_HANDLE client, const GT4_PRIM_HDR* h, const BYTE* data) {
  GT4_PRIM_DESC d{};
  d.Code = h->Code;
  d.Session = h->User;
  std::memcpy(d.Param, h->Address, sizeof d.Param);
  d.Length = h->Length;
  d.Flags = h->Flags;
  d.Data = h->Length ? const_cast<BYTE*>(data) : nullptr;
  return GT4SendPrim(client, &d, sizeof d) ? 0 : Refused();
}

LONG PRIMReceive(GT4_HANDLE client, GT4_PRIM_DESC* desc) {
  if (!client || !desc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Refused();
  }
  // This exchange's own descriptor, buffer and event: nothing of it outlives
  // the call, so a late answer cannot reach the next one.
  std::vector<BYTE> buffer(PRIM_RECEIVE_ROOM);
  GT4_PRIM_DESC d{};
  d.Session = GT4_NO_SESSION;
  d.Length = PRIM_RECEIVE_ROOM;
  d.Data = buffer.data();
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!ov.hEvent) return Refused();
  LONG result = 0;
  if (!GT4GetPrim(client, &d, sizeof d, &ov)) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      result = -static_cast<LONG>(error & 0xFFFF);
    } else {
      DWORD got = 0;
      bool arrived = WaitForSingleObject(ov.hEvent, PRIM_RECEIVE_MS) == WAIT_OBJECT_0;
      if (!arrived) {
        // Withdrawn, and waited for, before its buffer goes.
        CancelIo(client->Device);
        GetOverlappedResult(client->Device, &ov, &got, TRUE);
        result = static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE);
      } else if (!GetOverlappedResult(client->Device, &ov, &got, TRUE) || got != 28) {
        result = static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE);
      }
    }
  }
  CloseHandle(ov.hEvent);
  if (result != 0) return result;
  DWORD n = d.Length <= PRIM_RECEIVE_ROOM ? d.Length : PRIM_RECEIVE_ROOM;
  std::memcpy(t_received, buffer.data(), n);
  *desc = d;
  desc->Length = static_cast<WORD>(n);
  desc->Data = t_received;
  return 0;
}

LONG PRIMSendOpenUser(GT4_HANDLE client, BYTE user, WORD port) {
  GT4_PRIM_HDR h;
  PRIMHdrOpenUser(&h, user);
  BYTE data[4] = {0xFF, 0xFF};
  PutBe16(data + 2, port);
  h.Length = 4;
  return PRIMSend(client, &h, data);
}

LONG PRIMSendCloseUser(GT4_HANDLE client, BYTE user) {
  GT4_PRIM_HDR h;
  PRIMHdrCloseUser(&h, user);
  return PRIMSend(client, &h, nullptr);
}

LONG PRIMGetVariable(GT4_HANDLE client, BYTE user, const BYTE address[8], DWORD maximum, BYTE* buffer) {
  GT4_PRIM_HDR h;
  PRIMHdrInit(&h, SVR_OPEN_USER, user);
  if (LONG r = PRIMSend(client, &h, nullptr)) return r;
  PRIMHdrInit(&h, SVR_GET_VAR, user);
  std::memcpy(h.Address, address, sizeof h.Address);
  LONG result = PRIMSend(client, &h, nullptr);
  if (result != 0) return result;
  for (;;) {
    GT4_PRIM_DESC d{};
    result = PRIMReceive(client, &d);
    if (result != 0) break;
    if (d.Code == SVR_VAR_IS) {
      DWORD n = d.Length < maximum ? d.Length : maximum;
      if (n) std::memcpy(buffer, d.Data, n);
      break;
    }
    if (d.Code == SVR_GET_VAR_ERR) {
      result = static_cast<LONG>(GT4_ERR_INVALID_PARAM);
      break;
    }
  }
  PRIMHdrInit(&h, SVR_CLOSE_USER, user);
  PRIMSend(client, &h, nullptr);
  return result;
}

BOOL PRIMReadSerialNumber(DWORD card, DWORD* serial) {
  GT4_HANDLE client = PRIMOpenSession();
  if (!client) return FALSE;
  if (PRIMSendOpenUser(client, 1, static_cast<WORD>(card)) != 0) {
    PRIMCloseSession(client);
    return FALSE;
  }
  static const BYTE kSerialAddress[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  BYTE bytes[4] = {};
  BOOL ok = PRIMGetVariable(client, 1, kSerialAddress, sizeof bytes, bytes) == 0;
  if (ok && serial) *serial = static_cast<DWORD>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  PRIMSendCloseUser(client, 1);
  PRIMCloseSession(client);
  return ok;
}
