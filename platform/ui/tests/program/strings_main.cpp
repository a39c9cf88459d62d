// A program with the tests' resources: prints its own string IDS_HELLO, as
// the program's resources (a null instance) give it, and ends. With "place"
// it prints where a window it makes at the default place stands instead.
#include <cstdio>
#include <cstring>

#include "res/resource.h"
#include "ui/windows.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "place") == 0) {
    HWND h = CreateWindowExA(0, WC_STATIC, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    RECT r{};
    GetWindowRect(h, &r);
    std::printf("%ld,%ld\n", static_cast<long>(r.left), static_cast<long>(r.top));
    DestroyWindow(h);
    return 0;
  }
  char text[64] = "";
  LoadStringA(nullptr, IDS_HELLO, text, sizeof text);
  std::printf("[%s]\n", text);
  return 0;
}
