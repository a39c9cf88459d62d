// ATM cell headers against tshark (cells in ERF records).
#include <string>
#include <vector>

#include "tshark.h"

TEST(AtmTshark, AtmCells) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> cells;
  for (const char* header : {"12 34 56 7A BB", "FF FF FF FF 00", "00 00 00 10 11", "A5 5A C3 3C 77", "0F F0 0F F3 01"}) {
    Frame cell = H(header);
    for (int i = 0; i < 48; ++i) cell.push_back(static_cast<BYTE>(i));
    cells.push_back(cell);
  }
  // ERF records of type ATM: the cell without its HEC.
  std::vector<Frame> records;
  for (const Frame& cell : cells) records.push_back(ErfAtmCell(cell));
  auto theirs = RunTshark(records, 197, {"atm.GFC", "atm.vpi", "atm.vci", "atm.payload_type", "atm.cell_loss_priority"});
  Normalise(theirs);
  std::vector<FieldRow> ours;
  for (const Frame& cell : cells) {
    std::string text = Joined(DecodeFrameToText(PC_ATM_CELL, cell.data(), static_cast<WORD>(cell.size())), '\n');
    FieldRow f;
    std::smatch m;
    if (Find(text, R"(GFC:([01]{4}) VPI:(\d+) VCI:(\d+) PT:([01]{3}) CLP:([01]) HEC:)", m)) {
      f["atm.GFC"] = Dec(m[1], 2);
      f["atm.vpi"] = m[2];
      f["atm.vci"] = m[3];
      f["atm.payload_type"] = Dec(m[4], 2);
      f["atm.cell_loss_priority"] = m[5];
    }
    ours.push_back(f);
  }
  CompareRows(theirs, ours);
}
