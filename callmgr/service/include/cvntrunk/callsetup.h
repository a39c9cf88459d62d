// The Q.931 SETUP of an incoming call (third fragment of MGR_SUBMIT_IDENT)
// and the profile of an outgoing call.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace cvntrunk {

// Channel types of a call.
enum : BYTE {
  CHAN_3KHZ = 0,
  CHAN_SPEECH = 1,
  CHAN_DATA_64K = 2,
  CHAN_DATA_56K = 3,
  CHAN_SPEECH_ALAW = 4,
  CHAN_SPEECH_ULAW = 5,
  CHAN_UNKNOWN = 0xFF,
};

// A configured bearer capability: its bytes from the element identifier on;
// length 0 = not configured.
struct BearerValue {
  BYTE length = 0;
  BYTE bytes[16] = {};
};

// The five configurable bearer capabilities, indexed by channel type 0 and
// 2-5 (index 1, speech, is never configured).
struct BearerSet {
  BearerValue byType[6];
};

inline constexpr std::size_t kNumberSize = 21;      // 20 characters and a terminator
inline constexpr std::size_t kSubaddressSize = 9;   // 8 characters and a terminator

struct SetupInfo {
  BYTE channelType = CHAN_UNKNOWN;
  char remoteNumber[kNumberSize] = {};      // calling party number
  char localNumber[kNumberSize] = {};       // called party number
  char callingSubaddress[kSubaddressSize] = {};
  char calledSubaddress[kSubaddressSize] = {};
};

// Walks the SETUP's information elements (after the protocol discriminator,
// call reference and message type) and fills what the call needs. Numbers
// and subaddresses longer than their fields are cut; an element running past
// the message's end ends the walk. Each element is traced as it is used.
void ParseSetup(const BYTE* message, std::size_t length, const BearerSet& incoming, SetupInfo& info);

// Names of an outgoing call's profile and stack. The stack's name carries an
// "O" so that it never takes the listening stack's name "SISDN_TRNK_0000".
void OutgoingProfileName(int callIndex, char (&name)[16]);
void OutgoingStackName(int callIndex, char (&name)[16]);
// "<stack>=<profile>".
void OutgoingStackDefinition(int callIndex, char (&definition)[40]);

inline constexpr std::size_t kProfileRoom = 36 + 64;

// Builds the outgoing call's profile record (data of MGR_ADD_PROFILE) for the
// card's signalling type; returns its length.
std::size_t BuildOutgoingProfile(int callIndex, BYTE signalling, const char* remoteNumber, BYTE channelType,
                                 const BearerSet& outgoing, BYTE (&record)[kProfileRoom]);

}  // namespace cvntrunk
