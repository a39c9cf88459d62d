#include "decode/testing/corpus.h"

#include <fstream>
#include <sstream>

#include "decode/testing/decode_text.h"

std::vector<CorpusFrame> LoadCorpus(const std::string& path) {
  std::ifstream in(path);
  std::vector<CorpusFrame> frames;
  if (!in) return frames;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    unsigned code = 0;
    if (!(fields >> code)) continue;
    std::string rest;
    std::getline(fields, rest);
    CorpusFrame frame;
    frame.code = static_cast<BYTE>(code);
    if (code > 255 || !ParseHexBytes(rest, frame.bytes)) return {};
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<CorpusFrame> WithTruncatedVariants(const std::vector<CorpusFrame>& frames) {
  std::vector<CorpusFrame> all;
  for (const CorpusFrame& frame : frames) {
    all.push_back(frame);
    for (size_t cut : {frame.bytes.size() - 1, frame.bytes.size() / 2}) {
      if (frame.bytes.empty() || cut == 0 || cut >= frame.bytes.size()) continue;
      CorpusFrame shorter = frame;
      shorter.bytes.resize(cut);
      shorter.truncated = true;
      all.push_back(std::move(shorter));
    }
  }
  return all;
}

namespace {

void PutLe32(std::ofstream& out, DWORD v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}

void PutLe16(std::ofstream& out, WORD v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

}  // namespace

bool WritePcap(const std::string& path, DWORD linkType, const std::vector<CorpusFrame>& frames) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  PutLe32(out, 0xA1B2C3D4);  // magic
  PutLe16(out, 2);           // version 2.4
  PutLe16(out, 4);
  PutLe32(out, 0);  // time zone
  PutLe32(out, 0);  // accuracy
  PutLe32(out, 65535);
  PutLe32(out, linkType);
  DWORD second = 0;
  for (const CorpusFrame& frame : frames) {
    PutLe32(out, second++);
    PutLe32(out, 0);
    PutLe32(out, static_cast<DWORD>(frame.bytes.size()));
    PutLe32(out, static_cast<DWORD>(frame.bytes.size()));
    out.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
  }
  out.close();
  return static_cast<bool>(out);
}
