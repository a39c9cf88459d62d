#include "capture/capture_cli.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode/display.h"
#include "capture/engine.h"
#include "enginetypes/engine_error.h"
#include "engine/ui_requests.h"
#include "model/config_store.h"

namespace orb::analyzer {

namespace {

const char kUsage[] =
    "usage: orb-capture --replay FILE [--save FILE]\n"
    "       orb-capture --card N [--list] [--capture LINE[.CHANNEL]=PROTOCOL]... [--records COUNT] [--save FILE]\n";

struct Session {
  std::FILE* out;
  std::FILE* err;
  DWORD failures = 0;
  DWORD records = 0;  // display records printed

  void Print(const EngineItem& e) {
    switch (e.code) {
      case EVT_DISPLAY_RECORD: {
        auto* r = reinterpret_cast<DisplayRecord*>(e.b);
        for (WORD i = 0; i < r->lineCount; ++i) std::fprintf(out, "%s\n", r->lines[i].text);
        std::fputc('\n', out);
        std::fflush(out);  // each frame as it comes, also into a pipe or a file
        FreeDisplayRecord(r);
        ++records;
        break;
      }
      case EVT_ERROR:
      case EVT_QUEUE_OVERFLOW:
        std::fprintf(out, "engine error %u (%08X), detail %lu\n\n", EngineErrorNumber(e.a), e.a,
                     static_cast<unsigned long>(e.b));
        break;
      default:
        break;
    }
  }

  // Takes and prints events until one with the code; the event.
  EngineItem Until(WORD code) {
    return UntilAny([code](const EngineItem& e) { return e.code == code; });
  }
  // Takes and prints events until one the predicate takes; that event.
  template <typename Pred>
  EngineItem UntilAny(Pred pred) {
    EngineItem e{};
    for (;;) {
      WaitMultiQueue(GetEngine()->Events(), INFINITE);
      while (TakeEngineEvent(&e)) {
        Print(e);
        if (pred(e)) return e;
      }
    }
  }

  void Check(const EngineItem& e, const char* what, const char* path) {
    if (e.a == 0) return;
    std::fprintf(err, "orb-capture: %s %s failed: engine error %u (%08X)\n", what, path,
                 EngineErrorNumber(e.a), e.a);
    ++failures;
  }
};


// One --capture: an object id and a protocol code.
struct CaptureOrder {
  BYTE line = 0, channel = 0;  // from 1; channel 0: every channel of the line
  BYTE protocol = 0;
};

// LINE[.CHANNEL]=PROTOCOL with numbers from 1 and a protocol code 0..255.
bool ParseCapture(const char* text, CaptureOrder* out) {
  char* end = nullptr;
  unsigned long line = std::strtoul(text, &end, 10);
  unsigned long channel = 0;
  if (end == text || line < 1 || line > 255) return false;
  if (*end == '.') {
    const char* c = end + 1;
    channel = std::strtoul(c, &end, 10);
    if (end == c || channel < 1 || channel > kMaxChannels) return false;
  }
  if (*end != '=') return false;
  const char* p = end + 1;
  unsigned long protocol = std::strtoul(p, &end, 10);
  if (end == p || *end || protocol > 255) return false;
  *out = CaptureOrder{static_cast<BYTE>(line), static_cast<BYTE>(channel), static_cast<BYTE>(protocol)};
  return true;
}

const char* ClassName(BYTE cls) {
  switch (cls) {
    case kClassAtm: return "ATM";
    case kClassModem: return "digital modems";
    case kClassChannelised: return "channelised T1/E1";
    case kClassSr: return "SR";
    case kClassHdlc: return "HDLC";
    default: return "T1/E1";
  }
}

const char* ChannelKindName(BYTE kind) {
  switch (kind) {
    case kChannelD: return "D channel";
    case kChannelB: return "B channel";
    case kChannelSr: return "SR channel";
    case kChannelModem: return "modem";
    case kChannelAtm: return "ATM";
    case kChannelGroup: return "channel group";
    default: return "channel";
  }
}

// The card's lines and channels, one a line, numbered as --capture takes them.
void ListConfig(std::FILE* out, const BoardConfig* c) {
  std::fprintf(out, "card %u: board type %04X, %u lines\n", c->boardNumber, c->boardType, c->lineCount);
  for (BYTE i = 0; i < c->lineCount; ++i) {
    const LineRecord* l = &Lines(c)[i];
    BYTE count = l->channelCount > kMaxChannels ? BYTE{kMaxChannels} : l->channelCount;
    std::fprintf(out, "line %u: %s, type %02X, port %u, %u channels\n", i + 1, ClassName(l->Class()), l->type,
                 l->port, count);
    for (BYTE j = 0; j < count; ++j) {
      const ChannelRecord& ch = l->channels[j];
      std::fprintf(out, "  channel %u.%u: %s %u, %u kbit/s, protocol %u\n", i + 1, j + 1, ChannelKindName(ch.kind),
                   ch.channelId, ch.rate, ch.protocol);
    }
  }
  std::fputc('\n', out);
}

int RunLive(WORD card, bool list, const std::vector<CaptureOrder>& orders, long records, const char* save,
            std::FILE* out, std::FILE* err) {
  SetEngineBoard(1);
  EngineCore* engine = StartEngine(nullptr, nullptr, card);
  if (!engine) {
    std::fprintf(err, "orb-capture: the engine did not start: engine error %u\n", EngineErrorNumber(GetEngineError()));
    return 1;
  }
  Session s{out, err};
  // The card is discovered, or it cannot be reached.
  EngineItem found = s.UntilAny([](const EngineItem& e) { return e.code == EVT_CONFIG_SELECTED || e.code == EVT_ERROR; });
  BoardConfigRef config = AcquireSelectedBoardConfig();
  if (found.code == EVT_ERROR || !config) {
    std::fprintf(err, "orb-capture: card %u cannot be captured from: engine error %u (%08X), detail %lu\n", card,
                 EngineErrorNumber(found.a), found.a, static_cast<unsigned long>(found.b));
    ++s.failures;
  } else {
    if (list) ListConfig(out, config.get());
    for (const CaptureOrder& o : orders) {
      if (o.line > config->lineCount) {
        std::fprintf(err, "orb-capture: card %u has no line %u\n", card, o.line);
        ++s.failures;
        continue;
      }
      const LineRecord* l = &Lines(config.get())[o.line - 1];
      BYTE count = l->channelCount > kMaxChannels ? BYTE{kMaxChannels} : l->channelCount;
      if (o.channel > count || count == 0) {
        std::fprintf(err, "orb-capture: line %u has no channel %u\n", o.line, o.channel ? o.channel : 1);
        ++s.failures;
        continue;
      }
      DWORD id = ((config->boardNumber + 1u) & 0xFF) | DWORD{o.line} << 8 | DWORD{o.channel} << 16;
      RequestProtocol(id, o.protocol);
      // One answer per channel the order names.
      for (BYTE k = 0; k < (o.channel ? 1 : count); ++k) {
        EngineItem e = s.Until(EVT_PROTOCOL_SET);
        BYTE line = static_cast<BYTE>(e.b >> 8), channel = static_cast<BYTE>(e.b >> 16);
        if (e.a) {
          std::fprintf(err, "orb-capture: capture of channel %u.%u failed: engine error %u (%08X)\n", line, channel,
                       EngineErrorNumber(e.a), e.a);
          ++s.failures;
        } else {
          std::fprintf(out, "channel %u.%u: protocol %u\n\n", line, channel, e.c);
          std::fflush(out);
        }
      }
    }
    if (!s.failures && !orders.empty()) {
      if (records > 0) {
        DWORD goal = s.records + static_cast<DWORD>(records);
        s.UntilAny([&](const EngineItem&) { return s.records >= goal; });
      } else {
        // Until the user presses Enter or the input ends.
        std::fflush(out);
        std::thread([] {
          std::getchar();
          RequestEcho();
        }).detach();
        s.Until(EVT_ECHO);
      }
    }
  }
  config = BoardConfigRef();
  if (save && !s.failures) {
    RequestSaveLog(save);
    s.Check(s.Until(EVT_LOG_SAVED), "saving", save);
  }
  StopEngine();
  s.Until(EVT_ENGINE_STOPPED);
  WaitEngineEnd();
  std::fflush(out);
  return s.failures ? 1 : 0;
}

}  // namespace

int RunCaptureCommand(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const char* replay = nullptr;
  const char* save = nullptr;
  long card = -1;
  bool list = false;
  long records = 0;
  std::vector<CaptureOrder> orders;
  auto number = [](const char* text, long max, long* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (end == text || *end || v < 0 || v > max) return false;
    *value = v;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    CaptureOrder o;
    bool more = i + 1 < argc;
    if (std::strcmp(argv[i], "--replay") == 0 && more) {
      replay = argv[++i];
    } else if (std::strcmp(argv[i], "--save") == 0 && more) {
      save = argv[++i];
    } else if (std::strcmp(argv[i], "--card") == 0 && more && number(argv[i + 1], 0xFFFF, &card)) {
      ++i;
    } else if (std::strcmp(argv[i], "--records") == 0 && more && number(argv[i + 1], 0x7FFFFFFF, &records) &&
               records > 0) {
      ++i;
    } else if (std::strcmp(argv[i], "--capture") == 0 && more && ParseCapture(argv[i + 1], &o)) {
      orders.push_back(o);
      ++i;
    } else if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else {
      std::fputs(kUsage, err);
      return 2;
    }
  }
  bool live = card >= 0;
  if (live == (replay != nullptr) || (!live && (list || records || !orders.empty()))) {
    std::fputs(kUsage, err);
    return 2;
  }
  if (live) return RunLive(static_cast<WORD>(card), list, orders, records, save, out, err);
  SetEngineBoard(0);  // a replay needs no board
  EngineCore* engine = StartEngine(nullptr, nullptr, 0);
  if (!engine) {
    SetEngineBoard(1);
    std::fprintf(err, "orb-capture: the engine did not start: engine error %u\n",
                 EngineErrorNumber(GetEngineError()));
    return 1;
  }
  Session s{out, err};
  s.Until(EVT_ENGINE_READY);
  RequestOpenLog(replay);
  s.Check(s.Until(EVT_LOG_OPENED), "replaying", replay);
  if (save && !s.failures) {
    RequestSaveLog(save);
    s.Check(s.Until(EVT_LOG_SAVED), "saving", save);
  }
  StopEngine();
  s.Until(EVT_ENGINE_STOPPED);
  WaitEngineEnd();
  SetEngineBoard(1);  // taken only while no engine runs: the next engine captures from its board
  std::fflush(out);
  return s.failures ? 1 : 0;
}

}  // namespace orb::analyzer
