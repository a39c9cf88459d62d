#include "engine/capture_cli.h"

#include <cstring>
#include <string>

#include "decode/display.h"
#include "engine/engine.h"
#include "engine/engine_error.h"
#include "engine/ui_requests.h"

namespace orb::analyzer {

namespace {

const char kUsage[] = "usage: orb-capture --replay FILE [--save FILE]\n";

struct Session {
  std::FILE* out;
  std::FILE* err;
  DWORD failures = 0;

  void Print(const EngineItem& e) {
    switch (e.code) {
      case EVT_DISPLAY_RECORD: {
        auto* r = reinterpret_cast<DisplayRecord*>(e.b);
        for (WORD i = 0; i < r->lineCount; ++i) std::fprintf(out, "%s\n", r->lines[i].text);
        std::fputc('\n', out);
        FreeDisplayRecord(r);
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
    EngineItem e{};
    for (;;) {
      WaitMultiQueue(GetEngine()->Events(), INFINITE);
      while (TakeEngineEvent(&e)) {
        Print(e);
        if (e.code == code) return e;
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

}  // namespace

int RunCaptureCommand(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const char* replay = nullptr;
  const char* save = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replay") == 0 && i + 1 < argc) {
      replay = argv[++i];
    } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      save = argv[++i];
    } else {
      std::fputs(kUsage, err);
      return 2;
    }
  }
  if (!replay) {
    std::fputs(kUsage, err);
    return 2;
  }
  SetEngineBoard(0);  // a replay needs no board
  EngineCore* engine = StartEngine(nullptr, nullptr, 0);
  SetEngineBoard(1);
  if (!engine) {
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
  std::fflush(out);
  return s.failures ? 1 : 0;
}

}  // namespace orb::analyzer
