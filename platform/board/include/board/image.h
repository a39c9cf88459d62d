// Firmware images for the simulated boards: small ELF32 big-endian
// executables whose program sections carry the description the firmware model
// boots from (card type, serial number, interface version, information word,
// the host modules it serves, its lines) and the "@(#)" identification texts
// of the protocol modules, as the setup reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

namespace orb::board {

// The description block at the image's entry point (board words big-endian):
//   0 "ORBF"  4 interface version  8 card type  12 serial number
//   16 information word  20 module count  24 sixteen u16 module ids
//   56 line count  60 eight line kinds (one byte each)
inline constexpr ULONG kDescriptionMagic = 0x4F524246;  // "ORBF"
inline constexpr ULONG kDescriptionSize = 68;

struct ImageDescription {
  ULONG cardType = 0x9002;
  ULONG serial = 0x00012345;
  ULONG interfaceVersion = 0x00020001;
  ULONG information = 0;
  std::vector<USHORT> modules = {0x40, 0x46, 0x47, 0x48};  // by board index
  std::vector<UCHAR> lines = {3, 3, 3, 3};                  // port kinds
  // The module name is the text up to its first keyword, and names the
  // module only when it is longer than the module's own name ("ISDN Q931").
  std::vector<std::string> idents = {
      "ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane",
      "ISDN Q931 VERSION 2.1 ON K510 FOR ORBOS WITH NONE (C) Corvane",
      "PPP LINK VERSION 1.3 ON K510 FOR ORBOS (C) Corvane",
  };
  ULONG entry = 0x20000;     // where the description (and the code) is loaded
  ULONG identAddress = 0x28000;
};

// Offsets of the parts of a built image, so that tests can spoil them.
struct ImageLayout {
  ULONG sectionTable;  // file offset of the section headers
  ULONG sectionCount;
  ULONG textOffset;    // file offset of the description section's bytes
  ULONG textSize;
};

std::vector<UCHAR> BuildImage(const ImageDescription& d, ImageLayout* layout = nullptr);

// Writes the image to a file named by a Windows path of the machine (or a
// host path outside it when hostPath is set); false when it cannot be written.
bool WriteImage(const std::string& path, const ImageDescription& d, bool hostPath = false);
// Writes bytes the same way (an image, or its container).
bool WriteImageBytes(const std::string& path, const std::vector<UCHAR>& bytes, bool hostPath = false);

// The file name the default machine gives the image of card slot n.
std::string DefaultImagePath(ULONG card);

}  // namespace orb::board
