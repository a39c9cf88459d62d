// STKFORMS as the shared library the setup programs load: its version
// record, and its entry run when the library is loaded.
#include "dialogs/library.h"
#include "ui/resources.h"
#include "win32/version.h"

ORB_VERSION_RECORD(
    "FileVersionNumbers=4.16.0.1\n"
    "FileVersion=4.16\n"
    "ProductVersion=4.16\n"
    "ProductName=Corvane WAN adapters\n"
    "LegalCopyright=Copyright (C) Corvane\n"
    "FileDescription=Profiles editor\n"
    "OriginalFileName=STKFORMS.DLL\n");

namespace {

const char kAnchor = 0;

[[gnu::constructor]] void Attach() {
  PRFLibraryEntry(orb::rc::InstanceOf(&kAnchor), DLL_PROCESS_ATTACH);
}

}  // namespace
