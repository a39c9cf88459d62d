#include "log_fixtures.h"

#include <fstream>
#include <iterator>

#include "bytes/bytes.h"
#include "engine/trace_list.h"
#include "analyzertest/engine_fixture.h"
#include "logfile/log_file.h"
#include "model/config_store.h"
#include "testsupport/machine_root.h"
#include "win32/machine_paths.h"

namespace orb::logfile::fixtures {

Bytes& Bytes::u8(BYTE x) {
  v.push_back(x);
  return *this;
}
Bytes& Bytes::u16(WORD x) { return u8(static_cast<BYTE>(x)).u8(static_cast<BYTE>(x >> 8)); }
Bytes& Bytes::u32(DWORD x) { return u16(static_cast<WORD>(x)).u16(static_cast<WORD>(x >> 16)); }
Bytes& Bytes::raw(std::initializer_list<BYTE> b) {
  v.insert(v.end(), b);
  return *this;
}
Bytes& Bytes::zeros(std::size_t n) {
  v.insert(v.end(), n, 0);
  return *this;
}
Bytes& Bytes::to(std::size_t size) {
  if (v.size() < size) v.resize(size, 0);
  return *this;
}
void Bytes::put32(std::size_t at, DWORD x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<BYTE>(x >> (8 * i));
}

std::vector<BYTE> Header(BYTE major, BYTE minor, DWORD count) {
  Bytes b;
  b.u32(0x82467954).u32(count).u8(major).u8(minor);
  return b.v;
}

void AppendRecord(std::vector<BYTE>& file, BYTE type, const std::vector<BYTE>& payload, bool v1) {
  Bytes b;
  b.u32(static_cast<DWORD>(payload.size() + (v1 ? 1 : 0))).u8(type);
  b.v.insert(b.v.end(), payload.begin(), payload.end());
  if (v1) b.raw({0xEE, 0xEE, 0xEE, 0xEE});
  file.insert(file.end(), b.v.begin(), b.v.end());
}

namespace {

std::vector<BYTE> HostImage(const char* name) {
  Bytes b;
  b.u32(37);
  std::size_t start = b.v.size();
  for (const char* c = name; *c; ++c) b.u8(static_cast<BYTE>(*c));
  b.to(start + 16).u8(1).u32(4).u32(0).u32(1381).u32(2);
  return b.v;
}

// Time 12:34:56.789.
void Time(Bytes& b) { b.u16(12).u16(34).u16(56).u16(789); }

// 32-bit image of a frame record's list header and time and address.
void ImageHead(Bytes& b, DWORD sequence, std::initializer_list<BYTE> address) {
  b.u32(0).u32(0).u8(1).u32(sequence);
  Time(b);
  std::size_t at = b.v.size();
  b.raw(address).to(at + 8);
}

}  // namespace

std::vector<BYTE> Version1File() {
  std::vector<BYTE> f = Header(1, 20, 2);
  Bytes cfg;
  cfg.u8(3).u8(2);  // board code 3 with two lines: 0x9000
  for (int line = 0; line < 2; ++line) {
    std::size_t base = cfg.v.size();
    cfg.u8(1).u8(2).u8(static_cast<BYTE>(line)).u8(3);  // 0x81, byte 6 = 2, index, 3 channels
    for (int ch = 0; ch < 31; ++ch) {
      std::size_t c = cfg.v.size();
      cfg.u8(0).u8(ch < 3 ? 4 : 0).u32(0x008000).u32(0xFF0000).u32(~0x00FFFFu);  // back inverted
      cfg.to(c + 18).u8(ch == 2 ? 1 : 0).u8(ch == 1 ? 2 : 0);                       // charset, watch code
      cfg.to(c + 25).u8(static_cast<BYTE>(line)).u8(static_cast<BYTE>(ch));
    }
    cfg.to(base + 854);
  }
  AppendRecord(f, 1, cfg.v, true);
  Bytes host;
  for (const char* c = "OLDHOST"; *c; ++c) host.u8(static_cast<BYTE>(*c));
  host.to(16).u8(1).u32(3).u32(51).u32(1057).u32(2);
  AppendRecord(f, 2, host.v, true);
  // Frame on channel code 0x41: port 2 ((0x41 >> 6) + 1), D channel received
  // (low 1), 5 bytes on the line, 4 held.
  Bytes fr;
  Time(fr);
  fr.u16(5).u16(4).u16(0x41).u8(0).raw({0x02, 0x01, 0x7F, 0x03});
  AppendRecord(f, 3, fr.v, true);
  // Frame on code 0x05: B channel 2, odd: byte 4 = 2; held bytes fewer than n.
  Bytes fr2;
  Time(fr2);
  fr2.u16(6).u16(2).u16(0x05).u8(0).raw({0xAA, 0xBB});
  AppendRecord(f, 3, fr2.v, true);
  return f;
}

std::vector<BYTE> Version0File() {
  std::vector<BYTE> f = Header(3, 10, 2);
  Bytes cfg;
  cfg.zeros(10).u32(0x9031).u8(5);
  BYTE types[5] = {0x83, 0x81, 0x82, 0x44, 0x45};
  BYTE counts[5] = {24, 3, 3, 1, 1};
  for (int line = 0; line < 5; ++line) {
    std::size_t base = cfg.v.size();
    cfg.u8(static_cast<BYTE>(line + 1)).zeros(3).u8(types[line]).u8(3).u8(static_cast<BYTE>(line)).u8(counts[line]);
    for (int ch = 0; ch < 31; ++ch) {
      std::size_t c = cfg.v.size();
      cfg.u32(ch == 0 ? 0x100 : 0).u8(line == 1 ? 1 : 0).u32(0x008000).u32(0xFF0000).u32(0xFFFFFF);
      cfg.u16(ch == 0 ? 64 : 0).u8(0).u8(static_cast<BYTE>(line)).u8(static_cast<BYTE>(ch));
      cfg.to(c + 27);
    }
    if (types[line] == 0x83) {
      cfg.to(base + 845).u32(1).u8(0x42).u32(0x0000FF).u32(0xFFFFFF);
    }
    cfg.to(base + 858);
  }
  AppendRecord(f, 1, cfg.v);
  AppendRecord(f, 2, HostImage("LAB-PC"));
  Bytes fr;
  ImageHead(fr, 1, {0x10, 1, 1, 1});
  fr.u16(3).raw({0x02, 0x01, 0x7F});
  AppendRecord(f, 3, fr.v);
  Bytes ev;
  ev.u32(0).u32(45).u8(2).u32(2).u16(0xA202).u32(0).u32(0x1234).to(45);
  AppendRecord(f, 3, ev.v);
  return f;
}

namespace {

// The 19-byte header of the 4.x layouts.
void Header4(Bytes& b, BYTE lines) {
  b.u16(0).u16(0x0400).u32(0).u32(0x9012).u16(1).u32(0x0120).u8(lines);
}

std::vector<BYTE> Config40() {
  Bytes cfg;
  Header4(cfg, 1);
  std::size_t base = cfg.v.size();
  cfg.u8(0x81).u8(0).u8(1).zeros(3).u8(3).u8(3);
  for (int ch = 0; ch < 60; ++ch) {
    std::size_t c = cfg.v.size();
    cfg.u8(ch == 0 ? 1 : 2).u8(static_cast<BYTE>(ch)).u32(0).u8(0).u32(0x008000).u32(0xFF0000).u32(0xFFFFFF);
    cfg.u8(ch == 0 ? 1 : 4).u16(0).u8(0).u32(0).u32(0).u8(0);
    cfg.to(c + 32);
  }
  cfg.to(base + 1928);
  return cfg.v;
}

}  // namespace

std::vector<BYTE> Version40File() {
  std::vector<BYTE> f = Header(4, 0, 1);
  AppendRecord(f, 1, Config40());
  Bytes fr;
  ImageHead(fr, 1, {0x10, 1, 1, 2});
  fr.u16(3).raw({0x02, 0x01, 0x7F});
  AppendRecord(f, 3, fr.v);
  return f;
}

std::vector<BYTE> Version41File() {
  std::vector<BYTE> f = Header(4, 5, 1);
  AppendRecord(f, 1, Config40());
  Bytes fr;
  ImageHead(fr, 1, {0x24, 5, 2, 9});
  fr.u32(0x07).u8(1).u16(8).u32(35);  // ATM block: state, port, VPI, VCI
  fr.u16(2).raw({0x55, 0x66});
  AppendRecord(f, 3, fr.v);
  return f;
}

std::vector<BYTE> Version413File() {
  std::vector<BYTE> f = Header(4, 13, 1);
  Bytes cfg;
  Header4(cfg, 1);
  std::size_t base = cfg.v.size();
  cfg.u8(0x83).u8(0).u32(0x100).u8(2).u8(1).u8(24);
  for (int ch = 0; ch < 60; ++ch) {
    std::size_t c = cfg.v.size();
    cfg.u8(7).u8(static_cast<BYTE>(ch)).u32(0).u8(0).u32(0x008000).u32(0xFF0000).u32(0xFFFFFF);
    cfg.u8(ch < 24 ? 13 : 0).u16(ch == 3 ? 200 : 0).u8(0).u32(0).u32(0).u8(0).u16(64).u8(static_cast<BYTE>(ch + 1));
    cfg.to(c + 35);
  }
  cfg.to(base + 2109);
  AppendRecord(f, 1, cfg.v);
  Bytes fr;
  ImageHead(fr, 1, {0x10, 1, 1, 1});
  fr.zeros(11).u16(1).raw({0x99});
  AppendRecord(f, 3, fr.v);
  return f;
}

std::vector<BYTE> Version415File() {
  std::vector<BYTE> f = Header(4, 15, 2);
  Bytes cfg;
  Header4(cfg, 1);
  cfg.put32(4, 19 + 3313);
  std::size_t base = cfg.v.size();
  cfg.u8(0x20).u8(0).u32(0x100).u8(3).u8(1).u8(2);
  for (int ch = 0; ch < 60; ++ch) {
    std::size_t c = cfg.v.size();
    cfg.u8(ch < 2 ? 5 : 0).u8(static_cast<BYTE>(ch)).u32(ch == 0 ? 0x300 : 0).u8(0);
    cfg.u32(0x008000).u32(0xFF0000).u32(0xFFFFFF).u8(ch == 0 ? 4 : 0).u16(0).u8(0);
    cfg.u32(0xFF).u32(0xFFFFFF).u8(0x11).u16(0).u8(static_cast<BYTE>(ch + 1));
    cfg.u32(0x008000).u32(0xFF0000).u32(0xFFFF00).u32(0).u32(0);
    cfg.to(c + 55);
  }
  cfg.u32(1);
  cfg.to(base + 3313);
  AppendRecord(f, 1, cfg.v);
  AppendRecord(f, 2, HostImage("K511-HOST"));
  Bytes fr;
  ImageHead(fr, 1, {0x22, 9, 6, 9, 1, 3, 1});
  fr.zeros(11).u16(9).u16(3).raw({0xC1, 0xC2, 0xC3});
  AppendRecord(f, 3, fr.v);
  Bytes ev;
  ev.u32(0).u32(45).u8(2).u32(2).u16(0xA422).u32(13).u32(7).to(45);
  AppendRecord(f, 3, ev.v);
  return f;
}

std::vector<BYTE> CurrentFile(int frames, WORD frameBytes) {
  using namespace orb::analyzer;
  orb::test::TempMachineRoot root;
  machine::EnsureLayout();
  BoardConfig* c = analyzer::test::BuildBoard({{0x81, 1, 3}, {0x83, 2, 24}, {0x13, 1, 1}, {0x20, 1, 4}});
  Lines(c)[0].channels[0].protocol = 1;
  Lines(c)[0].channels[1].protocol = 4;
  Lines(c)[2].channels[0].protocol = 17;
  SetLiveBoardConfig(MakeBoardConfigRef(c));
  SelectBoardConfig(1);
  BuildLocalHostInfo();
  SelectHostInfo(1);
  TraceList list;
  InitTraceList(&list);
  SetTraceListMode(&list, 1, 0);
  const ObjectAddress objects[] = {{{0x10, 1, 1, 2}}, {{0x10, 2, 1, 1, 1}}, {{0x24, 5, 2, 3}},
                                   {{0x22, 9, 6, 9, 1, 3, 2}}};
  for (int i = 0; i < frames; ++i) {
    TraceRecord* r = AllocTraceRecord(1, frameBytes);
    r->frame.object = objects[i % 4];
    r->frame.frameLength = frameBytes;
    r->frame.time = TraceTime{10, 11, 12, static_cast<WORD>(i % 1000)};
    if (i % 4 == 2) r->frame.atm = AtmSnapshot{7, 1, 8, 35};
    for (WORD k = 0; k < frameBytes; ++k) TraceData(r)[k] = static_cast<BYTE>(i + k);
    AppendTraceRecord(&list, r);
    if (i % 5 == 4) {
      TraceRecord* e = AllocTraceRecord(2, 0);
      e->event.code = 0xA422;
      e->event.a = 13;
      e->event.b = static_cast<DWORD>(i);
      AppendTraceRecord(&list, e);
    }
  }
  std::vector<BYTE> bytes;
  if (SaveLogFile("C:\\seed.olf", list.head)) bytes = ReadFileBytes(machine::MapPath("C:\\seed.olf").host);
  FreeTraceRecords(&list);
  ResetBoardConfigStore();
  ResetHostInfo();
  return bytes;
}

std::vector<std::size_t> RecordBoundaries(const std::vector<BYTE>& file, bool v1) {
  std::vector<std::size_t> out;
  std::size_t pos = 10;
  while (pos + 4 <= file.size()) {
    out.push_back(pos);
    DWORD len = orb::bytes::GetLe32(file.data() + pos);
    if (len == 0) {
      pos += 4;
      continue;
    }
    pos += 4 + 1 + (v1 ? len - 1 + 4 : len);
  }
  out.push_back(pos);
  return out;
}

std::vector<BYTE> ReadFileBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orb::logfile::fixtures
