// LAPB (modulo 8 and 128) and X.25 against tshark on frames written here.
#include <map>
#include <string>
#include <vector>

#include "tshark.h"

namespace {

const std::map<std::string, unsigned> kX25Types = {
    {"DATA PACKET", 0x00},
    {"RECEIVE READY PACKET", 0x01},
    {"RECEIVE NOT READY PACKET", 0x05},
    {"REJECT PACKET", 0x09},
    {"CALL REQUEST PACKET", 0x0B},
    {"INCOMING CALL PACKET", 0x0B},
    {"CALL ACCEPTED PACKET", 0x0F},
    {"CALL CONNECTED PACKET", 0x0F},
    {"CLEAR REQUEST PACKET", 0x13},
    {"CLEAR INDICATION PACKET", 0x13},
    {"CLEAR CONFIRMATION PACKET", 0x17},
    {"RESET REQUEST PACKET", 0x1B},
    {"RESET INDICATION PACKET", 0x1B},
    {"RESET CONFIRMATION PACKET", 0x1F},
    {"INTERRUPT PACKET", 0x23},
    {"INTERRUPT CONFIRMATION PACKET", 0x27},
    {"DIAGNOSTIC PACKET", 0xF1},
    {"RESTART REQUEST PACKET", 0xFB},
    {"RESTART INDICATION PACKET", 0xFB},
    {"RESTART CONFIRMATION PACKET", 0xFF},
};

// The X.25 fields of our text. P(S) and P(R) of modulo 128 data packets are
// left out when tshark reads them swapped.
void X25Fields(const std::string& text, FieldRow& f, bool modulo128Data) {
  std::smatch m;
  if (Find(text, R"(GFI=\d LCGN=(\d+) LCN=(\d+) ([A-Z ]+ PACKET))", m)) {
    unsigned type = kX25Types.at(m[3]);
    // Restart and diagnostic packets have no logical channel for tshark.
    if (type != 0xFB && type != 0xFF && type != 0xF1)
      f["x25.lcn"] = std::to_string(std::stoul(m[1]) << 8 | std::stoul(m[2]));
    f["x25.type"] = std::to_string(type);
  }
  if (Find(text, R"(Q=(\d) D=(\d) P\(R\)=(\d+) M=(\d) P\(S\)=(\d+))", m)) {
    f["x25.q"] = m[1];
    f["x25.d"] = m[2];
    f["x25.m"] = m[4];
    if (!modulo128Data) {
      f["x25.p_r"] = m[3];
      f["x25.p_s"] = m[5];
    }
  } else if (Find(text, R"(\n    P\(R\)=(\d+))", m)) {
    f["x25.p_r"] = m[1];
  }
  if (Find(text, R"(Addresses: Called=(\d*) Calling=(\d*))", m)) {
    f["x25.called_address"] = m[1];
    f["x25.calling_address"] = m[2];
  }
  if (Find(text, R"(Packet Size: Called=(\d+) Calling=(\d+))", m)) {
    f["x25.facility.packet_size.called_dte"] = m[1];
    f["x25.facility.packet_size.calling_dte"] = m[2];
  }
  if (Find(text, R"(Window Size: Called=(\d+) Calling=(\d+))", m)) {
    f["x25.window_size.called_dte"] = m[1];
    f["x25.window_size.calling_dte"] = m[2];
  }
  if (Find(text, R"(Throughput Class: Called=.*?\[([0-9A-F]{2})h\]\n *Calling=.*?\[([0-9A-F]{2})h\])", m)) {
    f["x25.facility.throughput.called_dte"] = Dec(m[1], 16);
    f["x25.facility.throughput.calling_dte"] = Dec(m[2], 16);
  }
  if (Find(text, R"(Bit 1 = [01]: Charging Information (Not )?Requested)", m))
    f["x25.charging_info"] = m[1].matched ? "0" : "1";
  if (Find(text, R"(Clearing Cause: .*\[([0-9A-F]{2})h\])", m)) f["x25.clear_cause"] = Dec(m[1], 16);
  if (Find(text, R"(Reseting Cause: .*\[([0-9A-F]{2})h\])", m)) f["x25.reset_cause"] = Dec(m[1], 16);
  if (Find(text, R"(Restarting Cause: .*\[([0-9A-F]{2})h\])", m)) f["x25.restart_cause"] = Dec(m[1], 16);
  if (Find(text, R"(Diagnostic Code: .*\[([0-9A-F]{2})h\])", m)) f["x25.diagnostic"] = Dec(m[1], 16);
}

std::vector<std::string> X25Names() {
  return {"x25.lcn", "x25.type", "x25.q", "x25.d", "x25.m", "x25.p_r", "x25.p_s", "x25.called_address",
          "x25.calling_address", "x25.facility.packet_size.called_dte", "x25.facility.packet_size.calling_dte",
          "x25.window_size.called_dte", "x25.window_size.calling_dte", "x25.facility.throughput.called_dte",
          "x25.facility.throughput.calling_dte", "x25.charging_info", "x25.clear_cause", "x25.reset_cause",
          "x25.restart_cause", "x25.diagnostic"};
}

// tshark's LAPB fields, with the P/F bit and the unnumbered modifier each in
// one field (tshark names them by command or response).
std::vector<FieldRow> TsharkLapb(const std::vector<Frame>& frames) {
  std::vector<std::string> names = {"lapb.address", "lapb.control.n_r", "lapb.control.n_s", "lapb.control.p",
                                    "lapb.control.f", "lapb.control.s_ftype", "lapb.control.u_modifier_cmd",
                                    "lapb.control.u_modifier_resp"};
  for (const std::string& n : X25Names()) names.push_back(n);
  names.push_back("x25.x263_sec_protocol_id");
  auto theirs = RunTshark(frames, 147, names, {"uat:user_dlts:\"User 0 (DLT=147)\",\"lapb\",\"0\",\"\",\"0\",\"\""});
  Normalise(theirs);
  for (FieldRow& row : theirs) {
    row["pf"] = row["lapb.control.p"] == "1" || row["lapb.control.f"] == "1" ? "1" : "0";
    row["u"] = row["lapb.control.u_modifier_cmd"] + row["lapb.control.u_modifier_resp"];
  }
  return theirs;
}

// The LAPB and X.25 fields of our text for a frame on a channel.
FieldRow OurLapb(BYTE code, const Frame& frame) {
  auto lines = DecodeFrameToText(code, frame.data(), static_cast<WORD>(frame.size()));
  std::string text = Joined(lines, '\n');
  // The frame's own line; a frame reject repeats the rejected control later.
  std::string line = lines.size() > 1 ? lines[1] : "";
  FieldRow f;
  f["u"] = "";  // no unnumbered modifier unless the line names one
  std::smatch m;
  if (Find(line, R"(Address: ([0-9A-F]{2})h)", m)) f["lapb.address"] = Dec(m[1], 16);
  if (Find(line, R"(INFO P=(\d) N\(R\)=(\d+) N\(S\)=(\d+))", m)) {
    f["pf"] = m[1];
    f["lapb.control.n_r"] = m[2];
    f["lapb.control.n_s"] = m[3];
  } else if (Find(line, R"( (RR|RNR|REJ) P/F=(\d) N\(R\)=(\d+))", m)) {
    f["lapb.control.s_ftype"] = m[1] == "RR" ? "0" : m[1] == "RNR" ? "1" : "2";
    f["pf"] = m[2];
    f["lapb.control.n_r"] = m[3];
  } else if (Find(line, R"( (DM|SABME|SABM|DISC|UA|FRMR) [PF]=(\d))", m)) {
    static const std::map<std::string, unsigned> kU = {
        {"DM", 0x0F}, {"SABM", 0x2F}, {"SABME", 0x6F}, {"DISC", 0x43}, {"UA", 0x63}, {"FRMR", 0x87}};
    f["u"] = Modifier(kU.at(m[1]));
    f["pf"] = m[2];
  }
  X25Fields(text, f, false);
  // The first octet of call user data: the protocol identifier (none without
  // call user data).
  f["x25.x263_sec_protocol_id"] = "";
  if (Find(text, R"(\n    Call User Data:\n    ([0-9A-F]{2}))", m)) f["x25.x263_sec_protocol_id"] = Dec(m[1], 16);
  return f;
}

}  // namespace

TEST(LapbTshark, LapbModulo8AndX25) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> frames = {
      H("01 00 10 01 0B 23 12 34 56 06 42 07 07 43 02 02"),
      H("03 22 10 05 0B 45 12 34 56 78 90 00 06 42 08 08 43 03 03"),
      H("01 00 10 01 0B 00 04 04 01 02 A7"),
      H("03 2F"),
      H("01 73"),
      H("03 29"),
      H("01 45"),
      H("03 53"),
      H("01 0F"),
      H("01 87 20 22 01"),
      H("01 00 10 05 46 41 42"),
      H("01 02 50 05 5A 41 42 43"),
      H("01 00 10 05 A1"),
      H("03 00 10 05 65"),
      H("03 00 10 05 13 09 00"),
      H("03 00 10 05 13 11 43"),
      H("01 00 10 05 17"),
      H("01 00 10 05 1B 07 00"),
      H("01 00 10 05 1F"),
      H("01 00 10 05 23 41"),
      H("03 00 10 00 FB 07 00"),
      H("01 00 10 00 FF"),
      // Call user data of one and of two octets: IP over X.25.
      H("01 00 10 01 0B 23 12 34 56 06 42 07 07 43 02 02 CC"),
      H("01 00 10 01 0B 23 12 34 56 06 42 07 07 43 02 02 CC 41"),
      H("03 00 10 01 0B 00 00 CC"),
  };
  auto theirs = TsharkLapb(frames);
  std::vector<FieldRow> ours;
  for (const Frame& frame : frames) ours.push_back(OurLapb(PC_LAPB, frame));
  CompareRows(theirs, ours);
}

TEST(LapbTshark, LapbModulo128SetUp) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  // Unnumbered frames have one control octet in both moduli, so tshark's
  // modulo 8 reading names them as a modulo 128 link does.
  std::vector<Frame> frames = {H("01 7F"), H("01 6F"), H("03 7F"), H("03 6F"), H("01 1F"), H("03 53")};
  auto theirs = TsharkLapb(frames);
  std::vector<FieldRow> ours;
  for (const Frame& frame : frames) ours.push_back(OurLapb(PC_LAPB_EXT, frame));
  CompareRows(theirs, ours);
}

TEST(LapbTshark, X25Modulo128Packets) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  // Modulo 128 frames; tshark sees the packets with address and control
  // stripped.
  std::vector<Frame> frames = {
      H("01 04 0B 20 01 04 06 41 42"),
      H("01 04 0B 20 01 01 0A"),
      H("01 04 0B 21 FF 05 14"),
      H("01 04 0B 60 02 0E 07 43"),
      H("01 04 0B 20 01 0B 23 12 34 56 03 42 0A 0A"),
      H("03 04 0B 20 01 13 05 00"),
  };
  std::vector<Frame> packets;
  for (const Frame& f : frames) packets.emplace_back(f.begin() + 3, f.end());
  auto theirs = RunTshark(packets, 148, X25Names(), {"uat:user_dlts:\"User 1 (DLT=148)\",\"x.25\",\"0\",\"\",\"0\",\"\""});
  Normalise(theirs);
  std::vector<FieldRow> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_LAPB_EXT, frame.data(), static_cast<WORD>(frame.size())), '\n');
    FieldRow f;
    X25Fields(text, f, (frame[5] & 1) == 0);
    ours.push_back(f);
  }
  CompareRows(theirs, ours);
}
