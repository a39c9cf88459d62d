// The MVIP bus of the boards: each board's switch and bus clock, served
// through the 0x1F00 request, and the path check that tells whether a B
// channel and a modem on two boards are joined (BEHAVIOUR.md, "MVIP bus").
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "lines.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

ULONG WordAt(const std::vector<UCHAR>& d, size_t at) { return orb::bytes::GetBe32(&d[at]); }
void PutWord(std::vector<UCHAR>& d, size_t at, ULONG v) { orb::bytes::PutBe32(&d[at], v); }

constexpr ULONG kUnknownCommand = 1, kTooShort = 2, kBadValue = 3;

}  // namespace

bool Network::Mvip(const SessionKey& key, const std::vector<UCHAR>& data, std::vector<Msg>& out) {
  std::vector<UCHAR> reply = data;
  if (reply.size() < 8) reply.resize(8, 0);
  // Called once, as the request's last step: the reply goes into the answer.
  auto answer = [&](ULONG result) {
    PutWord(reply, 4, result);
    Msg m{key.slot, key.index, MVIP_REQUEST, key.session, {}, std::move(reply), {}};
    out.push_back(std::move(m));
    return true;
  };
  if (data.size() < 8) return answer(kTooShort);
  Board& b = boards_[key.slot];
  ULONG command = WordAt(data, 0);
  size_t words = (data.size() - 8) / 4;
  ULONG size = words ? WordAt(data, 8) : 0;
  switch (command) {
    case 2: {  // switch capabilities
      if (words < 1) return answer(kTooShort);
      for (size_t i = 1; i < words; ++i) PutWord(reply, 8 + 4 * i, i == 1 ? 16 : i == 2 ? 32 : 0);
      return answer(0);
    }
    case 257: b.outputs.clear(); return answer(0);
    case 259:
    case 260:
    case 261: {
      size_t entryWords = command == 261 ? 4 : 8;
      size_t minimum = command == 261 ? 20 : 36;
      if (words < 1 || size < minimum || size > data.size() - 8) return answer(kTooShort);
      size_t entries = (size - 4) / (4 * entryWords);
      for (size_t e = 0; e < entries; ++e) {
        size_t at = 12 + 4 * entryWords * e;
        ULONG bus = WordAt(data, at), stream = WordAt(data, at + 4), slot = WordAt(data, at + 8);
        if (bus > 1 || stream >= 32 || slot >= 32) return answer(kBadValue);
        if (command == 259) {
          ULONG mode = WordAt(data, at + 12), sbus = WordAt(data, at + 16), sstream = WordAt(data, at + 20),
                sslot = WordAt(data, at + 24);
          if ((mode != 0 && mode != 2) || (mode == 2 && (sbus > 1 || sstream >= 32 || sslot >= 32)))
            return answer(kBadValue);
        }
      }
      for (size_t e = 0; e < entries; ++e) {
        size_t at = 12 + 4 * entryWords * e;
        auto where = std::make_tuple(WordAt(data, at), WordAt(data, at + 4), WordAt(data, at + 8));
        if (command == 261) {
          PutWord(reply, at + 12, 0xFF);
        } else if (command == 259) {
          if (WordAt(data, at + 12) == 0) b.outputs.erase(where);
          else b.outputs[where] = {2, WordAt(data, at + 16), WordAt(data, at + 20), WordAt(data, at + 24)};
        } else {
          auto it = b.outputs.find(where);
          Board::Output o = it == b.outputs.end() ? Board::Output{0, 0, 0, 0} : it->second;
          PutWord(reply, at + 12, o.mode);
          PutWord(reply, at + 16, o.bus);
          PutWord(reply, at + 20, o.stream);
          PutWord(reply, at + 24, o.slot);
        }
      }
      if (command == 259)
        Note(0, "card " + std::to_string(key.slot) + ": MVIP switch set (" + std::to_string(entries) + " outputs)");
      return answer(0);
    }
    case 273: {
      if (words < 3) return answer(kTooShort);
      ULONG mode = WordAt(data, 16);
      if (mode != 3 && mode != 4) return answer(kBadValue);
      b.clockMode = mode;
      Note(0, "card " + std::to_string(key.slot) + (mode == 4 ? ": drives the MVIP clock" : ": takes the MVIP clock"));
      return answer(0);
    }
    case 514: {
      if (words < 1) reply.resize(12, 0);
      ULONG status = 0;
      if (b.clockFault) {
        status = 1;
      } else if (b.clockMode == 3) {
        status = 2;
        for (auto& [slot, other] : boards_)
          if (other.clockMode == 4 && !other.clockFault) status = 0;
      }
      PutWord(reply, 8, status);
      return answer(0);
    }
    case 274: case 368: case 370: case 418: case 419: case 512: case 513: case 515: case 516: return answer(0);
    default: return answer(kUnknownCommand);
  }
}

bool Network::SetClockFault(ULONG card, bool bad, std::string* error) {
  auto b = boards_.find(card);
  if (b == boards_.end()) return *error = "no card " + std::to_string(card), false;
  b->second.clockFault = bad;
  Note(0, "card " + std::to_string(card) + (bad ? ": MVIP clock bad" : ": MVIP clock good"));
  return true;
}

bool Network::PathJoined(ULONG netCard, ULONG port, ULONG channel, ULONG modemCard, ULONG modemSlot,
                         std::string* why) {
  Port* p = PortOf(netCard, port);
  auto m = boards_.find(modemCard);
  if (!p || m == boards_.end() || channel == 0 || channel > 31 || modemSlot >= 32)
    return *why = "no such B channel or modem slot", false;
  bool pri = p->plan.kind == 0x30;
  ULONG stream = pri ? port * 2 : 0, slot = pri ? channel : port * 4 + channel - 1;
  Board& n = boards_[netCard];
  Board& r = m->second;
  if (netCard == modemCard) {
    // No bus: the modem is joined once it holds the channel's own timeslot.
    ULONG resource = stream + 4;
    auto value = static_cast<UCHAR>(slot * 2 + (resource == 6 ? 1 : 0));
    if (int i = modemSlot == slot ? banks_.Holding(modemCard, value) : -1; i >= 0) {
      *why = "joined inside card " + std::to_string(netCard) + ": modem " + std::to_string(i) +
             " holds the channel's timeslot (resource stream " + std::to_string(resource) + " slot " +
             std::to_string(slot) + ")";
      return true;
    }
    *why = "same board: no modem of the card holds the channel's timeslot (resource stream " +
           std::to_string(resource) + " slot " + std::to_string(slot) + ")";
    return false;
  }
  auto source = [](Board& b, ULONG bus, ULONG s, ULONG t) -> const Board::Output* {
    auto it = b.outputs.find(std::make_tuple(bus, s, t));
    return it == b.outputs.end() || it->second.mode != 2 ? nullptr : &it->second;
  };
  auto drivers = [&](ULONG s, ULONG t) {
    int count = 0;
    for (auto& [k, b] : boards_)
      if (source(b, 0, s, t)) ++count;
    return count;
  };
  // Line to modem: the B channel onto a bus slot that the modem's receive takes.
  const Board::Output* toModem = source(r, 1, 7, modemSlot);
  if (!toModem || toModem->bus != 0) return *why = "the modem's receive takes nothing from the bus", false;
  const Board::Output* onBus = source(n, 0, toModem->stream, toModem->slot);
  if (!onBus || onBus->bus != 1 || onBus->stream != stream || onBus->slot != slot)
    return *why = "the B channel is not on the bus slot the modem takes", false;
  // Modem to line.
  const Board::Output* toLine = source(n, 1, stream + 1, slot);
  if (!toLine || toLine->bus != 0) return *why = "the line takes nothing from the bus", false;
  const Board::Output* fromModem = source(r, 0, toLine->stream, toLine->slot);
  if (!fromModem || fromModem->bus != 1 || fromModem->stream != 6 || fromModem->slot != modemSlot)
    return *why = "the modem's send is not on the bus slot the line takes", false;
  if (drivers(toModem->stream, toModem->slot) != 1 || drivers(toLine->stream, toLine->slot) != 1)
    return *why = "another board drives one of the bus slots too", false;
  *why = "joined both ways through MVIP stream " + std::to_string(toModem->stream) + " slot " +
         std::to_string(toModem->slot) + " and stream " + std::to_string(toLine->stream) + " slot " +
         std::to_string(toLine->slot);
  return true;
}

}  // namespace orb::board::detail::lines
