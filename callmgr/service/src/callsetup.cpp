#include "cvntrunk/callsetup.h"

#include <cstdio>
#include <cstring>

#include "cvntrunk/trace.h"
#include "pairs/pairs.h"

namespace cvntrunk {
namespace {

// Copies a run of octets as text into a field, cut to the field's room.
template <std::size_t N>
void CopyText(char (&field)[N], const BYTE* from, std::size_t count) {
  std::size_t n = count < N - 1 ? count : N - 1;
  std::memcpy(field, from, n);
  field[n] = '\0';
}

// The configured values (channel types) in the order they are tried, with
// their traces.
constexpr PairEntry kCustomOrder[] = {
    {CHAN_DATA_64K, "[bNetRecvSubmitId] : CUSTOM ChanType Data 64K\n"},
    {CHAN_DATA_56K, "[bNetRecvSubmitId] : CUSTOM ChanType Data 56K\n"},
    {CHAN_SPEECH_ALAW, "[bNetRecvSubmitId] : CUSTOM ChanType Speech Alaw\n"},
    {CHAN_SPEECH_ULAW, "[bNetRecvSubmitId] : CUSTOM ChanType Speech Ulaw\n"},
    {CHAN_3KHZ, "[bNetRecvSubmitId] : CUSTOM ChanType 3KHz\n"},
};

// The octet after index i of the element's contents with its extension bit
// (bit 7) cleared, or 0xFF when there is none.
BYTE NextWithoutExtension(const BYTE* contents, std::size_t length, std::size_t i) {
  return i + 1 < length ? static_cast<BYTE>(contents[i + 1] & 0x7F) : 0xFF;
}

BYTE BearerType(const BYTE* element, std::size_t contentLength, const BearerSet& incoming) {
  // element[0] identifier, element[1] length, contents from element[2].
  for (const PairEntry& c : kCustomOrder) {
    const BearerValue& v = incoming.byType[c.code];
    if (v.length == 0 || v.length != contentLength) continue;
    if (std::memcmp(v.bytes, element, v.length) == 0) {
      bTrace(TRACE_LINE, "%s", c.name);
      return static_cast<BYTE>(c.code);
    }
  }
  const BYTE* contents = element + 2;
  if (contentLength >= 1) {
    switch (contents[0]) {
      case 0x80:
        bTrace(TRACE_LINE, "[bNetRecvSubmitId] : ChanType SPEECH ULAW\n");
        return CHAN_SPEECH;
      case 0x88:
        if (NextWithoutExtension(contents, contentLength, 0) == 0x10) {
          bTrace(TRACE_LINE, "[bNetRecvSubmitId] : ChanType DATA 64K\n");
          return CHAN_DATA_64K;
        }
        bTrace(TRACE_LINE, "[bNetRecvSubmitId] : ChanType DATA 56K\n");
        return CHAN_DATA_56K;
      case 0x90:
        if (NextWithoutExtension(contents, contentLength, 0) == 0x10) {
          bTrace(TRACE_LINE, "[bNetRecvSubmitId] : ChanType 3KHz\n");
          return CHAN_3KHZ;
        }
        break;
      default:
        break;
    }
  }
  auto octet = [&](std::size_t i) { return i < contentLength + 2 ? element[i] : 0u; };
  bTrace(TRACE_NOTABLE, "[bNetRecvSubmitId] : unknown channel type 0x%x 0x%x 0x%x 0x%x\n", octet(1), octet(2),
         octet(3), octet(4));
  return CHAN_UNKNOWN;
}

}  // namespace

void ParseSetup(const BYTE* message, std::size_t length, const BearerSet& incoming, SetupInfo& info) {
  info = SetupInfo{};
  if (length < 2) return;
  std::size_t at = static_cast<std::size_t>(message[1]) + 3;
  while (at < length) {
    const BYTE id = message[at];
    if (id & 0x80) {  // a single-octet element
      ++at;
      continue;
    }
    if (at + 1 >= length) break;
    const std::size_t n = message[at + 1];
    if (at + 2 + n > length) break;  // runs past the message
    const BYTE* e = message + at;
    const BYTE* c = e + 2;
    switch (id) {
      case 0x04:
        info.channelType = BearerType(e, n, incoming);
        break;
      case 0x6C:
        if (n >= 1 && (c[0] & 0x80)) {
          CopyText(info.remoteNumber, c + 1, n - 1);
        } else if (n >= 2) {
          CopyText(info.remoteNumber, c + 2, n - 2);
        }
        bTrace(TRACE_LINE, "[bNetRecvSubmitId] : calling number %s\n", info.remoteNumber);
        break;
      case 0x6D:
        if (n >= 1) CopyText(info.callingSubaddress, c + 1, n - 1);
        bTrace(TRACE_LINE, "[bNetRecvSubmitId] : calling subaddress %s\n", info.callingSubaddress);
        break;
      case 0x70:
        if (n >= 1) CopyText(info.localNumber, c + 1, n - 1);
        bTrace(TRACE_LINE, "[bNetRecvSubmitId] : called number %s\n", info.localNumber);
        break;
      case 0x71:
        if (n >= 1) CopyText(info.calledSubaddress, c + 1, n - 1);
        bTrace(TRACE_LINE, "[bNetRecvSubmitId] : called subaddress %s\n", info.calledSubaddress);
        break;
      default:
        bTrace(TRACE_LINE, "[bNetRecvSubmitId] : ignored parameter 0x%x\n", id);
        break;
    }
    at += 2 + n;
  }
}

namespace {
// The kind's letter, "ISDN_TRNK_O" and the last three digits of the call's
// index: put together as they are, not formatted (two names each call).
void OutgoingName(char kind, int callIndex, char (&name)[16]) {
  static constexpr char kMiddle[] = "ISDN_TRNK_O";
  static_assert(1 + sizeof kMiddle - 1 + 3 + 1 == sizeof name);
  name[0] = kind;
  std::memcpy(name + 1, kMiddle, sizeof kMiddle - 1);
  const unsigned n = static_cast<unsigned>(callIndex) % 1000u;
  char* digits = name + sizeof kMiddle;
  digits[0] = static_cast<char>('0' + n / 100);
  digits[1] = static_cast<char>('0' + n / 10 % 10);
  digits[2] = static_cast<char>('0' + n % 10);
  digits[3] = '\0';
}
}  // namespace

void OutgoingProfileName(int callIndex, char (&name)[16]) { OutgoingName('P', callIndex, name); }

void OutgoingStackName(int callIndex, char (&name)[16]) { OutgoingName('S', callIndex, name); }

void OutgoingStackDefinition(int callIndex, char (&definition)[40]) {
  char stack[16], profile[16];
  OutgoingStackName(callIndex, stack);
  OutgoingProfileName(callIndex, profile);
  const std::size_t n = std::strlen(stack);
  std::memcpy(definition, stack, n);
  definition[n] = '=';
  std::memcpy(definition + n + 1, profile, std::strlen(profile) + 1);
}

std::size_t BuildOutgoingProfile(int callIndex, BYTE signalling, const char* remoteNumber, BYTE channelType,
                                 const BearerSet& outgoing, BYTE (&record)[kProfileRoom]) {
  std::memset(record, 0, sizeof record);
  char name[16];
  OutgoingProfileName(callIndex, name);
  std::memcpy(record, name, std::strlen(name));
  record[22] = 0x00;
  record[23] = 0x10;
  record[24] = 0;
  record[25] = 2;
  std::size_t at = 36;
  record[at++] = 0x01;
  const std::size_t nestedLength = at++;
  const std::size_t nestedStart = at;
  const std::size_t digits = strnlen(remoteNumber, kNumberSize - 1);
  const BYTE form = signalling & 0x0F;
  if ((form == 1 || form == 2) && !(signalling & 0x10)) {
    record[at++] = 0x2C;
    record[at++] = static_cast<BYTE>(digits);
  } else {
    record[at++] = 0x70;
    record[at++] = static_cast<BYTE>(digits + 1);
    record[at++] = form == 4 ? 0x81 : 0x80;
  }
  std::memcpy(record + at, remoteNumber, digits);
  at += digits;

  static const BearerValue kDefaults[6] = {
      {4, {0x04, 0x02, 0x90, 0x90}},
      {0, {}},
      {4, {0x04, 0x02, 0x88, 0x90}},
      {6, {0x04, 0x04, 0x88, 0x90, 0x21, 0x8F}},
      {5, {0x04, 0x03, 0x80, 0x90, 0xA3}},
      {5, {0x04, 0x03, 0x80, 0x90, 0xA1}},
  };
  if (channelType <= CHAN_SPEECH_ULAW && channelType != CHAN_SPEECH) {
    const BearerValue& v =
        outgoing.byType[channelType].length ? outgoing.byType[channelType] : kDefaults[channelType];
    std::memcpy(record + at, v.bytes, v.length);
    at += v.length;
  }
  record[nestedLength] = static_cast<BYTE>(at - nestedStart);
  const BYTE fixed[] = {0x61, 0x01, 0x00, 0x41, 0x02, 0xFF, 0xFF, 0x42, 0x01, 0x04};
  std::memcpy(record + at, fixed, sizeof fixed);
  at += sizeof fixed;
  return at;
}

}  // namespace cvntrunk
