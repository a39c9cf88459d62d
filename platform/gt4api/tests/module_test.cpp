// The library as programs reach it: by its Windows name and its ordinals,
// with no kernel running.
#include <gtest/gtest.h>

#include <cstdint>

#include "gt4api/extension.h"
#include "gt4api/gt4api.h"
#include "testsupport/exports.h"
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

// The library's own calls are found by name on the library the program
// links; the library built with its numbered calls alone exports those and
// nothing else, and a program finds none of the library's own calls there.
TEST(Gt4ApiModule, TheLibrarysOwnCallsAreFoundByNameAndAreNotNumbered) {
  HMODULE linked = GetModuleHandleA("GT4API.DLL");
  ASSERT_NE(linked, nullptr);
  EXPECT_TRUE(orb::gt4api::Extension::In(linked).Complete());
  EXPECT_TRUE(orb::gt4api::Extension::Loaded().Complete());
  for (const char* own : {"GT4SendPrims", "GT4HeldPieces", "GT4GetHeldPrim", "GT4SendPrimsThenGet"}) {
    SCOPED_TRACE(own);
    EXPECT_NE(GetProcAddress(linked, own), nullptr);
  }

  EXPECT_EQ(orb::test::ExportFaults(ORB_GT4API_NUMBERED, ORB_GT4API_NUMBERED_EXPORTS,
                                    {"GT4GetVersion", "GT4OpenClient", "GT4CloseClient", "GT4SendPrim", "GT4GetPrim",
                                     "GT4GetStatus", "GT4MgrRequest", "GT4GetConfig", "GT4GetCardHRes",
                                     "GT4GetCardDesc", "OrbModuleOrdinals"}),
            "");
  HMODULE numbered = LoadLibraryA(ORB_GT4API_NUMBERED);
  ASSERT_NE(numbered, nullptr) << "error " << GetLastError();
  ASSERT_NE(numbered, linked);
  for (std::uintptr_t ordinal = 1; ordinal <= 10; ++ordinal) {
    SCOPED_TRACE(ordinal);
    EXPECT_NE(GetProcAddress(numbered, Ordinal(ordinal)), nullptr);
  }
  const orb::gt4api::Extension none = orb::gt4api::Extension::In(numbered);
  EXPECT_FALSE(none.Complete());
  EXPECT_EQ(none.HeldPieces(nullptr), 0u);
  SetLastError(0);
  GT4_PRIM_DESC d{};
  EXPECT_FALSE(none.GetHeldPrim(nullptr, &d, sizeof d));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA)) << "nothing held, whatever the client";
  FreeLibrary(numbered);
}

TEST(Gt4ApiModule, WithoutTheDriverTheVersionIsZero) {
  orb::test::TempMachineRoot root;  // no kernel host serves this machine
  EXPECT_EQ(GT4GetVersion(), 0u);
}

}  // namespace
