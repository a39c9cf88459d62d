#include <cstdio>
#include <cstring>
#include <string>

#include "uikit/sheet.h"
#include "uikit/util.h"
#include "win32/module.h"

UiApp::UiApp(HINSTANCE module) : module_(module ? module : GetModuleInstance()) {
  int major = 0, minor = 0;
  ReadFileVersion(module_, &major, &minor);
  major_ = static_cast<DWORD>(major);
  minor_ = static_cast<DWORD>(minor);
  SetAppValue(reinterpret_cast<ULONG_PTR>(this));
}

UiApp::~UiApp() {
  FreeResourceLibrary();
  settings_.Key().Close(FALSE);
}

int UiApp::Start(int show) {
  UiWindow* window = CreateMainWindow(show);
  if (!window) return -100;
  main_ = window;
  if (!window->HasWindow()) {
    const char* cls = window->ClassName();
    if (!RegisterMainClass(cls, window->IconId(), nullptr)) {
      ShowApiError(nullptr, IDS_UI_CANNOT_REGISTER_CLASS, cls ? cls : "");
      delete window;
      main_ = nullptr;
      return -101;
    }
    if (!ShowMainWindow(window, show)) {
      delete window;
      main_ = nullptr;
      return -102;
    }
  }
  return Run();
}

int UiApp::RemoveSettings() { return settings_.Key().IsOpen() ? settings_.Remove() : 0; }

int UiApp::Run() {
  int code = RunMessageLoop();
  main_ = nullptr;  // deleted by the loop's end
  return code;
}

namespace {

// The version box: the program's file name as caption; the original name,
// the version, the description and, after "\n\xA9 ", the copyright text,
// each text only when the version resource holds it.
void ShowVersionBox(HINSTANCE module, int major, int minor) {
  char caption[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, caption, sizeof caption);
  VersionInfo info(module);
  char* name = nullptr;
  char* description = nullptr;
  char* copyright = nullptr;
  info.GetString("OriginalFileName", &name);
  info.GetString("FileDescription", &description);
  info.GetString("LegalCopyright", &copyright);
  char version[40];
  std::snprintf(version, sizeof version, "\nv%u.%02u.%u", static_cast<unsigned>(major), static_cast<unsigned>(minor),
                1200u);
  std::string text = name ? name : "";
  text += version;
  if (description) text.append("\n").append(description);
  if (copyright) text.append("\n\xA9 ").append(copyright);
  ShowTextBox(nullptr, text.c_str(), caption, MB_TASKMODAL | MB_ICONINFORMATION);
}

}  // namespace

const char* UiApp::OnSwitch(const char* text) {
  if (*text == '?') {
    ShowVersionBox(module_, Major(), Minor());
    return nullptr;
  }
  if (*text == 'U' || *text == 'u') {
    RemoveSettings();
    return nullptr;
  }
  return *text ? text + 1 : text;
}

const char* UiApp::OnArgument(const char* argument) {
  if ((argument[0] == '-' || argument[0] == '/') && argument[1])
    return OnSwitch(argument + 1);
  return argument + 1;
}

int UiApp::ParseCommandLine(const char* text) {
  if (!text) return 1;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    const char* next = OnArgument(p);
    if (!next) return 0;
    p = next;
    while (*p && *p != ' ' && *p != '\t') ++p;  // the rest of the argument is skipped
  }
  return 1;
}
