#include <cstdio>

#include "capture/analyzer_texts.h"
#include "capture/capture_cli.h"

int main(int argc, char** argv) {
  // The engine's errors in the analyzer's words; by their numbers without them.
  orb::analyzer::UseAnalyzerTexts();
  return orb::analyzer::RunCaptureCommand(argc, argv, stdout, stderr);
}
