// Frame corpora and capture files, for tests, tools and benchmarks.
//
// A corpus file holds one frame a line, "<protocol code> <hex bytes>", with
// '#' starting a comment.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

struct CorpusFrame {
  BYTE code = 0;
  std::vector<BYTE> bytes;
  bool truncated = false;  // a cut copy of a corpus frame
};

// Reads a corpus file; an unreadable file or a bad line gives an empty list.
std::vector<CorpusFrame> LoadCorpus(const std::string& path);

// The corpus with, after each frame, copies cut one byte short and at half
// its length.
std::vector<CorpusFrame> WithTruncatedVariants(const std::vector<CorpusFrame>& frames);

// Writes the frames as a capture file (classic pcap, little-endian) of a
// link type, one second apart. False when the file cannot be written.
bool WritePcap(const std::string& path, DWORD linkType, const std::vector<CorpusFrame>& frames);

// An ERF record of type ATM cell (captures of link type 197) for a cell: a
// zero timestamp, then the cell without its HEC (byte 4) when it has one.
std::vector<BYTE> ErfAtmCell(const std::vector<BYTE>& cell);

#define PCAP_LINKTYPE_PPP 9
#define PCAP_LINKTYPE_LAPD 203
