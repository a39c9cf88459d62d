// The libraries that run table-driven dialogs, opened as their callers open
// them: the caption and the messages that each one's field validator can
// show are in that library's own resources, in its own words.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/machine_root.h"
#include "ui/resources.h"
#include "ui/user.h"
#include "win32/module.h"

namespace {

struct Text {
  UINT id;
  const char* text;
};

struct Library {
  const char* file;
  const char* path;
  const char* anyExport;  // an export that finds the library's module
  Text caption, maximum, minimum, subAddress;
};

constexpr char kSubAddress[] = "The only non numeric digit is 'P' \nat the beginning of this sub-address.";

const Library kLibraries[] = {
    {"ORBSET.CPL", ORB_ORBSET_MODULE, "CPlApplet", {14000, "WAN Adapters Setup"},
     {15047, "The highest value is : %s"}, {15048, "The lowest value is : %s."}, {15059, kSubAddress}},
    {"DIALPLAN.DLL", ORB_DIALPLAN_MODULE, "DialPlanRun", {14000, "Call Setup"},
     {15047, "The highest value is : %s"}, {15048, "The lowest value is : %s."}, {15059, kSubAddress}},
    {"CVNRASINST.DLL", ORB_CVNRASINST_MODULE, "CVNWanCoInstall", {14004, "RAS Support"},
     {15013, "The highest value is: %s"}, {15014, "The lowest value is: %s."}, {15041, kSubAddress}},
    {"CVNCOMINST.DLL", ORB_CVNCOMINST_MODULE, "CVNPortsCoInstall", {14000, "Virtual COM Ports Setup"},
     {15013, "The highest value is: %s"}, {15014, "The lowest value is: %s."}, {15041, kSubAddress}},
};

TEST(ValidatorTexts, EachLibraryCarriesTheTextsItsValidatorShows) {
  orb::test::TempMachineRoot root;
  for (const Library& l : kLibraries) {
    SCOPED_TRACE(l.file);
    orb::win32::RegisterModuleFile(l.file, l.path);
    HMODULE library = LoadLibraryA(l.file);
    ASSERT_NE(library, nullptr);
    FARPROC entry = GetProcAddress(library, l.anyExport);
    ASSERT_NE(entry, nullptr);
    const HINSTANCE module = orb::rc::InstanceOf(reinterpret_cast<const void*>(entry));
    for (const Text& t : {l.caption, l.maximum, l.minimum, l.subAddress}) {
      char text[512] = "";
      LoadStringA(module, t.id, text, sizeof text);
      EXPECT_STREQ(text, t.text) << "string " << t.id;
    }
    FreeLibrary(library);
  }
}

}  // namespace
