#include "tshark.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace {

// Numbers as decimal text; other values as they stand.
std::string Number(const std::string& value) {
  static const std::regex hex("0x[0-9a-fA-F]+"), dec("[0-9]+");
  if (std::regex_match(value, hex)) return std::to_string(std::stoul(value, nullptr, 16));
  if (std::regex_match(value, dec)) return std::to_string(std::stoul(value));
  if (value == "True") return "1";
  if (value == "False") return "0";
  return value;
}

// Fields whose values are bytes or texts, kept as tshark writes them.
bool RawField(const std::string& field) {
  return field == "q931.call_ref" || field.find("digits") != std::string::npos ||
         field.find("address") != std::string::npos || field == "chap.value" || field == "chap.name" ||
         field == "chap.message" || field == "pap.peer_id" || field == "pap.password" || field == "pap.message";
}

std::string Num(const std::string& value) {
  if (value.empty()) return value;
  return std::to_string(std::stoul(value, nullptr, 0));
}


// Compares the fields of one frame. A complete frame must show the same
// fields on both sides; a cut one is compared where both decode something,
// lists and texts as far as the shorter goes.
void CompareValues(const FieldValues& ours, const FieldValues& theirs, bool truncated, const std::string& what) {
  for (const auto& [key, values] : theirs) {
    auto it = ours.find(key);
    if (it == ours.end()) {
      if (!truncated) ADD_FAILURE() << what << ": tshark decodes " << key << " = " << values[0] << ", we do not";
      continue;
    }
    const std::vector<std::string>& mine = it->second;
    if (!truncated) {
      EXPECT_EQ(mine, values) << what << ": " << key;
      continue;
    }
    for (size_t i = 0; i < mine.size() && i < values.size(); ++i) {
      const std::string &a = mine[i], &b = values[i];
      const bool prefix = a.compare(0, b.size(), b) == 0 || b.compare(0, a.size(), a) == 0;
      const bool text = key.find("digits") != std::string::npos || key.find("pap.") == 0 || key.find("chap.") == 0;
      EXPECT_TRUE(text ? prefix : a == b) << what << ": " << key << "[" << i << "] ours " << a << " tshark " << b;
    }
  }
  if (!truncated) {
    for (const auto& [key, values] : ours)
      EXPECT_TRUE(theirs.count(key)) << what << ": we decode " << key << " = " << values[0] << ", tshark does not";
  }
}

std::string HexText(const std::vector<BYTE>& bytes) {
  std::string text;
  char buf[4];
  for (BYTE b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    text += buf;
  }
  return text;
}

}  // namespace

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

std::vector<std::vector<std::string>> TsharkColumns(const std::vector<CorpusFrame>& frames, DWORD linkType,
                                                    const std::vector<std::string>& fields,
                                                    const std::vector<std::string>& preferences, bool allOccurrences) {
  std::vector<std::vector<std::string>> rows;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("orb_tshark_" + std::to_string(getpid()) + "_" + std::to_string(linkType) + ".pcap"))
                               .string();
  EXPECT_TRUE(WritePcap(path, linkType, frames)) << path;
  std::string command = "tshark -n -r '" + path + "' -T fields -E separator=/t";
  command += allOccurrences ? " -E occurrence=a -E aggregator=," : " -E occurrence=f";
  for (const std::string& p : preferences) command += " -o '" + p + "'";
  for (const std::string& field : fields) command += " -e " + field;
  command += " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  std::vector<std::string> lines = Split(output, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> columns = Split(line, '\t');
    columns.resize(fields.size());
    rows.push_back(std::move(columns));
  }
  EXPECT_EQ(rows.size(), frames.size()) << command;
  return rows;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

void CheckAgainstTshark(const char* corpus, DWORD linkType, const std::vector<std::string>& fields,
                        const std::function<void(const FieldValues&, FieldValues&)>& normalise,
                        const std::function<FieldValues(const std::vector<std::string>&)>& extract, BYTE code) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<CorpusFrame> frames = LoadCorpus(std::string(ORB_DECODE_CORPUS) + "/" + corpus);
  ASSERT_GE(frames.size(), 10u) << corpus;
  frames = WithTruncatedVariants(frames);
  std::vector<FieldValues> theirs;
  for (const std::vector<std::string>& columns : TsharkColumns(frames, linkType, fields, {}, true)) {
    FieldValues row;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (columns[i].empty()) continue;
      for (const std::string& value : Split(columns[i], ','))
        row[fields[i]].push_back(RawField(fields[i]) ? value : Number(value));
    }
    theirs.push_back(std::move(row));
  }
  ASSERT_EQ(theirs.size(), frames.size()) << "tshark gave no line per frame";
  size_t compared = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const CorpusFrame& frame = frames[i];
    std::vector<std::string> lines =
        DecodeFrameToText(code ? code : frame.code, frame.bytes.data(), static_cast<WORD>(frame.bytes.size()));
    FieldValues ours = extract(lines);
    normalise(ours, theirs[i]);
    std::string what = std::string(frame.truncated ? "cut frame " : "frame ") + HexText(frame.bytes);
    std::string text;
    for (const std::string& line : lines) text += "\n  | " + line;
    SCOPED_TRACE(what + text);
    CompareValues(ours, theirs[i], frame.truncated, what);
    if (!frame.truncated && !ours.empty()) ++compared;
  }
  // The comparison is not empty: most complete frames have fields on both
  // sides (a frame that tshark decodes and we do not fails above).
  const size_t complete = static_cast<size_t>(
      std::count_if(frames.begin(), frames.end(), [](const CorpusFrame& f) { return !f.truncated; }));
  EXPECT_GE(compared * 4, complete * 3) << compared << " of " << complete << " frames compared";
}

std::string Coded(const std::string& text, const std::map<std::string, int>& names) {
  static const std::regex coded("([0-9A-F]{2})h \\((Reserved|Unknown)\\)");
  std::smatch m;
  if (std::regex_match(text, m, coded)) return std::to_string(std::stoul(m[1], nullptr, 16));
  auto it = names.find(text);
  return it == names.end() ? std::string("?" + text) : std::to_string(it->second);
}

DWORD CodeOf(PairTable table, const std::string& name) {
  for (const PairEntry* entry = table; entry->name; ++entry)
    if (name == entry->name) return static_cast<DWORD>(entry->code);
  return 0xFFFFFFFF;
}

Dump ReadDump(const std::vector<std::string>& lines, size_t index, size_t column) {
  Dump dump;
  for (size_t i = index; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i > index && (line.size() <= column || line.compare(0, column, std::string(column, ' ')) != 0 ||
                      !std::isxdigit(static_cast<unsigned char>(line[column]))))
      break;
    size_t at = line.find('@', column);
    if (at == std::string::npos) break;
    std::istringstream tokens(line.substr(column, at - column));
    std::string token;
    while (tokens >> token)
      for (char c : token) dump.hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dump.chars += line.size() > at + 2 ? line.substr(at + 2) : "";
  }
  return dump;
}

size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }
std::vector<FieldRow> RunTshark(const std::vector<Frame>& frames, DWORD linkType, const std::vector<std::string>& names,
                                const std::vector<std::string>& preferences, bool allOccurrences) {
  std::vector<CorpusFrame> capture;
  for (const Frame& frame : frames) capture.push_back(CorpusFrame{0, frame, false});
  std::vector<FieldRow> rows;
  for (const std::vector<std::string>& columns : TsharkColumns(capture, linkType, names, preferences, allOccurrences)) {
    FieldRow row;
    for (size_t i = 0; i < names.size(); ++i) row[names[i]] = columns[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

void Normalise(std::vector<FieldRow>& rows) {
  for (FieldRow& row : rows)
    for (auto& [key, value] : row)
      if (key != "x25.called_address" && key != "x25.calling_address" && !value.empty() &&
          value.find_first_not_of("0123456789abcdefx") == std::string::npos)
        value = Num(value);
}


std::string Joined(const std::vector<std::string>& lines, char separator) {
  std::string all;
  for (const std::string& l : lines) all += l + separator;
  return all;
}

bool Find(const std::string& text, const std::string& pattern, std::smatch& m) {
  static std::map<std::string, std::regex> cache;
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern)).first;
  return std::regex_search(text, m, it->second);
}

std::string Dec(const std::string& digits, int base) { return std::to_string(std::stoul(digits, nullptr, base)); }

Frame H(const std::string& hex) { return Hex(hex); }

Frame WithoutFcs(const Frame& f) { return Frame(f.begin(), f.end() - 2); }

void CompareRows(const std::vector<FieldRow>& theirs, const std::vector<FieldRow>& ours) {
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_FALSE(ours[i].empty()) << "frame " << i << " gave nothing to compare";
    for (const auto& [key, value] : ours[i]) {
      auto it = theirs[i].find(key);
      ASSERT_NE(it, theirs[i].end()) << key;
      EXPECT_EQ(it->second, value) << "frame " << i << " field " << key;
    }
  }
}

std::string Modifier(unsigned control) { return std::to_string((control & 0xEC) >> 2); }