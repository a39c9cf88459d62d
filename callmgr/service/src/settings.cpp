#include "cvntrunk/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "win32/scoped_key.h"
#include "win32/win32.h"

namespace cvntrunk {
namespace {

enum class Read { Absent, Value, Bad };

// A REG_DWORD value.
Read Dword(HKEY key, const char* name, DWORD& value) {
  if (!key) return Read::Absent;
  switch (orb::registry::QueryDword(key, name, &value)) {
    case ERROR_SUCCESS: return Read::Value;
    case ERROR_INVALID_DATATYPE: return Read::Bad;
    default: return Read::Absent;
  }
}

// A REG_SZ value that fits `room` bytes with its terminator.
Read Text(HKEY key, const char* name, char* out, DWORD room) {
  if (!key) return Read::Absent;
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return Read::Absent;
  if (r != ERROR_SUCCESS) return Read::Absent;
  if (type != REG_SZ || size > room) return Read::Bad;
  std::string buffer(size + 1, '\0');
  r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (r != ERROR_SUCCESS) return Read::Bad;
  std::snprintf(out, room, "%s", buffer.c_str());
  return Read::Value;
}

// A REG_BINARY value of at most 16 bytes (longer ones are absent).
Read Binary(HKEY key, const char* name, BearerValue& out) {
  if (!key) return Read::Absent;
  DWORD type = 0;
  BYTE data[16];
  DWORD size = sizeof data;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, data, &size);
  if (r != ERROR_SUCCESS) return Read::Absent;
  if (type != REG_BINARY) return Read::Bad;
  out.length = static_cast<BYTE>(size);
  std::memcpy(out.bytes, data, size);
  return Read::Value;
}

// The name as the traces give it: without a final "K".
std::string Short(const char* name) {
  std::string s = name;
  if (!s.empty() && s.back() == 'K') s.pop_back();
  return s;
}

orb::registry::ScopedKey OpenParameters() {
  orb::registry::ScopedKey key;
  key.Open(HKEY_LOCAL_MACHINE, kParametersKey);
  return key;
}

// The trace values; 0 after reporting the first bad one.
BOOL TraceValues(HKEY key, const char* function) {
  TraceSettings& t = Trace();
  DWORD v = 0;
  auto bad = [&](const char* name) {
    // Before the service runs, the report must reach the event log.
    if (std::strcmp(function, "bGetLogDbgCfg") == 0) t.logLevel = 2;
    bTrace(cvntrunklog::MSG_INIT_ERROR, "[%s] : incorrect %s parameter\n", function, name);
    return FALSE;
  };
  Read r = Dword(key, "LogLevel", v);
  if (r == Read::Bad) return bad("LogLevel");
  t.logLevel = r == Read::Value ? static_cast<BYTE>(v) : 1;
  bTrace(TRACE_LINE, "[%s] : LogLevel %d\n", function, t.logLevel);
  char file[261] = {};
  r = Text(key, "DebugFileName", file, sizeof file - 1);
  if (r == Read::Bad) return bad("DebugFileName");
  t.fileName = r == Read::Value ? file : "cvntrunk.dbg";
  bTrace(TRACE_LINE, "[%s] : DebugFileName %s\n", function, t.fileName.c_str());
  r = Dword(key, "DebugMaxSize", v);
  if (r == Read::Bad) return bad("DebugMaxSize");
  t.maxSize = r == Read::Value ? v : 1000000;
  bTrace(TRACE_LINE, "[%s] : DebugMaxSize %d\n", function, static_cast<int>(t.maxSize));
  r = Dword(key, "DebugTrace", v);
  if (r == Read::Bad) return bad("DebugTrace");
  t.on = r == Read::Value ? (v & 0xFF) != 0 : false;
  bTrace(TRACE_LINE, "[%s] : DebugTrace %d\n", function, t.on ? 1 : 0);
  return TRUE;
}

}  // namespace

ServiceSettings& Settings() {
  static ServiceSettings settings;
  return settings;
}

BOOL bGetSrvCfg() {
  ServiceSettings s;
  const orb::registry::ScopedKey held = OpenParameters();
  const HKEY key = held.get();
  if (!key) bTrace(TRACE_NOTABLE, "[bGetSrvCfg] : Service parameters key not accessible: defaults\n");
  auto bad = [&](const std::string& name) {
    bTrace(cvntrunklog::MSG_INIT_ERROR, "[bGetSrvCfg] : incorrect %s parameter\n", name.c_str());
    return FALSE;
  };
  Read r = Text(key, "FilteringStack", s.filteringStack, sizeof s.filteringStack);
  if (r == Read::Bad) return bad("FilteringStack");
  bTrace(TRACE_LINE, "[bGetSrvCfg] : FilteringStack %s\n", s.filteringStack);
  DWORD v = 0;
  r = Dword(key, "MaxListen", v);
  if (r == Read::Bad) return bad("MaxListen");
  if (r == Read::Value) s.maxListen = static_cast<BYTE>(v);
  bTrace(TRACE_LINE, "[bGetSrvCfg] : MaxListen %d\n", s.maxListen);
  if (!TraceValues(key, "bGetSrvCfg")) return FALSE;
  r = Dword(key, "MonCnctTimer", v);
  if (r == Read::Bad) return bad("MonCnctTimer");
  if (r == Read::Value) s.monCnctTimer = static_cast<WORD>(v);
  bTrace(TRACE_LINE, "[bGetSrvCfg] : MonCnctTimer %d\n", s.monCnctTimer);
  struct Bearer {
    const char* name;
    bool incoming;
    BYTE type;
  } bearers[] = {
      {"IBC_DATA_64K", true, CHAN_DATA_64K},      {"IBC_DATA_56K", true, CHAN_DATA_56K},
      {"IBC_SPEECH_ALAW", true, CHAN_SPEECH_ALAW}, {"IBC_SPEECH_ULAW", true, CHAN_SPEECH_ULAW},
      {"IBC_3KHZ", true, CHAN_3KHZ},              {"OBC_DATA_64K", false, CHAN_DATA_64K},
      {"OBC_DATA_56K", false, CHAN_DATA_56K},     {"OBC_SPEECH_ALAW", false, CHAN_SPEECH_ALAW},
      {"OBC_SPEECH_ULAW", false, CHAN_SPEECH_ULAW}, {"OBC_3KHZ", false, CHAN_3KHZ},
  };
  for (const Bearer& b : bearers) {
    BearerValue& value = (b.incoming ? s.incoming : s.outgoing).byType[b.type];
    r = Binary(key, b.name, value);
    if (r == Read::Bad) return bad(Short(b.name));
    std::string bytes;
    for (BYTE i = 0; i < value.length && bytes.size() < 250; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%x ", value.bytes[i]);
      bytes += hex;
    }
    bTrace(TRACE_LINE, "[bGetSrvCfg] : %s %s\n", Short(b.name).c_str(), bytes.c_str());
  }
  r = Dword(key, "SendAlert", v);
  if (r == Read::Bad) return bad("SendAlert");
  if (r == Read::Value) s.sendAlert = static_cast<BYTE>(v);
  bTrace(TRACE_LINE, "[bGetSrvCfg] : SendAlert %d\n", s.sendAlert);
  Settings() = s;
  return TRUE;
}

BOOL bGetLogDbgCfg() {
  const orb::registry::ScopedKey key = OpenParameters();
  if (!key) {
    Trace().logLevel = 2;
    bTrace(cvntrunklog::MSG_INIT_ERROR, "[bGetLogDbgCfg] : Service parameters key not accessible\n");
    return FALSE;
  }
  return TraceValues(key.get(), "bGetLogDbgCfg");
}

}  // namespace cvntrunk
