#include "config/cards.h"

namespace {

struct StringEntry {
  DWORD id;
  const char* text;
};

constexpr StringEntry kStrings[] = {
    {14033, "Protocol"},
    {14034, "Version"},
    {14035, "Hardware"},
    {14036, "Environment"},
    {14037, "Parameters"},
    {14038, "Copyright"},
    {14423, "PSTN"},
    {14424, "ADSL"},
    {14425, "SR"},
    {14426, "ISDN BRI"},
    {14427, "ISDN PRI"},
    {14428, "T1/E1 ATM"},
    {14429, "Digital Modems"},
    {14430, "T1/E1 Leased Line Service"},
    {14431, "Unknown"},
    {14432, "T1/E1"},
};

}  // namespace

const char* CFGString(DWORD id) {
  for (const StringEntry& e : kStrings)
    if (e.id == id) return e.text;
  return "";
}
