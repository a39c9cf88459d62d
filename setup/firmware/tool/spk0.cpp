// spk0: compresses a file into its "SPK0" container next to it, or expands a container
// next to it.
//
//   spk0 compress [-f] FILE        FILE.BIN -> FILE.~IN
//   spk0 expand [-f] CONTAINER     FILE.~IN -> FILE.BIN (the name kept in the header)
//   spk0 info CONTAINER            prints the header
//
// -f allows an existing output to be replaced. The output takes the source's modification
// time. Exit status 0 on success, 1 on failure (the status is printed), 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/spk.h"
#include "firmware/spk_host.h"
#include "win32/error.h"
#include "win32/usage.h"

namespace {

const char* StatusText(DWORD status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND: return "source not found";
    case ERROR_FILE_EXISTS: return "the output exists (use -f to replace it)";
    case ERROR_WRITE_FAULT: return "write of the output failed";
    case ERROR_READ_FAULT: return "read of the source failed";
    case ERROR_NOT_ENOUGH_MEMORY: return "no memory";
    case ERROR_INVALID_NAME: return "the name cannot be mapped";
    case ERROR_BAD_LENGTH: return "the file is too large";
    case ERROR_ACCESS_DENIED: return "access denied";
    case SPK_ERR_NOT_CONTAINER: return "not a container";
    case SPK_ERR_CRC: return "CRC mismatch (the expanded file is kept)";
    case SPK_ERR_IS_CONTAINER: return "the source is a container already";
    case SPK_ERR_DAMAGED: return "damaged container";
    default: return "error";
  }
}

DWORD Info(const std::string& source) {
  SPK_HEADER h{};
  size_t payload = 0;
  DWORD status = SPKHostInfo(source, &h, &payload);
  if (status != 0 && status != SPK_ERR_DAMAGED) return status;
  char ext[5] = {};
  std::memcpy(ext, h.Extension, 4);
  for (char& c : ext)
    if (c && (c < 0x20 || c == 0x7F)) c = '?';
  std::printf("extension \"%s\"\nsize %u\ncrc 0x%04X\nmethod %u\npayload %zu\n", ext, h.Size, h.Crc, h.Method,
              payload);
  return status;
}

constexpr const char* kUsage =
    "usage: spk0 compress [-f] FILE\n"
    "       spk0 expand [-f] CONTAINER\n"
    "       spk0 info CONTAINER\n"
    "  packs and unpacks firmware containers (-f: overwrites the file written)\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (argc < 3) return Usage();
  std::string command = argv[1];
  bool force = false;
  int i = 2;
  if (std::strcmp(argv[i], "-f") == 0) {
    force = true;
    ++i;
  }
  if (i != argc - 1) return Usage();
  std::string source = argv[i];
  std::string output;
  DWORD status;
  if (command == "compress")
    status = SPKHostCompress(source, force, &output);
  else if (command == "expand")
    status = SPKHostExpand(source, force, &output);
  else if (command == "info" && !force)
    status = Info(source);
  else
    return Usage();
  if (status != 0) {
    std::fprintf(stderr, "spk0: %s: %s (0x%08X)\n", source.c_str(), StatusText(status), status);
    return 1;
  }
  if (!output.empty()) std::printf("%s\n", output.c_str());
  return 0;
}
