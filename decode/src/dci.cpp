// Device Control Interface records of the digital modems: status reports,
// configuration commands and their acknowledgments. Multi-byte fields of
// these records are little-endian.
#include "decode/dci.h"

#include <cstdio>

#include "decode/decoders.h"

namespace {

const PairEntry kDciFunctionNames[] = {
    {0x0001, "S-Register #"},
    {0x0002, "Terminate Connection"},
    {0x8000, "Channel Processing"},
    {0x8001, "Voice Options"},
    {0x8002, "DTMF Options"},
    {0x8003, "Fax Options"},
    {0x8004, "Fax Quality"},
    {0x8005, "Digital Gain"},
    {0x8006, "Echo Canceller"},
    {0x8007, "Receive Packet Payload Handler"},
    {0x8008, "Extended Encapsulation"},
    {0x8009, "Tone Generation"},
    {0x800A, "SSRC Filter"},
    {0x800B, "Supported RTP Payload Types"},
    {0x800C, "RTCP Statistics"},
    {0x800D, "Tone Detection"},
    {0x800E, "SSRC Change"},
    {0x800F, "Payload Type Change"},
    PairTableEnd("Reserved Function Code %04Xh"),
};

constexpr LPCSTR kStatusTypes[] = {
    "Data Transfer Information", "Call Summary Information", "DSP Information",
    "Digital Impairments",       "V8.bis Information",       "RTCP",
};

constexpr LPCSTR kInvalidField = "Invalid information field";

WORD Size(const FrameReader& f) { return static_cast<WORD>(f.Size()); }

WORD Invalid(const FrameReader& field) { return ShowInvalidField(kInvalidField, field.Data(0), Size(field)); }

void NewLine() { EndLine(2); }

// "title" and one of two texts by a bit, on a line of its own.
void FlagLine(LPCSTR title, bool set, LPCSTR whenSet, LPCSTR whenClear) {
  NewLine();
  PutString(title);
  PutString(set ? whenSet : whenClear);
}

const PairEntry kLoopbacks[] = {
    {0x00, "None"}, {0x02, "Pre-encapsulation"}, {0x04, "Post-encapsulation"},
    PairTableEnd("%02Xh (Unknown)"),
};

const PairEntry kVoiceActivityDetectors[] = {
    {0x00, "Disabled"},
    {0x40, "Enabled ( default scheme)"},
    {0x80, "Enabled (PT 13 scheme)"},
    {0xC0, "Enabled (no silence info. sent)"},
    PairTableEnd(),
};

const PairEntry kFaxCodingStandards[] = {
    {0, "No"}, {1, "IFP, TCF procedure 1"}, {2, "IFP, TCF procedure 2"},
    PairTableEnd("%02Xh (Unknown)"),
};

const PairEntry kFaxSpeedLimits[] = {
    {0x00, "No limit"}, {0x40, "Use V.27ter (4800 bps max.)"}, {0x80, "Use V.27ter & V.29 (9600 bps max.)"},
    PairTableEnd("%02Xh (Unknown)"),
};

void VoiceOptions(WORD v) {
  PutFormat("%02Xh", v);
  FlagLine("PCM coding standard: ", v & 0x01, "\xB5-law", "A-law");
  NewLine();
  PutString("Loopback: ");
  PutName(v & 0x06, kLoopbacks);
  FlagLine("Frame generation: ", v & 0x08, "Disabled", "Enabled");
  FlagLine("G723.1 coding rate: ", v & 0x10, "High", "Low");
  FlagLine("Decoder adaptive post-filter configuration: ", v & 0x20, "Enabled", "Disabled");
  NewLine();
  PutString("Voice activity detector configuration: ");
  PutName(v & 0xC0, kVoiceActivityDetectors);
  NewLine();
  PutFormat("Voice packetisation interval: %u ms.", v >> 8);
}

void DtmfOptions(WORD a, WORD b) {
  PutFormat("%04Xh, %04Xh", a, b);
  FlagLine("DTMF in voice coding: ", a & 0x01, "Enabled", "Disabled");
  FlagLine("DTMF payloads generated: ", a & 0x02, "Yes", "No");
  NewLine();
  PutFormat("Payload type for the DTMF: %02Xh", b >> 8);
  NewLine();
  PutFormat("Payload type for the redundant audio scheme: %02Xh", b & 0xFF);
}

void FaxOptions(WORD v) {
  PutFormat("%04Xh", v);
  NewLine();
  PutString("Coding standard: ");
  PutName(v & 0x03, kFaxCodingStandards);
  NewLine();
  PutString("Connection speed limit: ");
  PutName(v & 0xC0, kFaxSpeedLimits);
}

void EchoCanceller(WORD v) {
  PutFormat("%04Xh", v);
  FlagLine("Network echo canceller: ", v & 0x01, "Enabled", "Disabled");
  FlagLine("Reset network echo canceller: ", v & 0x02, "Perform", "No");
  FlagLine("Non-linear gain: ", v & 0x04, "Enabled", "Disabled");
  FlagLine("Network echo canceller coefficient: ", v & 0x08, "Frozen", "Allowed to adapt");
  NewLine();
  PutFormat("Network echo canceller tail length: %u ms.", 8 + 8 * ((v >> 8) & 0x0F));
}

void ToneDetection(WORD tone, DWORD timestamp, WORD power) {
  PutFormat("%04Xh, %08Xh, %04Xh", tone, timestamp, power);
  NewLine();
  PutString("Tone detected: ");
  if (tone <= 15)
    PutFormat("DTMF digit %c start", "0123456789*#ABCD"[tone]);
  else if (tone == 32)
    PutString("T.30 CNG start (fax calling tone)");
  else if (tone == 33)
    PutString("T.30 CED start (fax answer tone)");
  else if (tone == 34)
    PutString("V.21 flags (fax without answer tone)");
  else if (tone == 255)
    PutString("End of tone");
  else
    PutFormat("%04Xh (unknown)", tone);
  NewLine();
  PutFormat("Timestamp: %08Xh", timestamp);
  NewLine();
  PutFormat("Power level: %d dBm", static_cast<short>(power));
}

// An unknown coding format: its text and a dump of the data after it.
void UnknownCodingFormat(DWORD format, const FrameReader& data) {
  PutFormat("Unknown coding format %08Xh: Dump information field (%u bytes)", format, Size(data));
  NewLine();
  DumpRawData(data, 0, static_cast<long>(data.Size()));
}

}  // namespace

WORD ShowInvalidField(LPCSTR text, const BYTE* bytes, WORD n) {
  EndLine(2);
  PutFormat("%s (%u bytes)", text, n);
  EndLine(2);
  DumpRawData(bytes, n);
  return n;
}

WORD DumpDciArray(const BYTE* bytes, WORD n, signed char elementCode) {
  if (n == 0) return 0;
  FrameReader f(bytes, n);
  unsigned size = (elementCode & 0x0F) == 2 ? 2 : (elementCode & 0x0F) == 3 ? 4 : 1;
  bool bigEndian = elementCode < 0;
  WORD start = GetColumn();
  unsigned perLine = start < 80 ? (80 - start) / (2 * size + 1) : 0;
  if (perLine == 0) perLine = 1;
  size_t at = 0;
  unsigned onLine = 0;
  while (f.Has(at, size)) {
    if (size == 1) {
      PutFormat("%02X ", f.U8(at));
    } else if (size == 2) {
      PutFormat("%04X ", bigEndian ? f.U16(at) : f.Le16(at));
    } else {
      PutFormat("%08X ", bigEndian ? f.U32(at) : f.Le32(at));
    }
    at += size;
    if (++onLine == perLine) {
      EndLine(start);
      onLine = 0;
    }
  }
  if (onLine) EndLine(start);
  if (at < n) {
    EndLine(start);
    PutFormat("Not a %u bytes array. Dump of remaining %u byte(s):", size, static_cast<unsigned>(n - at));
    EndLine(start);
    DumpRawData(f, at, static_cast<long>(n - at));
  }
  return n;
}

WORD DecodeDciInformation(WORD functionCode, const BYTE* field, WORD n) {
  FrameReader f(field, n);
  auto needs = [&](WORD count) { return n >= count; };
  switch (functionCode) {
    case 0x0001:
      if (!needs(4)) return Invalid(f);
      PutFormat("%04Xh (%u)", f.Le16(2), f.Le16(2));
      return 4;
    case 0x8000: {
      if (!needs(2)) return Invalid(f);
      WORD v = f.Le16(0);
      if (v == 0) {
        PutString("VoP Disable");
      } else if (v == 1) {
        PutString("RTP Enable");
        NewLine();
        PutFormat("RTP Header (%u bytes)", n - 2u);
        NewLine();
        DumpRawData(f, 2, n - 2L);
        return n;
      } else if (v == 2) {
        PutString("UDPTL Enable");
      } else {
        PutFormat("%04Xh", v);
      }
      return 2;
    }
    case 0x8001:
      if (!needs(2)) return Invalid(f);
      VoiceOptions(f.Le16(0));
      return 2;
    case 0x8002:
      if (!needs(4)) return Invalid(f);
      DtmfOptions(f.Le16(0), f.Le16(2));
      return 4;
    case 0x8003:
      if (!needs(2)) return Invalid(f);
      FaxOptions(f.Le16(0));
      return 2;
    case 0x8004:
      if (!needs(2)) return Invalid(f);
      PutFormat("%02Xh, %02Xh", f.U8(0), f.U8(1));
      NewLine();
      PutFormat("Training quality: %u%%", f.U8(0));
      NewLine();
      PutFormat("Page quality    : %u%%", f.U8(1));
      return 2;
    case 0x8005: {
      if (!needs(2)) return Invalid(f);
      WORD v = f.Le16(0);
      PutFormat("%04Xh (%+.1fdB)", v, static_cast<short>(v) * 0.1);
      return 2;
    }
    case 0x8006:
      if (!needs(2)) return Invalid(f);
      EchoCanceller(f.Le16(0));
      return 2;
    case 0x8007:
      if (!needs(2)) return Invalid(f);
      PutFormat("%02Xh, %02Xh", f.U8(0), f.U8(1));
      NewLine();
      PutFormat("Late packet window: %u", f.U8(0));
      NewLine();
      PutFormat("Late packet ratio : %u", f.U8(1));
      return 2;
    case 0x8008:
    case 0x8009:
      if (!needs(24)) return Invalid(f);
      NewLine();
      DumpDciArray(field, 24, 2);
      return 24;
    case 0x800A:
      if (n == 0) {
        PutString("Disabled");
        return 0;
      }
      if (!needs(4)) return Invalid(f);
      PutFormat("%08Xh", f.Le32(0));
      return 4;
    case 0x800B:
      if (n == 0) {
        PutString("None");
        return 0;
      }
      NewLine();
      DumpDciArray(field, n, 1);
      return n;
    case 0x800C: {
      if (!needs(32)) return Invalid(f);
      NewLine();
      DWORD format = f.Le32(0);
      if (format == 0) {
        DumpDciArray(f.Data(4), 28, 1);
        return 32;
      }
      UnknownCodingFormat(format, f.From(4));
      return n;
    }
    case 0x800D:
      if (!needs(8)) return Invalid(f);
      ToneDetection(f.Le16(0), f.Le32(2), f.Le16(6));
      return 8;
    case 0x800E:
      if (!needs(4)) return Invalid(f);
      PutFormat("%08Xh", f.Le32(0));
      return 4;
    case 0x800F:
      if (!needs(2)) return Invalid(f);
      PutFormat("%04Xh", f.Le16(0));
      return 2;
    default:
      return 0;
  }
}

WORD DecodeDci(const BYTE* frame, WORD length) {
  FrameReader f(frame, length);
  EndLine(0);
  if (length <= 5) {
    PutString("Invalid command header:");
    EndLine(2);
    DumpRawData(f, 0, length);
    return length;
  }
  BYTE cls = f.U8(2), type = f.U8(3);
  WORD functionCode = f.Le16(4);
  FrameReader field = f.From(6);
  WORD n = Size(field);
  WORD accounted = 0;
  PutFormat("Index:%03u", f.U8(0));
  PutString(" Class:");
  if (cls == 1)
    PutString("STAT");
  else if (cls == 2)
    PutString("CNFG");
  else
    PutFormat("%02Xh", cls);
  PutString(" Type:");

  if (cls == 1) {
    if (type <= 5)
      PutString(kStatusTypes[type]);
    else
      PutFormat("%02Xh", type);
    if (n >= 4) {
      EndLine(2);
      DWORD format = field.Le32(0);
      if (format != 0)
        UnknownCodingFormat(format, field.From(4));
      else
        DumpDciArray(field.Data(4), static_cast<WORD>(n - 4), 3);
      accounted = n;
    } else {
      accounted = Invalid(field);
    }
  } else if (cls == 2) {
    char name[160];
    LPCSTR base = LookupName(functionCode, kDciFunctionNames);
    WORD registerBytes = 0;
    if (functionCode == 0x0001) {
      if (n >= 2) {
        std::snprintf(name, sizeof name, "%s%u", base, field.Le16(0));
        registerBytes = 2;
      } else {
        std::snprintf(name, sizeof name, "%s???", base);
      }
    } else {
      std::snprintf(name, sizeof name, "%s", base);
    }
    accounted = registerBytes;
    auto information = [&]() {
      WORD used = DecodeDciInformation(functionCode, field.Data(0), n);
      if (used > accounted) accounted = used;
    };
    switch (type) {
      case 0:
        if (functionCode == 0x0002) {
          PutString(name);
        } else {
          PutFormat("Change %s to: ", name);
          information();
        }
        break;
      case 1:
        PutFormat("Query %s", name);
        break;
      case 2:
        PutFormat("%s change Acknowledgment: ", name);
        if (n < 2) {
          accounted = Invalid(field);
        } else {
          WORD result = field.Le16(0);
          if (result == 0)
            PutString("Success");
          else if (result == 1)
            PutString("Unspecified failure");
          else
            PutFormat("%04Xh", result);
          if (accounted < 2) accounted = 2;
        }
        break;
      case 3:
        PutFormat("%s Indication: ", name);
        information();
        break;
      case 4:
        PutFormat("Response to Query %s: ", name);
        information();
        break;
      default:
        PutFormat("%02Xh Function Code: %s", type, name);
        break;
    }
  } else {
    PutFormat("%02Xh Function Code:%04Xh", type, functionCode);
  }

  if (accounted < n) {
    EndLine(2);
    PutFormat("%s (%u bytes)", "Rest of information field", n - accounted);
    EndLine(2);
    DumpRawData(field, accounted, n - accounted);
  }
  EndLine(0);
  return length;
}
