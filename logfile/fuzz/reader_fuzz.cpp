// The log reader over arbitrary bytes: every layout, every record type, the
// conversions and the display of the replayed records.
#include <cstddef>
#include <cstdint>

#include "decode/display.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_link.h"
#include "engine/trace_list.h"
#include "logfile/log_file.h"
#include "model/config_store.h"

namespace {

using namespace orb::analyzer;

// Frees the display records as the window would.
class Window : public EngineHooks {
 public:
  BOOL PostEvent(WORD code, DWORD, ULONG_PTR b, DWORD, DWORD) override {
    if (code == EVT_DISPLAY_RECORD) FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(b));
    return 1;
  }
  BOOL PostRequest(WORD, DWORD, ULONG_PTR) override { return 1; }
  void NeutraliseDisplayEvents() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Window window;
  SetEngineHooks(&window);
  TraceList list;
  InitTraceList(&list);
  TraceListSink sink(&list);
  orb::logfile::ReplayLogBytes(data, size, &sink);
  FreeTraceRecords(&list);
  ResetBoardConfigStore();
  orb::logfile::ResetHostInfo();
  return 0;
}
