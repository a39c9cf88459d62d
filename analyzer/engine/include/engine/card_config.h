// The per-card configuration file: the live BoardConfig of an adapter, byte
// for byte, kept in the system directory as "oscard<n>.cfg", so that the next
// run on the same adapter captures the same objects the same way.
//
// Written and read by the user interface thread only. A file is applied only
// when its header matches (zero word, the running program's file version,
// its own size, the live board type) and every count in it agrees with that
// size: the size is exactly the header and the line records its line count
// names, and no line claims more than 60 channels.
#pragma once

#include <cstddef>

#include "model/board_config.h"
#include "win32/types.h"

namespace orb::analyzer {

// What applying a file asks of the user interface: the requests of the
// request layer and the window's protocol command for one channel.
class CardConfigTarget {
 public:
  virtual ~CardConfigTarget() = default;
  virtual void AlarmWatch(DWORD objectId, DWORD on) = 0;
  virtual void WatchSize(DWORD objectId, WORD size) = 0;
  virtual void Charset(DWORD objectId, BYTE set) = 0;
  // The protocol command (command id of the protocol table) as the capture
  // menu gives it, for the live channel's line and channel index.
  virtual void ProtocolCommand(int command, BYTE lineIndex, BYTE channelIndex) = 0;
  virtual void Rs232Watch(DWORD objectId, DWORD on) = 0;
  virtual void DciWatch(DWORD objectId, DWORD on) = 0;
};

// The target the window uses: every request through the request layer
// (ui_requests.h); the protocol command is the window's own.
class CardConfigRequests : public CardConfigTarget {
 public:
  void AlarmWatch(DWORD objectId, DWORD on) override;
  void WatchSize(DWORD objectId, WORD size) override;
  void Charset(DWORD objectId, BYTE set) override;
  void Rs232Watch(DWORD objectId, DWORD on) override;
  void DciWatch(DWORD objectId, DWORD on) override;
};

// The file's version word: the program's major file version in the high
// byte, its minor one in the low byte.
constexpr WORD CardFileVersion(BYTE major, BYTE minor) { return static_cast<WORD>((major << 8) | minor); }

// "<system directory>\oscard<adapter>.cfg" into buffer: its length, or 0 when
// it does not fit (with the NUL) in size characters.
DWORD CardConfigPath(char* buffer, DWORD size, DWORD adapter);

// Writes the file of the adapter from config (the per-card file
// configuration; null: nothing), first storing version in its header.
// 1 when the whole image was written; 0 when the file could not be created
// or written (nothing is reported to the user).
BOOL SaveCardConfig(BoardConfig* config, DWORD adapter, WORD version);

// Reads the adapter's file and applies it to live (the per-card file
// configuration; null: nothing). 1 when the file was used (the window then
// marks the configuration applied); 0 when there is none or it was refused.
BOOL ApplyCardConfig(BoardConfig* live, DWORD adapter, WORD version, CardConfigTarget& target);

// The checks and the application on the file's bytes.
BOOL CheckCardConfigImage(const BYTE* bytes, std::size_t length, WORD version, DWORD boardType);
BOOL ApplyCardConfigImage(BoardConfig* live, const BYTE* bytes, std::size_t length, WORD version,
                          CardConfigTarget& target);

}  // namespace orb::analyzer
