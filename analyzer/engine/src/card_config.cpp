#include "engine/card_config.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bytes/bytes.h"
#include "engine/raw_file.h"
#include "engine/ui_requests.h"

namespace orb::analyzer {

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;

namespace {

// Offsets within a line record and a channel record of the file.
constexpr std::size_t kLineType = 0;
constexpr std::size_t kLineChannelCount = 8;
constexpr std::size_t kLineChannels = 9;
constexpr std::size_t kChanKind = 0;
constexpr std::size_t kChanFlags = 2;
constexpr std::size_t kChanSend = 7;
constexpr std::size_t kChanReceive = 11;
constexpr std::size_t kChanBack = 15;
constexpr std::size_t kChanProtocol = 19;
constexpr std::size_t kChanWatchSize = 20;
constexpr std::size_t kChanCharset = 22;
constexpr std::size_t kChanRs232 = 23;
constexpr std::size_t kChanRs232Back = 27;
constexpr std::size_t kChanDciSend = 35;
constexpr std::size_t kChanDciReceive = 39;
constexpr std::size_t kChanDciBack = 43;

constexpr DWORD kModemHasDci = 0x1;

BYTE Min(BYTE a, BYTE b) { return a < b ? a : b; }

// The adapter's file, opened through the file object (closed on every
// path): written whole, read with others allowed to read only.
bool OpenCardFile(RawFile* file, DWORD adapter, bool write) {
  char path[MAX_PATH];
  if (!CardConfigPath(path, sizeof path, adapter)) return false;
  return file->Open(path, write ? OF_CREATE | OF_WRITE : OF_READ, OF_SHARE_DENY_WRITE);
}

}  // namespace

void CardConfigRequests::AlarmWatch(DWORD objectId, DWORD on) { RequestAlarmWatch(objectId, on); }
void CardConfigRequests::WatchSize(DWORD objectId, WORD size) { RequestWatchSize(objectId, size); }
void CardConfigRequests::Charset(DWORD objectId, BYTE set) { RequestCharset(objectId, set); }
void CardConfigRequests::Rs232Watch(DWORD objectId, DWORD on) { RequestRs232Watch(objectId, on); }
void CardConfigRequests::DciWatch(DWORD objectId, DWORD on) { RequestDciWatch(objectId, on); }

DWORD CardConfigPath(char* buffer, DWORD size, DWORD adapter) {
  if (!buffer || size == 0) return 0;
  char dir[MAX_PATH + 1];
  UINT n = ::GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  char path[MAX_PATH + 32];
  int len = std::snprintf(path, sizeof path, "%s\\oscard%u.cfg", dir, adapter);
  if (len <= 0 || static_cast<DWORD>(len) >= size) return 0;
  std::memcpy(buffer, path, static_cast<std::size_t>(len) + 1);
  return static_cast<DWORD>(len);
}

BOOL SaveCardConfig(BoardConfig* config, DWORD adapter, WORD version) {
  if (!config) return 0;
  config->version = version;
  // The image of the record as held, by its own line count; the size word
  // is the image's.
  std::vector<BYTE> image(BoardConfigSize(config->lineCount));
  WriteBoardConfigImage(config, image.data());
  RawFile file;
  if (!OpenCardFile(&file, adapter, true)) return 0;
  return file.Write(image.data(), static_cast<DWORD>(image.size())) == image.size();
}

BOOL CheckCardConfigImage(const BYTE* bytes, std::size_t length, WORD version, DWORD boardType) {
  if (!bytes || length < kBoardConfigHeaderSize) return 0;
  if (GetLe16(bytes) != 0 || GetLe16(bytes + 2) != version) return 0;
  if (GetLe32(bytes + 4) != length || GetLe32(bytes + 8) != boardType) return 0;
  // Every count against the size: exactly the line records the header
  // names, and no line with more channel records than it holds.
  BYTE lines = bytes[18];
  if (length != BoardConfigSize(lines)) return 0;
  for (BYTE i = 0; i < lines; ++i) {
    const BYTE* line = bytes + kBoardConfigHeaderSize + std::size_t{i} * kLineRecordSize;
    if (line[kLineChannelCount] > kMaxChannels) return 0;
  }
  return 1;
}

BOOL ApplyCardConfigImage(BoardConfig* live, const BYTE* bytes, std::size_t length, WORD version,
                          CardConfigTarget& target) {
  if (!live || !CheckCardConfigImage(bytes, length, version, live->boardType)) return 0;
  BYTE fileLines = bytes[18];
  BYTE lines = Min(live->lineCount, fileLines);
  for (BYTE i = 0; i < lines; ++i) {
    LineRecord* line = &Lines(live)[i];
    const BYTE* f = bytes + kBoardConfigHeaderSize + std::size_t{i} * kLineRecordSize;
    if (line->Kind() == kKindT1E1 && (f[kLineType] & 0x0F) == kKindT1E1) {
      SetLineDword(line, kStatusColourOffset, GetLe32(f + kStatusColourOffset));
      SetLineDword(line, kStatusBackColourOffset, GetLe32(f + kStatusBackColourOffset));
      if (GetLe32(f + kAlarmFlagsOffset) & kAlarmWatch)
        target.AlarmWatch(MakeObjectId(live->boardNumber, line->index, DWORD(-1)), 1);
    }
    if (f[kLineType] != line->type) continue;
    BYTE channels = Min(ChannelCount(line), f[kLineChannelCount]);
    bool lineHasDci = line->modemFlags & kModemHasDci;
    for (BYTE j = 0; j < channels; ++j) {
      ChannelRecord* c = &line->channels[j];
      const BYTE* fc = f + kLineChannels + std::size_t{j} * kChannelRecordSize;
      DWORD id = MakeObjectId(live->boardNumber, c->lineIndex, c->index);
      c->sendColour = GetLe32(fc + kChanSend);
      c->receiveColour = GetLe32(fc + kChanReceive);
      c->backColour = GetLe32(fc + kChanBack);
      target.WatchSize(id, GetLe16(fc + kChanWatchSize));
      target.Charset(id, fc[kChanCharset]);
      int command = ProtocolCommand(fc[kChanProtocol]);
      if (command >= 0) target.ProtocolCommand(command, c->lineIndex, c->index);
      c->rs232Colour = GetLe32(fc + kChanRs232);
      c->rs232BackColour = GetLe32(fc + kChanRs232Back);
      if (fc[kChanKind] == kChannelModem) {
        DWORD flags = GetLe32(fc + kChanFlags);
        target.Rs232Watch(id, (flags & kChannelRs232Watch) ? 1 : 0);
        c->dciSendColour = GetLe32(fc + kChanDciSend);
        c->dciReceiveColour = GetLe32(fc + kChanDciReceive);
        c->dciBackColour = GetLe32(fc + kChanDciBack);
        if (lineHasDci) target.DciWatch(id, (flags & kChannelDciWatch) ? 1 : 0);
      }
    }
  }
  return 1;
}

BOOL ApplyCardConfig(BoardConfig* live, DWORD adapter, WORD version, CardConfigTarget& target) {
  if (!live) return 0;
  RawFile file;
  if (!OpenCardFile(&file, adapter, false)) return 0;
  const ULONGLONG size = file.Size();
  if (size == 0 || size > ULONGLONG{BoardConfigSize(0xFF)}) return 0;  // empty, or larger than any configuration
  std::vector<BYTE> bytes(static_cast<std::size_t>(size));
  if (file.Read(bytes.data(), static_cast<DWORD>(bytes.size())) != bytes.size()) return 0;
  return ApplyCardConfigImage(live, bytes.data(), bytes.size(), version, target);
}

}  // namespace orb::analyzer
