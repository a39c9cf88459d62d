#include "capture/capture_cli.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "decode/display.h"
#include "capture/engine.h"
#include "analyzerres/resource.h"
#include "capture/engine_core.h"
#include "engine/object_texts.h"
#include "engine/trace_list.h"
#include "enginetypes/engine_error.h"
#include "engine/ui_requests.h"
#include "model/config_store.h"
#include "win32/machine_paths.h"

namespace orb::analyzer {

namespace {

// The protocols a channel is captured with, named after the analyzer's
// menus; their codes are the engine's.
struct ProtocolName {
  const char* name;
  BYTE code;
  const char* menu;
};
constexpr ProtocolName kProtocolNames[] = {
    {"none", 0, "No capture"},
    {"lapd", 1, "LAP-D and Q.931"},
    {"q931", 2, "Q.931"},
    {"x25", 3, "LAPB (modulo 8)"},
    {"x25-128", 9, "LAPB (modulo 128)"},
    {"ppp", 4, "PPP"},
    {"async", 5, "Asynchronous"},
    {"sdlc", 6, "SDLC"},
    {"sdlc-secondary", 7, "SDLC (secondary)"},
    {"sdlc-primary", 8, "SDLC (primary)"},
    {"sdlc128", 10, "SDLC modulo 128"},
    {"sdlc128-secondary", 11, "SDLC modulo 128 (secondary)"},
    {"sdlc128-primary", 12, "SDLC modulo 128 (primary)"},
    {"frame-relay", 13, "Frame Relay"},
    {"qllc", 14, "QLLC"},
    {"atm-cells", 16, "ATM cells"},
    {"atm-packets", 17, "ATM packets"},
};

std::string Usage() {
  std::string u =
      "usage: orb-capture --replay FILE [--keep KEEP] [--save FILE]\n"
      "       orb-capture --card N [--list] [--capture LINE[.CHANNEL]=PROTOCOL]... [--records COUNT] [--keep KEEP]\n"
      "                   [--save FILE]\n"
      "  replays a capture file, or captures from card N until Enter (or COUNT records), printing each\n"
      "  frame decoded; --save keeps the capture in FILE. FILE is a machine path (C:\\call.olf, \\dir\\file,\n"
      "  %SystemRoot%\\file) or a Linux path (./call.olf, /tmp/call.olf, call.olf).\n"
      "  KEEP is what the capture keeps for --save: all (every record, the default), last:COUNT (the\n"
      "  newest COUNT records, older ones dropped as new ones come) or first:COUNT (the first COUNT\n"
      "  records; the capture then takes no more). What was not kept is said at the end.\n"
      "  Lines and channels are numbered from 1 as the analyzer shows them (--list prints them): card 0's\n"
      "  port 0 D channel is 1.1; LINE alone sets every channel of the line.\n"
      "  PROTOCOL, by name or code:\n";
  for (const ProtocolName& p : kProtocolNames) {
    char row[80];
    std::snprintf(row, sizeof row, "    %-18s %2u  %s\n", p.name, p.code, p.menu);
    u += row;
  }
  return u;
}

// An engine error in the analyzer's words (its texts, once installed), or
// by its number without them.
std::string ErrorText(DWORD error, DWORD detail) {
  char text[1024];
  if (FormatEngineError(error, text, sizeof text, detail) > 0) return text;
  std::snprintf(text, sizeof text, "engine error %u (%08X), detail %lu",
                static_cast<unsigned>(EngineErrorNumber(error)), static_cast<unsigned>(error),
                static_cast<unsigned long>(detail));
  return text;
}

// The frame display's row of an engine error or warning ("Error: ...").
std::string ErrorRow(UINT caption, DWORD error, DWORD detail) {
  char text[1024];
  if (FormatEngineError(error, text, sizeof text, detail) == 0 ||
      FormatEngineRow(caption, error, detail, text, sizeof text) == 0)
    return ErrorText(error, detail);
  return text;
}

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
      case EVT_QUEUE_OVERFLOW: {
        const UINT caption = e.code == EVT_ERROR ? IDS_KIT_ERROR : IDS_KIT_WARNING;
        std::fprintf(out, "%s\n\n", ErrorRow(caption, e.a, static_cast<DWORD>(e.b)).c_str());
        std::fflush(out);
        break;
      }
      default:
        break;
    }
  }

  // Takes and prints events until one with the code; the event.
  EngineItem Until(WORD code) {
    return UntilAny([code](const EngineItem& e) { return e.code == code; });
  }
  // Takes and prints events until one the predicate takes; that event
  // (printed too unless its caller says it).
  template <typename Pred>
  EngineItem UntilAny(Pred pred, bool printLast = true) {
    EngineItem e{};
    for (;;) {
      WaitMultiQueue(GetEngine()->Events(), INFINITE);
      while (TakeEngineEvent(&e)) {
        if (!printLast && pred(e)) return e;
        Print(e);
        if (pred(e)) return e;
      }
    }
  }

  void Check(const EngineItem& e, const char* what, const char* path) {
    if (e.a == 0) return;
    std::fprintf(err, "orb-capture: %s %s failed: %s\n", what, path,
                 ErrorText(e.a, static_cast<DWORD>(e.b)).c_str());
    ++failures;
  }
};


// What the capture keeps (--keep): the trace list's mode and limit.
struct Keep {
  BYTE mode = kModeNoLimit;
  DWORD limit = 0;
  std::string given = "all";
};

// all, last:COUNT or first:COUNT with COUNT from 1.
bool ParseKeep(const char* text, Keep* out) {
  if (std::strcmp(text, "all") == 0) {
    *out = Keep{};
    return true;
  }
  BYTE mode;
  const char* count;
  if (std::strncmp(text, "last:", 5) == 0) {
    mode = kModeCircular;
    count = text + 5;
  } else if (std::strncmp(text, "first:", 6) == 0) {
    mode = kModeStopWhenFull;
    count = text + 6;
  } else {
    return false;
  }
  if (!std::isdigit(static_cast<unsigned char>(*count))) return false;
  char* end = nullptr;
  unsigned long limit = std::strtoul(count, &end, 10);
  if (*end || limit == 0 || limit > 0x7FFFFFFF) return false;
  *out = Keep{mode, static_cast<DWORD>(limit), text};
  return true;
}

// Gives the engine's trace list the mode and limit; false (said) when the
// engine refuses them.
bool SetKeep(Session& s, const Keep& keep) {
  if (!RequestBufferMode(keep.mode, keep.limit)) {
    std::fprintf(s.err, "orb-capture: --keep %s could not be given to the engine: %s\n", keep.given.c_str(),
                 ErrorText(GetEngineError(), 0).c_str());
    ++s.failures;
    return false;
  }
  const EngineItem set = s.Until(EVT_BUFFER_MODE_SET);
  if (set.a == 0) return true;
  std::fprintf(s.err, "orb-capture: --keep %s was refused: %s\n", keep.given.c_str(),
               ErrorText(set.a, static_cast<DWORD>(set.b)).c_str());
  ++s.failures;
  return false;
}

// One --capture: an object id and a protocol code.
struct CaptureOrder {
  BYTE line = 0, channel = 0;  // from 1; channel 0: every channel of the line
  BYTE protocol = 0;
};

// LINE[.CHANNEL]=PROTOCOL with numbers from 1 and a protocol by name or by
// its code 0..255; a protocol that is neither is given back in *unknown.
bool ParseCapture(const char* text, CaptureOrder* out, std::string* unknown) {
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
  if (end == p) {
    const ProtocolName* named = nullptr;
    for (const ProtocolName& n : kProtocolNames)
      if (std::strcmp(p, n.name) == 0) named = &n;
    if (!named) {
      *unknown = p;
      return false;
    }
    protocol = named->code;
  } else if (*end || protocol > 255) {
    *unknown = p;
    return false;
  }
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
    BYTE count = ChannelCount(l);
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

// A file of the command line. A machine path (a drive, a leading
// backslash or %, any backslash) is the engine's as it stands; any other
// path is a Linux path, which the engine reaches through a file of its own
// in the machine's temporary folder: a replay's file is copied in first, a
// saved one moved out afterwards.
class CommandFile {
 public:
  CommandFile(const char* given, int use) : given_(given ? given : "") {
    const bool machine = given_.find('\\') != std::string::npos || given_.rfind('%', 0) == 0 ||
                         (given_.size() >= 2 && std::isalpha(static_cast<unsigned char>(given_[0])) && given_[1] == ':');
    if (!given || machine) {
      path_ = given_;
      return;
    }
    path_ = std::string(machine::kTempDirectory) + "\\orb-capture-" + std::to_string(getpid()) + "-" +
            std::to_string(use) + ".olf";
    host_ = machine::MapPath(path_).host;
  }
  ~CommandFile() {
    std::error_code ec;
    if (!host_.empty()) std::filesystem::remove(host_, ec);
  }
  CommandFile(const CommandFile&) = delete;
  CommandFile& operator=(const CommandFile&) = delete;

  // The path the engine is given.
  const char* Engine() const { return path_.c_str(); }
  const char* Given() const { return given_.c_str(); }
  // A Linux file to replay, copied in; false with the reason when it cannot be.
  bool Fetch(std::string* why) { return Copy(given_, host_, why); }
  // The saved file moved out to its Linux path; false with the reason.
  bool Deliver(std::string* why) { return Copy(host_, given_, why); }

 private:
  bool Copy(const std::string& from, const std::string& to, std::string* why) {
    if (host_.empty()) return true;
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) *why = ec.message();
    return !ec;
  }
  std::string given_, path_, host_;
};

// Saves the capture into the file, as the session's last step; the records
// the file holds, 0 when it could not be saved.
DWORD Save(Session& s, CommandFile& file) {
  RequestSaveLog(file.Engine());
  const EngineItem saved = s.Until(EVT_LOG_SAVED);
  s.Check(saved, "saving", file.Given());
  std::string why;
  if (saved.a == 0 && !file.Deliver(&why)) {
    std::fprintf(s.err, "orb-capture: saving %s failed: %s\n", file.Given(), why.c_str());
    ++s.failures;
    return 0;
  }
  return saved.a == 0 ? saved.c : 0;
}

// Says what a saved capture left out, once every record shown is printed.
void SayWhatWasKept(Session& s, const Keep& keep, const char* file, DWORD saved, bool full) {
  if (keep.mode == kModeCircular && saved < s.records) {
    std::fprintf(s.err, "orb-capture: %s holds the last %u of the %u records captured (--keep %s)\n", file, saved,
                 s.records, keep.given.c_str());
  } else if (keep.mode == kModeStopWhenFull && full) {
    std::fprintf(s.err,
                 "orb-capture: the capture kept its first %u records and took no more after them (--keep %s)\n",
                 keep.limit, keep.given.c_str());
  }
}

int RunLive(WORD card, bool list, const std::vector<CaptureOrder>& orders, long records, const Keep& keep,
            const char* save, std::FILE* out, std::FILE* err) {
  SetEngineBoard(1);
  EngineCore* engine = StartEngine(nullptr, nullptr, card);
  if (!engine) {
    std::fprintf(err, "orb-capture: the engine did not start: %s\n",
                 ErrorText(GetEngineError(), GetLastError()).c_str());
    return 1;
  }
  Session s{out, err};
  // The card is discovered, or it cannot be reached (which is said once).
  EngineItem found =
      s.UntilAny([](const EngineItem& e) { return e.code == EVT_CONFIG_SELECTED || e.code == EVT_ERROR; }, false);
  BoardConfigRef config = AcquireSelectedBoardConfig();
  if (found.code == EVT_ERROR || !config) {
    std::fprintf(err, "orb-capture: card %u cannot be captured from: %s\n", card,
                 ErrorText(found.a, static_cast<DWORD>(found.b)).c_str());
    ++s.failures;
  } else if (SetKeep(s, keep)) {
    if (list) ListConfig(out, config.get());
    for (const CaptureOrder& o : orders) {
      if (o.line > config->lineCount) {
        std::fprintf(err, "orb-capture: card %u has no line %u\n", card, o.line);
        ++s.failures;
        continue;
      }
      const LineRecord* l = &Lines(config.get())[o.line - 1];
      BYTE count = ChannelCount(l);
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
          std::fprintf(err, "orb-capture: capture of channel %u.%u failed: %s\n", line, channel,
                       ErrorText(e.a, 0).c_str());
          ++s.failures;
        } else {
          std::fprintf(out, "channel %u.%u: protocol %u\n\n", line, channel, e.c);
          std::fflush(out);
        }
      }
    }
    if (!s.failures && !orders.empty()) {
      if (records > 0) {
        // A capture that keeps its first records takes no more once it has them.
        DWORD count = static_cast<DWORD>(records);
        if (keep.mode == kModeStopWhenFull && keep.limit < count) count = keep.limit;
        DWORD goal = s.records + count;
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
  DWORD saved = 0;
  const bool full = GetEngine()->Call(REQ_IS_FULL, 0, 0) != 0;
  if (save && !s.failures) {
    CommandFile file(save, 2);
    saved = Save(s, file);
  }
  StopEngine();
  s.Until(EVT_ENGINE_STOPPED);
  WaitEngineEnd();
  if (save && !s.failures) SayWhatWasKept(s, keep, save, saved, full);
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
  Keep keep;
  std::vector<CaptureOrder> orders;
  auto number = [](const char* text, long max, long* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (end == text || *end || v < 0 || v > max) return false;
    *value = v;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(Usage().c_str(), out);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    CaptureOrder o;
    std::string unknown;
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
    } else if (std::strcmp(argv[i], "--capture") == 0 && more && ParseCapture(argv[i + 1], &o, &unknown)) {
      orders.push_back(o);
      ++i;
    } else if (!unknown.empty()) {
      std::fprintf(err,
                   "orb-capture: unknown protocol \"%s\": a name or code that orb-capture --help lists, such as lapd, "
                   "q931 or x25\n",
                   unknown.c_str());
      return 2;
    } else if (std::strcmp(argv[i], "--keep") == 0 && more && ParseKeep(argv[i + 1], &keep)) {
      ++i;
    } else if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else {
      std::fputs(Usage().c_str(), err);
      return 2;
    }
  }
  bool live = card >= 0;
  if (live == (replay != nullptr) || (!live && (list || records || !orders.empty()))) {
    std::fputs(Usage().c_str(), err);
    return 2;
  }
  if (live) return RunLive(static_cast<WORD>(card), list, orders, records, keep, save, out, err);
  SetEngineBoard(0);  // a replay needs no board
  EngineCore* engine = StartEngine(nullptr, nullptr, 0);
  if (!engine) {
    SetEngineBoard(1);
    std::fprintf(err, "orb-capture: the engine did not start: %s\n",
                 ErrorText(GetEngineError(), GetLastError()).c_str());
    return 1;
  }
  Session s{out, err};
  s.Until(EVT_ENGINE_READY);
  CommandFile replayed(replay, 1);
  std::string why;
  bool full = false;
  if (SetKeep(s, keep)) {
    if (replayed.Fetch(&why)) {
      RequestOpenLog(replayed.Engine());
      EngineItem opened = s.Until(EVT_LOG_OPENED);
      // A capture that keeps its first records stops taking the file's records once it has them.
      full = EngineErrorNumber(opened.a) == kErrTraceListFull;
      if (!full) s.Check(opened, "replaying", replay);
    } else {
      std::fprintf(err, "orb-capture: replaying %s failed: %s\n", replay, why.c_str());
      ++s.failures;
    }
  }
  DWORD saved = 0;
  if (save && !s.failures) {
    CommandFile file(save, 2);
    saved = Save(s, file);
  }
  StopEngine();
  s.Until(EVT_ENGINE_STOPPED);
  WaitEngineEnd();
  SetEngineBoard(1);  // taken only while no engine runs: the next engine captures from its board
  if (save && !s.failures) SayWhatWasKept(s, keep, save, saved, full);
  std::fflush(out);
  return s.failures ? 1 : 0;
}

}  // namespace orb::analyzer
