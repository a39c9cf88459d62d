// A module for the loader tests: two functions, an ordinal table, a version
// record and a block of thread-local storage.
#include "win32/module.h"
#include "win32/version.h"

ORB_VERSION_RECORD(
    "FileVersionNumbers=4.16.2.7\n"
    "ProductVersionNumbers=4.16.0.0\n"
    "FileVersion=4.16\n"
    "ProductName=Loader Test Module\n"
    "CompanyName=Corvane\n");

extern "C" int TestModuleAdd(int a, int b) { return a + b; }
extern "C" const char* TestModuleName() { return "test module"; }

// The calling thread's block of this module's thread-local storage: a loaded
// module's block is made from the heap on the thread's first use of it.
namespace {
thread_local void* t_slots[6];
}
extern "C" void** TestModuleThreadSlots() { return t_slots; }

extern "C" const PairEntry OrbModuleOrdinals[] = {{1, "TestModuleAdd"}, {2, "TestModuleName"}, PairTableEnd()};
