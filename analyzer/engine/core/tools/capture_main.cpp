#include <cstdio>

#include "capture/capture_cli.h"

int main(int argc, char** argv) { return orb::analyzer::RunCaptureCommand(argc, argv, stdout, stderr); }
