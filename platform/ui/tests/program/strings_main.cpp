// A program with the tests' resources: prints its own string IDS_HELLO, as
// the program's resources (a null instance) give it, and ends.
#include <cstdio>

#include "res/resource.h"
#include "ui/windows.h"

int main() {
  char text[64] = "";
  LoadStringA(nullptr, IDS_HELLO, text, sizeof text);
  std::printf("[%s]\n", text);
  return 0;
}
