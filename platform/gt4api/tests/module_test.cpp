// The library as programs reach it: by its Windows name and its ordinals,
// with no kernel running.
#include <gtest/gtest.h>

#include <cstdint>

#include "gt4api/gt4api.h"
#include "testsupport/machine_root.h"
#include "win32/module.h"

namespace {

LPCSTR Ordinal(std::uintptr_t n) { return reinterpret_cast<LPCSTR>(n); }

template <class F>
FARPROC Proc(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

TEST(Gt4ApiModule, LoadsByItsWindowsNameAndExportsItsOrdinals) {
  HMODULE h = LoadLibraryA("GT4API.DLL");
  ASSERT_NE(h, nullptr) << "error " << GetLastError();
  struct Entry {
    std::uintptr_t ordinal;
    const char* name;
    FARPROC proc;
  } entries[] = {
      {1, "GT4GetVersion", Proc(GT4GetVersion)}, {2, "GT4OpenClient", Proc(GT4OpenClient)},
      {3, "GT4CloseClient", Proc(GT4CloseClient)}, {4, "GT4SendPrim", Proc(GT4SendPrim)},
      {5, "GT4GetPrim", Proc(GT4GetPrim)},       {6, "GT4GetStatus", Proc(GT4GetStatus)},
      {7, "GT4MgrRequest", Proc(GT4MgrRequest)}, {8, "GT4GetConfig", Proc(GT4GetConfig)},
      {9, "GT4GetCardHRes", Proc(GT4GetCardHRes)}, {10, "GT4GetCardDesc", Proc(GT4GetCardDesc)},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(GetProcAddress(h, Ordinal(e.ordinal)), e.proc);
    EXPECT_EQ(GetProcAddress(h, e.name), e.proc);
  }
  EXPECT_EQ(GetProcAddress(h, Ordinal(11)), nullptr);
  // Loaded again under another spelling, the same module.
  HMODULE again = LoadLibraryA("C:\\WINNT\\system32\\gt4api");
  EXPECT_EQ(again, h);
  FreeLibrary(again);
  FreeLibrary(h);
}

TEST(Gt4ApiModule, WithoutTheDriverTheVersionIsZero) {
  orb::test::TempMachineRoot root;  // no kernel host serves this machine
  EXPECT_EQ(GT4GetVersion(), 0u);
}

}  // namespace
