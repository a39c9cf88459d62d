// Two co-installers for the class installer's tests. Each keeps a log of its
// calls ("A pre 5", "A post 5 result 0 private") and answers as the test
// set it: its pre-pass result, and its post-pass result (or, unset, the
// result it was given).
#include <cstdio>
#include <string>

#include "win32/setupapi.h"

namespace {

struct Behaviour {
  DWORD pre = ERROR_DI_POSTPROCESSING_REQUIRED;
  bool setPost = false;
  DWORD post = 0;
};
Behaviour g_behaviour[2];
std::string g_log;
int g_private[2];

DWORD Run(int which, DI_FUNCTION function, COINSTALLER_CONTEXT_DATA* context) {
  const char name = static_cast<char>('A' + which);
  char line[96];
  if (!context->PostProcessing) {
    std::snprintf(line, sizeof line, "%c pre %u;", name, function);
    g_log += line;
    context->PrivateData = &g_private[which];
    return g_behaviour[which].pre;
  }
  std::snprintf(line, sizeof line, "%c post %u result %u%s;", name, function, context->InstallResult,
                context->PrivateData == &g_private[which] ? " private" : "");
  g_log += line;
  return g_behaviour[which].setPost ? g_behaviour[which].post : context->InstallResult;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD FirstCoInstall(DI_FUNCTION f, HDEVINFO, SP_DEVINFO_DATA*,
                                                            COINSTALLER_CONTEXT_DATA* c) {
  return Run(0, f, c);
}
__attribute__((visibility("default"))) DWORD CoDeviceInstall(DI_FUNCTION f, HDEVINFO, SP_DEVINFO_DATA*,
                                                             COINSTALLER_CONTEXT_DATA* c) {
  return Run(1, f, c);
}
// A property-page provider that adds no page and notes each request.
__attribute__((visibility("default"))) BOOL TestPropPages(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE,
                                                          LPARAM) {
  char id[256] = {};
  SetupDiGetDeviceInstanceIdA(request->DeviceInfoSet, request->DeviceInfoData, id, sizeof id, nullptr);
  char line[300];
  std::snprintf(line, sizeof line, "pages %u %s;", request->PageRequested, id);
  g_log += line;
  return TRUE;
}
// The test's controls.
__attribute__((visibility("default"))) void TestCoInstallerSet(int which, DWORD pre, int setPost, DWORD post) {
  g_behaviour[which] = Behaviour{pre, setPost != 0, post};
}
__attribute__((visibility("default"))) const char* TestCoInstallerLog(int clear) {
  static std::string last;
  last = g_log;
  if (clear) g_log.clear();
  return last.c_str();
}

}  // extern "C"
