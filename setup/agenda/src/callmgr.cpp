#include "agenda/callmgr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "win32/error.h"

namespace {

// Tag lists: the further parameters, then the bearer capability the call
// must carry (3.1 kHz audio; speech A-law; speech mu-law).
const BYTE kCommon[] = {0x61, 1, 0x00, 0x41, 2, 0xFF, 0xFF, 0x42, 1, 0x04};
const BYTE kBearer0[] = {0x21, 4, 0x04, 0x02, 0x90, 0x90};
const BYTE kBearer1[] = {0x21, 5, 0x04, 0x03, 0x80, 0x90, 0xA3};
const BYTE kBearer2[] = {0x21, 5, 0x04, 0x03, 0x80, 0x90, 0xA1};

// The text of a host-API status in a message.
void StatusText(DWORD status, char* out, size_t size) { std::snprintf(out, size, "0x%08X", status); }

}  // namespace

void AGDBuildCallMgrObjects(AGD_CALLMGR_OBJECTS* o) {
  std::memset(o, 0, sizeof *o);
  std::string definition = AGD_CM_STACK "=";
  const struct {
    const BYTE* bearer;
    size_t size;
  } bearers[AGD_CM_PROFILES] = {{kBearer0, sizeof kBearer0}, {kBearer1, sizeof kBearer1}, {kBearer2, sizeof kBearer2}};
  for (DWORD i = 0; i < AGD_CM_PROFILES; ++i) {
    BYTE* r = o->Profile[i].Record;
    std::snprintf(reinterpret_cast<char*>(r), AGD_NAME, "PISDN_CFGC_CM%02u", static_cast<unsigned>(i));
    r[22] = 0x00;  // module id 0x0010, big-endian
    r[23] = 0x10;
    r[24] = 3;
    r[25] = 1;  // incoming
    BYTE* tags = r + AGD_PROFILE_HEAD;
    std::memcpy(tags, kCommon, sizeof kCommon);
    std::memcpy(tags + sizeof kCommon, bearers[i].bearer, bearers[i].size);
    o->Profile[i].TagLength = static_cast<DWORD>(sizeof kCommon + bearers[i].size);
    if (i) definition += "|";
    definition += reinterpret_cast<char*>(r);
  }
  std::snprintf(o->Definition, sizeof o->Definition, "%s", definition.c_str());
}

DWORD AGDInstallCallMgrObjects(HWND owner, DWORD card) {
  AGD_CALLMGR_OBJECTS o;
  AGDBuildCallMgrObjects(&o);
  GT4_HANDLE client = AGDOpenClient();
  if (!client) {
    AGDMessage(owner, 14000, 15039, AGD_ICON_STOP, GetLastError());
    return 3;
  }
  DWORD answer = 2;
  char read[256] = AGD_CM_STACK;
  if (!AGDRequest(client, card, AGD_CODE(AGD_READ, AGD_KIND_STACK, 0), read, sizeof read)) {
    char text[32];
    for (DWORD i = 0; i < AGD_CM_PROFILES; ++i) {
      BYTE* r = o.Profile[i].Record;
      if (AGDRequest(client, card, AGD_CODE(AGD_WRITE, AGD_KIND_PROFILE, AGD_ADD_ONLY | AGD_MARK_LOAD), r,
                     AGD_PROFILE_HEAD + o.Profile[i].TagLength) ||
          GetLastError() == GT4_ERR_DATA_ALREADY_EXIST)
        continue;
      StatusText(GetLastError(), text, sizeof text);
      AGDMessage(owner, 14000, 15061, AGD_ICON_STOP, static_cast<int>(card), text, reinterpret_cast<char*>(r));
      answer = 3;
    }
    if (!AGDRequest(client, card, AGD_CODE(AGD_WRITE, AGD_KIND_STACK, AGD_ADD_ONLY), o.Definition,
                    static_cast<DWORD>(std::strlen(o.Definition) + 1)) &&
        GetLastError() != GT4_ERR_DATA_ALREADY_EXIST) {
      StatusText(GetLastError(), text, sizeof text);
      AGDMessage(owner, 14000, 15069, AGD_ICON_STOP, static_cast<int>(card), text, o.Definition);
      answer = 3;
    }
  }
  AGDCloseClient(client);
  return answer;
}
