#include <dlfcn.h>
#include <gtest/gtest.h>

#include "testsupport/exports.h"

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

// ORBCORE exports its list and nothing else, and the list is what its
// callers call: the runtime, the manager and the attachment the module
// drivers link against, and beside them only what the system's drivers, the
// machine (which calls the driver's entry) and the kernel's tests reach by
// name.
TEST(OrbCoreExports, TheDriverExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {
      // Queues and pools, primitives, buffers, system buffers.
      "InitQueue", "PutQueue", "GetQueue", "ExtractQueue", "ReadFirstQueue", "ReadNextQueue", "ReadPrevQueue", "InitPool",
      "PutPool", "GetPool", "InitPrimQueue", "AllocPrim", "ReleasePrim", "SendPrim", "WaitPrim", "CreateBuffer",
      "DefineBuffer", "ShareBuffer", "DupBuffer", "ReleaseBuffer", "ShareBufferChain", "DupBufferChain",
      "ReleaseBufferChain", "LineariseBufferChain", "ClaimSysBuf", "DisclaimSysBuf", "GetSysBuf", "FreeSysBuf",
      "MaxSysBufSize",
      // The lock, tasks, timers and traces (Sleep and SetTimer by their own names).
      "Lock", "UnLock", "Entrer_Region", "Sortir_Region", "SuspendScheedule", "ResumeScheedule", "InitTask", "Run",
      "RtmSleep", "Wakeup", "InitTimer", "RtmSetTimer", "ClearTimer", "BootTime", "TickTimer", "Trace", "TraceHexa",
      "TraceValue", "Print", "FatalError",
      // The manager and a module driver's attachment.
      "MGRRegisterModule", "MGRDeregisterModule", "PNPRegisterModule", "PNPDeregisterModule", "WNTSysInit", "WNTSysEnd",
      // What the system's module drivers call beside the above:
      // orb::rtm::SetCurrentOwner, StopTasks, PrintStatus
      "_ZN3orb3rtm15SetCurrentOwnerEPv", "_ZN3orb3rtm9StopTasksEPv", "_ZN3orb3rtm11PrintStatusEPKcj",
      // orb::mgr::ForgetSession; orb::nt::NextPnpState, ReadMatchingCardId
      "_ZN3orb3mgr13ForgetSessionEht", "_ZN3orb2nt12NextPnpStateEhhPh", "_ZN3orb2nt18ReadMatchingCardIdEP13DEVICE_OBJECTPj",
      // What the machine's kernel host calls: the driver's entry orb::core::DriverEntry, orb::adp::Record,
      // orb::nt::ViewAdapter
      "_ZN3orb4core11DriverEntryEP13DRIVER_OBJECTP14UNICODE_STRING", "_ZN3orb3adp6RecordEj", "_ZN3orb2nt11ViewAdapterEj",
      "MGRAdapterCheck",
      // What the kernel's tests and benchmarks reach in the one runtime of their process.
      "MGRAdapterOpen", "MGRAdapterClose", "MGRAdapterReset", "MGRAdapterDump", "MGRAdapterIn", "MGRAdapterOut",
      "HWAdapterDevice", "HWSetAdapterDevice", "HWMapMemory", "HWTranslatePort",
      // orb::rtm::
      "_ZN3orb3rtm7StartupEP13DRIVER_OBJECT", "_ZN3orb3rtm8ShutdownEv", "_ZN3orb3rtm19ClaimStartupBuffersEv",
      "_ZN3orb3rtm9StartTickEv", "_ZN3orb3rtm8StopTickEv", "_ZN3orb3rtm11SetBootTimeEj",
      "_ZN3orb3rtm15ReadSysBufStatsEPNS0_11SysBufStatsE", "_ZN3orb3rtm14LockContentionEv",
      "_ZN3orb3rtm16RegionContentionEv", "_ZN3orb3rtm17AllocPrimOrNotifyEP4KDPC", "_ZN3orb3rtm12ForgetNotifyEP4KDPC",
      "_ZN3orb3rtm8LogEventEj", "_ZN3orb3rtm15LogAdapterEventEji", "_ZN3orb3rtm9TaskStateEP8TaskSlot",
      // orb::mgr::
      "_ZN3orb3mgr10InitialiseEPNS0_9BoardSideE", "_ZN3orb3mgr9TerminateEv", "_ZN3orb3mgr13AdapterOpenedEj",
      "_ZN3orb3mgr11DropAdapterEj", "_ZN3orb3mgr16DeliverFromBoardEjhP4Prim", "_ZN3orb3mgr10BoardIndexEhj",
      "_ZN3orb3mgr14SessionAdapterEht", "_ZN3orb3mgr16HasConfigurationEj", "_ZN3orb3mgr23ShutdownAdapterSessionsEj",
      // orb::adp::
      "_ZN3orb3adp7StartupEv", "_ZN3orb3adp8ShutdownEv", "_ZN3orb3adp18BuildConfigurationERKNS0_8SettingsE",
      "_ZN3orb3adp13SerialWaitersEj", "_ZN3orb3adp13WatchdogQueueEv", "_ZN3orb3adp14WatchdogRoundsEv",
      // orb::nt::
      "_ZN3orb2nt11DriverEntryEP13DRIVER_OBJECTP14UNICODE_STRING", "_ZN3orb2nt13SetAdapterOpsERKNS0_10AdapterOpsE",
      "_ZN3orb2nt13AdapterDeviceEj", "_ZN3orb2nt13ControlDeviceEv"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_ORBCORE_MODULE, ORB_ORBCORE_EXPORTS, calls), "");
}

}  // namespace
