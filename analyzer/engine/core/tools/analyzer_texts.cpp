#include "capture/analyzer_texts.h"

#include <string>

#include "engine/object_texts.h"
#include "ui/resources.h"
#include "uikit/app.h"
#include "win32/module.h"

namespace orb::analyzer {

bool UseAnalyzerTexts() {
  std::string path = win32::LocateModuleFile("ORBS" + rc::UserLanguageAbbrev() + ".dll");
  if (path.empty()) path = win32::LocateModuleFile("ORBSenu.dll");
#ifdef ORB_ANALYZER_TEXTS
  if (path.empty()) path = ORB_ANALYZER_TEXTS;
#endif
  HINSTANCE texts = path.empty() ? nullptr : rc::LoadResourceModule(path);
  if (!texts) return false;
  SetModuleInstance(texts);
  SetTextSources({&LoadText, &FormatSystemError, nullptr});
  return true;
}

}  // namespace orb::analyzer
