// A module for the loader tests: two functions, an ordinal table and a
// version record.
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

extern "C" const PairEntry OrbModuleOrdinals[] = {{1, "TestModuleAdd"}, {2, "TestModuleName"}, PairTableEnd()};
