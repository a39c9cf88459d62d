// SDLC and QLLC against tshark on frames written here.
#include <map>
#include <string>
#include <vector>

#include "tshark.h"

TEST(SdlcTshark, SdlcModulo8) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> frames = {
      H("C1 03 F1 F2"),       H("C1 93 F1 F2"),       H("C1 10 41 F1 F2"), H("C1 A5 F1 F2"),
      H("C1 D7 09 F1 F2"),    H("C2 3E 41 42 F1 F2"), H("C1 E9 F1 F2"),    H("C1 53 F1 F2"),
      H("C1 73 F1 F2"),       H("C1 1F F1 F2"),       H("FF 03 41 F1 F2"), H("C1 BF 41 F1 F2"),
  };
  std::vector<Frame> stripped;
  for (const Frame& f : frames) stripped.push_back(WithoutFcs(f));
  std::vector<std::string> names = {"sdlc.address", "sdlc.control.n_r", "sdlc.control.n_s", "sdlc.control.p",
                                    "sdlc.control.f", "sdlc.control.s_ftype", "sdlc.control.u_modifier_cmd",
                                    "sdlc.control.u_modifier_resp"};
  auto theirs = RunTshark(stripped, 268, names);
  Normalise(theirs);
  for (FieldRow& row : theirs) {
    row["pf"] = row["sdlc.control.p"] == "1" || row["sdlc.control.f"] == "1" ? "1" : "0";
    row["u"] = row["sdlc.control.u_modifier_cmd"] + row["sdlc.control.u_modifier_resp"];
  }
  static const std::map<std::string, unsigned> kU = {
      {"UI", 0x00},   {"SNRM", 0x80}, {"UP", 0x20},      {"SNRME", 0xCC}, {"UA", 0x60},      {"SABME", 0x6C},
      {"TEST", 0xE0}, {"BCN", 0xEC},  {"SIM/RIM", 0x04}, {"DISC/RD", 0x40}, {"FRMR", 0x84}, {"CFGR", 0xC4},
      {"DM", 0x0C},   {"XID", 0xAC}};
  std::vector<FieldRow> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(7, frame.data(), static_cast<WORD>(frame.size())), '\n');
    FieldRow f;
    std::smatch m;
    if (Find(text, R"(station ([0-9A-F]{2}) Nr=(\d+) Ns=(\d+) P/F=(\d))", m)) {
      f["sdlc.address"] = Dec(m[1], 16);
      f["sdlc.control.n_r"] = Dec(m[2]);
      f["sdlc.control.n_s"] = Dec(m[3]);
      f["pf"] = m[4];
    } else if (Find(text, R"(station ([0-9A-F]{2}) (RR|RNR|REJ) +Nr=(\d+) P/F=(\d))", m)) {
      f["sdlc.address"] = Dec(m[1], 16);
      f["sdlc.control.s_ftype"] = m[2] == "RR" ? "0" : m[2] == "RNR" ? "1" : "2";
      f["sdlc.control.n_r"] = Dec(m[3]);
      f["pf"] = m[4];
    } else if (Find(text, R"(station ([0-9A-F]{2}) (\S+) +P/F=(\d))", m)) {
      f["sdlc.address"] = Dec(m[1], 16);
      f["u"] = std::to_string(kU.at(m[2]) >> 2);
      f["pf"] = m[3];
    } else if (Find(text, R"(broadcast Nr=(\d+) Ns=(\d+) P/F=(\d))", m)) {
      f["sdlc.address"] = "255";
      f["sdlc.control.n_r"] = Dec(m[1]);
      f["sdlc.control.n_s"] = Dec(m[2]);
      f["pf"] = m[3];
    }
    ours.push_back(f);
  }
  CompareRows(theirs, ours);
}

TEST(QllcTshark, QllcInsideX25) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> frames = {H("FF 53"), H("01 53"), H("FF 97 01 12 0F"), H("FF F3 41 42"), H("01 BF"),
                               H("FF F1"), H("01 73"), H("FF 93"), H("01 1F")};
  // Each in a LAPB I frame and an X.25 data packet with Q set.
  std::vector<Frame> wrapped;
  for (const Frame& f : frames) {
    Frame w = H("01 00 90 01 00");
    w.insert(w.end(), f.begin(), f.end());
    wrapped.push_back(w);
  }
  auto theirs = RunTshark(wrapped, 147, {"qllc.address", "qllc.control"},
                          {"uat:user_dlts:\"User 0 (DLT=147)\",\"lapb\",\"0\",\"\",\"0\",\"\"",
                           "x25.payload_is_qllc_sna:TRUE"});
  Normalise(theirs);
  static const std::map<std::string, unsigned> kControls = {{"QRR", 0xF1},  {"QSM", 0x93},   {"QUA", 0x73},
                                                           {"QFRMR", 0x97}, {"QDM", 0x1F},  {"QRD", 0x53},
                                                           {"QTEST", 0xF3}, {"QXID", 0xBF}};
  std::vector<FieldRow> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_QLLC, frame.data(), static_cast<WORD>(frame.size())), '\n');
    FieldRow f;
    std::smatch m;
    if (Find(text, R"(([0-9a-f]{2})h: QLLC (command|response) (\w+))", m)) {
      f["qllc.address"] = Dec(m[1], 16);
      f["qllc.control"] = std::to_string(kControls.at(m[3]));
    }
    ours.push_back(f);
  }
  CompareRows(theirs, ours);
}
