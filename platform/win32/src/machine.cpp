#include "win32/machine.h"

#include <cstdlib>

#include "sqlite_db.h"

namespace orb::machine {

std::string Root() {
  std::string root;
  if (const char* v = std::getenv(kRootVariable); v && *v) {
    root = v;
  } else if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) {
    root = std::string(s) + "/orbhost/machine";
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    root = std::string(h) + "/.local/state/orbhost/machine";
  } else {
    root = "/tmp/orbhost-machine";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

void CloseRoot(const std::string& root) { orb::win32::db::Database::CloseUnder(root); }

}  // namespace orb::machine
