#include "corpus.h"

#include <fstream>
#include <sstream>

#include "decode/decode_text.h"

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
