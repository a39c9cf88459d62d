#include "config/cards.h"
#include "pairs/pairs.h"

namespace {

constexpr PairEntry kStrings[] = {
#define CFG_TEXT(id, text) {id, text},
#include "config/caption_text.h"
#include "config/module_texts.h"
#undef CFG_TEXT
    {14028, "%s Port %sProperties "},
    {14036, "Environment"},
    {14037, "Parameters"},
    {14038, "Copyright"},
    {14051, "SVR Parameters"},
    {14052, "Profiles"},
    {14053, "Stacks"},
    {14094, "%s Properties "},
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
#define CFG_TEXT(id, text) {id, text},
#include "config/driver_text.h"
#undef CFG_TEXT
    {15042, "Adapter\t[%d]\rPort\t[%d] %s\rError\t0%0X \rProfile\t%s\r\rUnable to save parameters."},
    {15051, "Adapter\t[%d]\rPort\t[%d] %s\rError\t0%0X \rProfile\t%s\r\rUnable to delete parameters."},
    {15061, "Adapter\t[%d]\rError\t%s\rProfile\t%s\r\rUnable to save profile."},
    {15069, "Adapter\t[%d]\rError\t%s\rStack\t%s\r\rUnable to save stack."},
    {16003,
     "Warning:\nChanging the line configuration may cause some errors when loading the configured protocols (Frame "
     "Relay or X.25).\nEdit the properties of all the available protocols and check the port type of each configured "
     "network."},
    PairTableEnd(),
};

}  // namespace

const char* CFGString(DWORD id) {
  const char* text = FindPair(id, kStrings)->name;
  return text ? text : "";
}
