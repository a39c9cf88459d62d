// The default machine of the applet's end-to-end tests: its three boards
// (basic rate, primary rate, primary rate with digital modems) with firmware
// images holding the modules named, and the driver files the setup context
// looks for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "ui/user.h"
#include "win32/file.h"

namespace orbset_test {

// `idents` for every board, `card1Extra` added to card 1's image.
inline void WriteMachine(const std::vector<std::string>& idents, const std::vector<std::string>& card1Extra = {}) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  const DWORD types[3] = {0x9003, 0x9013, 0x9033};
  const std::vector<UCHAR> lines[3] = {{3, 3, 3, 3}, {4, 4}, {4, 4, 5}};
  for (ULONG n = 0; n < 3; ++n) {
    orb::board::ImageDescription d;
    d.cardType = types[n];
    d.serial = 0x00012340 + n;
    d.lines = lines[n];
    d.idents = idents;
    if (n == 1) d.idents.insert(d.idents.end(), card1Extra.begin(), card1Extra.end());
    ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(n), d));
  }
  for (const char* file : {"C:\\WINNT\\system32\\drivers\\OrbCORE.SYS", "C:\\WINNT\\system32\\drivers\\OrbGT4.SYS"}) {
    HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
    CloseHandle(h);
  }
}

// Cancels every visible window: what a test that failed half-way leaves
// open, so that the program under test can end.
inline void CancelVisibleWindows() {
  EnumWindows(
      [](HWND w, LPARAM) -> BOOL {
        if (IsWindowVisible(w)) PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
      },
      0);
}

inline const std::string kKernelIdent = "ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane";
inline const std::string kIsdnIdent = "ISDN Q931 VERSION 2.1 ON K510 FOR ORBOS WITH NONE (C) Corvane";
inline const std::string kLeasedIdent = "DDS LEASED VERSION 1.3 ON K510 FOR ORBOS WITH NONE (C) Corvane";

}  // namespace orbset_test
