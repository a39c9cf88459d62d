#include "cvntrunk/config.h"

#include <cstring>

#include "cvntrunk/trace.h"

namespace cvntrunk {

BYTE ucParseCmd(int argc, const char* const* argv, bool& console) {
  TraceSettings& t = Trace();
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-on") == 0) {
      t.on = true;
    } else if (std::strcmp(a, "-off") == 0) {
      t.on = false;
    } else if (std::strcmp(a, "-dbg") == 0) {
      t.maxSize = 1000000;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        t.fileName.assign(argv[i + 1], strnlen(argv[i + 1], kMaxFileName));
        ++i;
      } else {
        t.fileName = kDefaultDebugFile;
      }
    } else if (std::strcmp(a, "-m") == 0) {
      console = true;
    } else if (i != 0) {
      return 0;
    }
  }
  return 1;
}

}  // namespace cvntrunk
