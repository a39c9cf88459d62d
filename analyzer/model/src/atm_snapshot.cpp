#include "model/atm_snapshot.h"

#include <mutex>

namespace orb::analyzer {

namespace {

std::mutex gReaderLock;
AtmEntryReader gReader = nullptr;
void* gContext = nullptr;

}  // namespace

void SetAtmEntryReader(AtmEntryReader reader, void* context) {
  std::lock_guard<std::mutex> g(gReaderLock);
  gReader = reader;
  gContext = reader ? context : nullptr;
}

BOOL CopyAtmSnapshot(AtmSnapshot* out, const ObjectAddress& address) {
  if (!out || !IsAtmPacketObject(address)) return 0;
  DWORD connection = ReadChannelNumber(address.bytes + 3);
  if (connection < 1 || connection > kAtmConnectionCount) return 0;
  std::lock_guard<std::mutex> g(gReaderLock);
  if (!gReader) return 0;
  AtmSnapshot copy{};
  if (!gReader(gContext, connection - 1, &copy)) return 0;
  *out = copy;
  return 1;
}

}  // namespace orb::analyzer
