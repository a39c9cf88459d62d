// Log files of every layout, built byte by byte, for the tests and the fuzz
// seeds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win32/types.h"

namespace orb::logfile::fixtures {

// Little-endian byte building.
struct Bytes {
  std::vector<BYTE> v;
  Bytes& u8(BYTE x);
  Bytes& u16(WORD x);
  Bytes& u32(DWORD x);
  Bytes& raw(std::initializer_list<BYTE> b);
  Bytes& zeros(std::size_t n);
  // Pads with zeros up to an absolute size (the start of the next field).
  Bytes& to(std::size_t size);
  void put32(std::size_t at, DWORD x);
};

std::vector<BYTE> Header(BYTE major, BYTE minor, DWORD count);
// Appends {length, type, payload}; version 1 framing counts one more byte
// and adds a 4-byte trailer.
void AppendRecord(std::vector<BYTE>& file, BYTE type, const std::vector<BYTE>& payload,
                  bool v1 = false);

// Minimal files of the older layouts (contents described beside each).
std::vector<BYTE> Version1File();      // 1.20: board code 3, two 0x81 lines; host; two frames
std::vector<BYTE> Version0File();      // 3.10: type 0x9031, five lines; host image; frame; event
std::vector<BYTE> Version40File();     // 4.0: 4.0 config; short-header frame
std::vector<BYTE> Version41File();     // 4.5: 4.0 config; 4.1 frame header with ATM block
std::vector<BYTE> Version413File();    // 4.13: 4.13 config; 4.1 frame header
std::vector<BYTE> Version415File();    // 4.15: raw current config image, raw host, raw frame

// A 4.16 file written by the writer: a board with HDLC, T1, ATM and modem
// lines, the local host record, frames of several objects and an event.
// Works in a temporary machine root of its own.
std::vector<BYTE> CurrentFile(int frames = 6, WORD frameBytes = 24);

// Offsets where the records of a file (current framing) begin, and its end.
std::vector<std::size_t> RecordBoundaries(const std::vector<BYTE>& file, bool v1 = false);

std::vector<BYTE> ReadFileBytes(const std::string& hostPath);

}  // namespace orb::logfile::fixtures
