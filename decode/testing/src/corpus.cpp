#include "decode/testing/corpus.h"

#include <fstream>
#include <sstream>

#include "bytes/bytes.h"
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

template <size_t N>
void Write(std::ofstream& out, const BYTE (&b)[N]) {
  out.write(reinterpret_cast<const char*>(b), N);
}

}  // namespace

bool WritePcap(const std::string& path, DWORD linkType, const std::vector<CorpusFrame>& frames) {
  using namespace orb::bytes;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  BYTE header[24];
  PutLe32(header, 0xA1B2C3D4);  // magic
  PutLe16(header + 4, 2);       // version 2.4
  PutLe16(header + 6, 4);
  PutLe32(header + 8, 0);   // time zone
  PutLe32(header + 12, 0);  // accuracy
  PutLe32(header + 16, 65535);
  PutLe32(header + 20, linkType);
  Write(out, header);
  DWORD second = 0;
  for (const CorpusFrame& frame : frames) {
    BYTE record[16];
    PutLe32(record, second++);
    PutLe32(record + 4, 0);
    PutLe32(record + 8, static_cast<DWORD>(frame.bytes.size()));
    PutLe32(record + 12, static_cast<DWORD>(frame.bytes.size()));
    Write(out, record);
    out.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
  }
  out.close();
  return static_cast<bool>(out);
}

std::vector<BYTE> ErfAtmCell(const std::vector<BYTE>& cell) {
  const size_t length = cell.size() > 5 ? cell.size() - 1 : cell.size();
  std::vector<BYTE> record(16, 0);
  record[8] = 3;  // ATM cell
  orb::bytes::PutBe16(&record[10], static_cast<WORD>(16 + length));  // record length
  orb::bytes::PutBe16(&record[14], static_cast<WORD>(length));       // wire length
  record.insert(record.end(), cell.begin(), cell.begin() + (cell.size() < 4 ? cell.size() : 4));
  if (cell.size() > 5) record.insert(record.end(), cell.begin() + 5, cell.end());
  return record;
}
