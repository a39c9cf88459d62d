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
      "InitTask",       "Run",               "RtmSleep",             "Wakeup",             "InitTimer",
      "RtmSetTimer",    "ClearTimer",        "BootTime",          "TickTimer",          "Trace",
      "TraceHexa",      "TraceValue",        "Print",             "FatalError",         "MGRRegisterModule",
      "MGRDeregisterModule", "PNPRegisterModule", "PNPDeregisterModule",
  };
  for (const char* name : names) EXPECT_NE(dlsym(orbcore, name), nullptr) << name;
  // The task's Sleep and the timer's SetTimer go by names of their own, so
  // they never stand in for Win32's Sleep and SetTimer in the same process:
  // looked up through ORBCORE, "Sleep" is the user-mode library's.
  void* win32 = dlopen("liborb_win32.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(win32, nullptr) << dlerror();
  EXPECT_EQ(dlsym(orbcore, "Sleep"), dlsym(win32, "Sleep"));
  EXPECT_NE(dlsym(orbcore, "RtmSleep"), dlsym(win32, "Sleep"));
  dlclose(win32);
  EXPECT_EQ(dlsym(orbcore, "NoSuchRuntimeOperation"), nullptr);
  dlclose(orbcore);
}

}  // namespace
