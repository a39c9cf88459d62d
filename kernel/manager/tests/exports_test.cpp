#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// The module drivers find the runtime and the manager in ORBCORE by name.
TEST(OrbCoreExports, EveryRuntimeAndManagerOperationIsFoundByName) {
  void* orbcore = dlopen("liborbcore.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(orbcore, nullptr) << dlerror();
  const char* names[] = {
      "InitQueue",      "PutQueue",          "GetQueue",          "ExtractQueue",       "ReadFirstQueue",
      "ReadNextQueue",  "ReadPrevQueue",     "InitPool",          "PutPool",            "GetPool",
      "InitPrimQueue",  "AllocPrim",         "ReleasePrim",       "SendPrim",           "WaitPrim",
      "CreateBuffer",   "DefineBuffer",      "ShareBuffer",       "DupBuffer",          "ReleaseBuffer",
      "ShareBufferChain", "DupBufferChain",  "ReleaseBufferChain", "LineariseBufferChain", "ClaimSysBuf",
      "DisclaimSysBuf", "GetSysBuf",         "FreeSysBuf",        "MaxSysBufSize",      "Lock",
      "UnLock",         "Entrer_Region",     "Sortir_Region",     "SuspendScheedule",   "ResumeScheedule",
      "InitTask",       "Run",               "Sleep",             "Wakeup",             "InitTimer",
      "SetTimer",       "ClearTimer",        "BootTime",          "TickTimer",          "Trace",
      "TraceHexa",      "TraceValue",        "Print",             "FatalError",         "MGRRegisterModule",
      "MGRDeregisterModule", "PNPRegisterModule", "PNPDeregisterModule",
  };
  for (const char* name : names) EXPECT_NE(dlsym(orbcore, name), nullptr) << name;
  EXPECT_EQ(dlsym(orbcore, "NoSuchRuntimeOperation"), nullptr);
  dlclose(orbcore);
}

}  // namespace
