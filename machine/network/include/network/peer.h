// The network peer: the far end of the machine's lines, for users (the
// orb-network program) and tests. It speaks in commands of words, the same
// over the kernel host's socket <root>/sockets/network and in the process
// that runs the boards:
//
//   ports                                 the ISDN ports of every card
//   calls                                 the calls now
//   call CARD PORT NUMBER [from NUMBER] [bearer HEX...]
//                                         a call from the network to a card's port
//                                         (speech unless a bearer is given)
//   rule answer | busy | noanswer | reject CAUSE | rings N
//                                         how calls the machine places are answered
//                                         (rings: answered after N rings of 5 s)
//   answer CALL                           answers a call left ringing
//   send CALL TEXT...                     one frame of the text
//   sendhex CALL HEX...                   one frame of the bytes
//   received CALL                         what the network received (hex), taken
//   clear CALL CAUSE                      clears a call with a Q.850 cause
//   cable CARD PORT pull | plug
//   loop CARD PORT on | off               the network loops a primary-rate line back
//   echo on | off                         data received goes back (on at start)
//   clock CARD bad | good                 the card's MVIP clock status
//   path CARD PORT CHANNEL MODEMCARD SLOT whether a B channel and a modem's
//                                         resource slot are joined over the MVIP bus
//   modems                                the modem banks and the modems in use
//   modem dial CARD NUMBER                a modem of the card asks for a call
//   modem hangup CARD CALLID CAUSE        the modem of the call id hangs up
//   fault CARD nomodem | nochannel on | off
//                                         no free modem, no free B channel
//   fault CARD refuse CODE ERROR | refuse off | late MS | silent on | off
//                                         the board refuses a request code (hex) with
//                                         an MGR_ERR_* value, answers late, or never
//   captures                              what is being captured, per watch
//   window N                              unacknowledged signals a watcher may have
//   drop watches CARD                     every watch of the card ends
//   alarm CARD PORT los | ais | lfa | rai | lmfa on | off
//   errors CARD PORT COUNT                alarms and error bursts of a T1/E1 line
//                                         (PORT: its place on the card)
//   generate CARD [sr] PORT | group LINE GROUP | atm LINE PROTOCOL RATE | ... stop
//                                         a traffic generator (fr, x25, qllc, sdlc; atm;
//                                         RATE 1-1000 or line)
//   lines                                 the channelised and ATM lines
//   lines CARD isdn | channelised | channelised-full | atm ...
//                                         the card's line profile, per primary-rate port
//   atm CARD CONNECTION up | down         an ATM connection's state
//   events                                what happened since last asked, with times
//   wait TEXT... [within MS]              waits for an event that contains the text
//
// Every answer is some lines of text; a refused command says why and changes
// nothing. Each conversation (a connection, an in-process peer) reads the
// events on its own: its "events" and "wait" see every event from where it
// last read, whatever other conversations read; a new conversation starts
// after what the others have read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/network.h"

namespace orb::network {

// Runs one command in the process that runs the boards: true with its answer
// lines, false with the reason in `answer`. `events`: the conversation's
// place in the events (null: a conversation of this one command).
bool Execute(const std::string& line, std::vector<std::string>* answer,
             orb::board::net::EventReader* events = nullptr);
// The commands, with what each does and its defaults: the answer of "help".
std::vector<std::string> HelpLines();

// The kernel host's service: serves the commands on <root>/sockets/network.
bool StartServer();
void StopServer();
std::string SocketPath();

class Peer {
 public:
  // Over the kernel host's socket; null with the reason when it cannot connect.
  static std::unique_ptr<Peer> Connect(std::string* error);
  // In the process that runs the boards.
  static std::unique_ptr<Peer> InProcess();
  virtual ~Peer() = default;
  // One command; see Execute.
  virtual bool Command(const std::string& line, std::vector<std::string>* answer) = 0;
};

}  // namespace orb::network
