// Test hooks that record what the engine parts post, and a small board.
#pragma once

#include <string>
#include <vector>

#include "decode/display.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_link.h"
#include "engine/trace_list.h"
#include "model/board_config.h"
#include "model/config_store.h"

namespace orb::analyzer::test {

struct Posted {
  WORD code;
  DWORD a;
  ULONG_PTR b;
  DWORD c;
};

// Records events and requests; display records are kept as their texts and
// freed at once, as the window would.
class RecordingHooks : public EngineHooks {
 public:
  RecordingHooks() { previous_ = SetEngineHooks(this); }
  ~RecordingHooks() override { SetEngineHooks(previous_); }

  BOOL PostEvent(WORD code, DWORD a, ULONG_PTR b, DWORD c, DWORD) override {
    if (code == EVT_DISPLAY_RECORD) {
      auto* r = reinterpret_cast<DisplayRecord*>(b);
      std::vector<std::string> lines;
      for (WORD i = 0; i < r->lineCount; ++i) lines.emplace_back(r->lines[i].text, r->lines[i].length);
      shown.push_back({r->sequence, r->flags, lines});
      b = r->sequence;
      FreeDisplayRecord(r);
    }
    events.push_back({code, a, b, c});
    return 1;
  }
  BOOL PostRequest(WORD code, DWORD a, ULONG_PTR b) override {
    requests.push_back({code, a, b, 0});
    return 1;
  }
  void NeutraliseDisplayEvents() override { ++neutralised; }

  // Carries out posted walk steps until none is left.
  void RunSteps() {
    while (!requests.empty()) {
      Posted p = requests.front();
      requests.erase(requests.begin());
      auto* list = reinterpret_cast<TraceList*>(p.b);
      if (p.code == REQ_RELEASE_STEP) ReleaseStep(list);
      if (p.code == REQ_REDISPLAY_STEP) RedisplayStep(list);
    }
  }
  std::vector<WORD> EventCodes() const {
    std::vector<WORD> v;
    for (const Posted& p : events) v.push_back(p.code);
    return v;
  }
  void Clear() {
    events.clear();
    shown.clear();
    requests.clear();
  }

  struct Shown {
    DWORD sequence;
    WORD flags;
    std::vector<std::string> lines;
  };
  std::vector<Posted> events;
  std::vector<Posted> requests;
  std::vector<Shown> shown;
  int neutralised = 0;

 private:
  EngineHooks* previous_;
};

struct LineSpec {
  BYTE type, port, channels;
};

// A board of the given lines (index = position), channels at their defaults.
inline BoardConfig* BuildBoard(std::initializer_list<LineSpec> specs) {
  BoardConfig* c = AllocBoardConfig(static_cast<BYTE>(specs.size()));
  BYTE i = 0;
  for (const LineSpec& s : specs) {
    LineRecord* l = &Lines(c)[i];
    l->type = s.type;
    l->index = i++;
    l->port = s.port;
    l->channelCount = s.channels;
    InitChannels(l);
  }
  return c;
}

// Board with an HDLC port 0x81 (D + 2 B), a T1 line 0x83 of 24 channels,
// an ATM line, and the modem bank of 4 modems; live and selected.
inline BoardConfig* InstallSampleBoard() {
  BoardConfig* c = BuildBoard({{0x81, 1, 3}, {0x83, 2, 24}, {0x13, 1, 1}, {0x20, 1, 4}});
  SetLiveBoardConfig(MakeBoardConfigRef(c));
  SelectBoardConfig(1);
  return c;
}

inline ObjectAddress Addr(std::initializer_list<BYTE> b) {
  ObjectAddress a{};
  int i = 0;
  for (BYTE x : b) a.bytes[i++] = x;
  return a;
}

// A frame record for an object, with bytes 0, 1, 2, ...
inline TraceRecord* MakeFrame(const ObjectAddress& a, WORD stored, WORD frameLength = 0) {
  TraceRecord* r = AllocTraceRecord(kTraceFrame, stored);
  r->frame.object = a;
  r->frame.frameLength = frameLength ? frameLength : stored;
  r->frame.time = TraceTime{9, 5, 7, 42};
  for (WORD i = 0; i < stored; ++i) TraceData(r)[i] = static_cast<BYTE>(i);
  return r;
}

inline TraceRecord* MakeEvent(WORD code, DWORD a = 0, DWORD b = 0) {
  TraceRecord* r = AllocTraceRecord(kTraceEvent, 0);
  r->event.code = code;
  r->event.a = a;
  r->event.b = b;
  return r;
}

}  // namespace orb::analyzer::test
