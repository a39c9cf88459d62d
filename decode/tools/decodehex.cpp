// decodehex: decodes frames given as hex lines and prints their display lines.
//
// Each input line is "<protocol code> <hex bytes>"; '#' starts a comment and
// blank lines are skipped. Options: -e (EBCDIC channel), -a
// (asynchronous channel), -h TEXT (header text before each frame). The lines
// of each frame are followed by an empty line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "decode/testing/decode_text.h"
#include "win32/usage.h"

int main(int argc, char** argv) {
  DecodeTextOptions options;
  std::string header;
  const char* path = nullptr;
  constexpr const char* kUsage =
      "usage: orb_decodehex [-e] [-a] [-h HEADER] [FILE]\n"
      "  decodes frames given as hex lines (a protocol code, then the bytes), from FILE or standard input\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-e")) {
      options.characterSet = 1;
    } else if (!std::strcmp(argv[i], "-a")) {
      options.flags |= DR_FLAG_ASYNC;
    } else if (!std::strcmp(argv[i], "-h") && i + 1 < argc) {
      header = argv[++i];
    } else if (argv[i][0] != '-' && !path) {
      path = argv[i];
    } else {
      return orb::win32::RefuseUsage(kUsage);
    }
  }
  options.header = header.c_str();
  std::ifstream file;
  if (path) {
    file.open(path);
    if (!file) {
      std::fprintf(stderr, "decodehex: cannot open %s\n", path);
      return 1;
    }
  }
  std::istream& in = path ? static_cast<std::istream&>(file) : std::cin;
  std::string text;
  int lineNumber = 0, status = 0;
  std::vector<BYTE> bytes;
  while (std::getline(in, text)) {
    ++lineNumber;
    text = text.substr(0, text.find('#'));
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    std::istringstream fields(text.substr(first));
    unsigned code = 0;
    std::string rest;
    if (!(fields >> code) || code > 255) {
      std::fprintf(stderr, "decodehex: line %d: no protocol code\n", lineNumber);
      status = 1;
      continue;
    }
    std::getline(fields, rest);
    if (!ParseHexBytes(rest, bytes) || bytes.size() > 0xFFFF) {
      std::fprintf(stderr, "decodehex: line %d: bad hex bytes\n", lineNumber);
      status = 1;
      continue;
    }
    for (const std::string& line :
         DecodeFrameToText(static_cast<BYTE>(code), bytes.data(), static_cast<WORD>(bytes.size()), options))
      std::cout << line << '\n';
    std::cout << '\n';
  }
  return status;
}
