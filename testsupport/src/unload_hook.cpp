// A module whose unloading calls the routine its loader left in
// orb_unload_hook: the routine runs with the process's loader lock held.
extern "C" {
__attribute__((visibility("default"))) void (*orb_unload_hook)() = nullptr;
}

namespace {
struct OnUnload {
  ~OnUnload() {
    if (orb_unload_hook) orb_unload_hook();
  }
} g_onUnload;
}  // namespace
