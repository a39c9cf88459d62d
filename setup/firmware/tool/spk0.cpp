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
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "firmware/spk.h"
#include "win32/error.h"
#include "win32/usage.h"

namespace fs = std::filesystem;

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

DWORD ReadAll(const fs::path& path, std::vector<BYTE>* out) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return ERROR_FILE_NOT_FOUND;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ERROR_READ_FAULT;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? ERROR_READ_FAULT : 0;
}

// Makes room for the output: an existing one is removed when replacing is allowed.
DWORD PrepareOutput(const fs::path& out, bool force) {
  std::error_code ec;
  // The name itself counts: a link is replaced, not followed, even when it leads nowhere.
  if (!fs::exists(fs::symlink_status(out, ec))) return 0;
  if (!force) return ERROR_FILE_EXISTS;
  if (!fs::remove(out, ec)) return ec ? ERROR_ACCESS_DENIED : 0;
  return 0;
}

DWORD WriteNew(const fs::path& out, const std::vector<BYTE>& bytes, const fs::path& timesFrom) {
  std::FILE* f = std::fopen(out.c_str(), "wbx");
  if (!f) return errno == EEXIST ? ERROR_FILE_EXISTS : ERROR_WRITE_FAULT;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return ERROR_WRITE_FAULT;
  std::error_code ec;
  fs::last_write_time(out, fs::last_write_time(timesFrom, ec), ec);
  return 0;
}

DWORD Compress(const fs::path& source, bool force, std::string* output) {
  std::vector<BYTE> data;
  DWORD status = ReadAll(source, &data);
  if (status != 0) return status;
  if (SPKIsContainerData(data.data(), data.size())) return SPK_ERR_IS_CONTAINER;
  status = SPKContainerPath(source.string(), output);
  if (status != 0) return status;
  std::vector<BYTE> container;
  status = SPKCompress(data.data(), data.size(), SPKPathExtension(source.string()).c_str(), &container);
  if (status != 0) return status;
  status = PrepareOutput(*output, force);
  if (status != 0) return status;
  status = WriteNew(*output, container, source);
  if (status != 0 && status != ERROR_FILE_EXISTS) {
    std::error_code ec;
    fs::remove(*output, ec);
  }
  return status;
}

DWORD Expand(const fs::path& source, bool force, std::string* output) {
  std::vector<BYTE> container;
  DWORD status = ReadAll(source, &container);
  if (status != 0) return status;
  SPK_HEADER header{};
  std::vector<BYTE> data;
  DWORD expanded = SPKExpand(container.data(), container.size(), &data, &header);
  if (expanded != 0 && expanded != SPK_ERR_CRC) return expanded;
  status = SPKExpandedPath(source.string(), header.Extension, output);
  if (status != 0) return status;
  status = PrepareOutput(*output, force);
  if (status != 0) return status;
  status = WriteNew(*output, data, source);
  if (status != 0) {
    if (status != ERROR_FILE_EXISTS) {
      std::error_code ec;
      fs::remove(*output, ec);
    }
    return status;
  }
  return expanded;  // a CRC mismatch keeps the file it wrote
}

DWORD Info(const fs::path& source) {
  std::vector<BYTE> container;
  DWORD status = ReadAll(source, &container);
  if (status != 0) return status;
  SPK_HEADER h{};
  status = SPKReadHeader(container.data(), container.size(), &h);
  if (status == SPK_ERR_NOT_CONTAINER) return status;
  char ext[5] = {};
  std::memcpy(ext, h.Extension, 4);
  for (char& c : ext)
    if (c && (c < 0x20 || c == 0x7F)) c = '?';
  std::printf("extension \"%s\"\nsize %u\ncrc 0x%04X\nmethod %u\npayload %zu\n", ext, h.Size, h.Crc, h.Method,
              container.size() - SPK_HEADER_SIZE);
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
  fs::path source = argv[i];
  std::string output;
  DWORD status;
  if (command == "compress")
    status = Compress(source, force, &output);
  else if (command == "expand")
    status = Expand(source, force, &output);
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
