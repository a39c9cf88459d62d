#include "model/config_store.h"

#include <mutex>

#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"

namespace orb::analyzer {

namespace {

struct Store {
  std::mutex lock;  // guards the references, not the records
  BoardConfigRef live;
  BoardConfigRef loaded;
  BoardConfigRef selected;
};

Store& TheStore() {
  static Store s;
  return s;
}

}  // namespace

std::mutex& LiveFieldsLock() {
  static std::mutex lock;
  return lock;
}

BoardConfig* GetLiveBoardConfig() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  return s.live.get();
}

void SetLiveBoardConfig(BoardConfigRef config) {
  Store& s = TheStore();
  BoardConfigRef old;
  std::lock_guard<std::mutex> g(s.lock);
  old.swap(s.live);
  s.live = std::move(config);
}

BoardConfig* GetLoadedBoardConfig() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  return s.loaded.get();
}

void SetLoadedBoardConfig(BoardConfigRef config) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  s.loaded = std::move(config);
}

BoardConfig* GetSelectedBoardConfig() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  return s.selected.get();
}

BoardConfigRef AcquireSelectedBoardConfig() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  return s.selected;
}

void SelectBoardConfig(DWORD mode) {
  SetEngineError(0);
  Store& s = TheStore();
  BoardConfig* selected;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (mode & 1) {
      s.loaded.reset();
      s.selected = s.live;
    } else {
      s.selected = s.loaded;
    }
    selected = s.selected.get();
  }
  PostEngineEvent(EVT_CONFIG_SELECTED, mode, reinterpret_cast<ULONG_PTR>(selected));
}

void ResetBoardConfigStore() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  s.live.reset();
  s.loaded.reset();
  s.selected.reset();
}

DWORD ChannelObjectId(const ChannelRecord* channel) {
  BoardConfig* c = GetSelectedBoardConfig();
  if (!c || !channel) return 0;
  return MakeObjectId(c->boardNumber, channel->lineIndex, channel->index);
}

DWORD LineObjectId(const LineRecord* line) {
  BoardConfig* c = GetSelectedBoardConfig();
  if (!c || !line) return 0;
  return ((c->boardNumber + 1u) & 0xFF) | (((line->index + 1u) & 0xFF) << 8);
}

ChannelRecord* ChannelOfObjectId(DWORD id) {
  BoardConfig* c = GetSelectedBoardConfig();
  if (!c) return nullptr;
  DWORD line = (id >> 8) & 0xFF;
  DWORD channel = (id >> 16) & 0xFF;
  if (line == 0 || channel == 0 || line > c->lineCount) return nullptr;
  LineRecord* l = &Lines(c)[line - 1];
  if (channel > ChannelCount(l)) return nullptr;
  return &l->channels[channel - 1];
}

}  // namespace orb::analyzer
