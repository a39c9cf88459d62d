// The analyzer's table of the board's ATM virtual connections.
//
// The board's answers (receive thread) fill the table; the engine thread reads
// it when capture of a port is switched on or off. Every operation takes the
// table's lock, so the two threads always see whole entries.
#pragma once

#include <mutex>

#include "decode/dispatch.h"
#include "decode/frame_reader.h"

#define ATM_CONNECTIONS 128

// Connection state bits.
#define ATM_ACTIVE 0x00000001            // its state signal is on
#define ATM_UP 0x00000002                // last state value non-zero
#define ATM_PORT_KNOWN 0x00000004
#define ATM_VPI_KNOWN 0x00000008
#define ATM_VCI_KNOWN 0x00000010
#define ATM_SIGNAL_REQUESTED 0x00001000  // state signal asked for during discovery
#define ATM_STATE_QUERIED 0x00002000     // state asked for during discovery
#define ATM_FIRST_CAPTURED 0x40000000    // packets of the first direction (5.1)
#define ATM_SECOND_CAPTURED 0x80000000   // packets of the second direction (5.2)

// Discovery step flags.
#define ATM_STEP_HAS_ATM 0x00000001       // the board has ATM: connections to discover
#define ATM_STEP_NO_MORE_PORTS 0x00000002 // port search finished
#define ATM_STEP_DONE 0x00000004          // every connection signalled and queried
#define ATM_STEP_ALL_SIGNALLED 0x80000000 // every state signal requested

// Engine requests posted by the table (a, b).
#define REQ_ATM_SIGNALS_ON 0x620E      // (0, active count)
#define REQ_ATM_SIGNALS_OFF 0x620F     // (0, 0)
#define REQ_ATM_CAPTURE_ON_END 0x6210  // (error or 0, port)
#define REQ_ATM_CAPTURE_OFF_END 0x6211 // (error or 0, port)
#define REQ_ATM_CONNECTION_UP 0x6412   // (0, port | connection << 16)
#define REQ_ATM_NO_CONFIG 0x6413       // (3, 0)

// Answer flags of OnAtmSignalAnswer.
#define ATM_ANSWER_ERROR 0x1
#define ATM_ANSWER_SIGNAL_ON 0x2

#define ATM_ENGINE_ERROR_SIGNAL 18  // engine error of a refused signal request

struct AtmConnection {
  DWORD state;
  BYTE port;
  WORD vpi;
  DWORD vci;
};

// What the table needs of the analyzer: requests to the board, engine
// requests, the live configuration and the line discovery.
class AtmHost {
 public:
  virtual ~AtmHost() = default;
  // SVR_GET_VAR, SVR_SIGNAL_ON (with its mode) and SVR_SIGNAL_OFF for an
  // 8-byte object address; TRUE when the request was sent.
  virtual BOOL SendGetVar(const BYTE address[8]) = 0;
  virtual BOOL SendSignalOn(const BYTE address[8], BYTE mode) = 0;
  virtual BOOL SendSignalOff(const BYTE address[8]) = 0;
  virtual void PostRequest(WORD code, DWORD a, DWORD b) = 0;
  // A live configuration exists.
  virtual BOOL HasLiveConfig() = 0;
  // Sets the live configuration's feature "ATM lines were found".
  virtual void MarkBoardHasAtm() = 0;
  // Makes the line ATM port n (class 0x10, kind kept, class ordinal n,
  // interface byte, one channel) and marks it discovered, which continues
  // the line discovery.
  virtual void MakeAtmPortLine(LineRecord* line, BYTE port, BYTE interfaceByte) = 0;
  // The line discovery moves on to the next undiscovered line.
  virtual void ContinueLineDiscovery() = 0;
  // The step runner runs the discovery steps that remain.
  virtual void RunRemainingDiscoverySteps() = 0;
};

// Board address of an ATM object: {'$', attribute, sub-attribute, number}
// with the number in the board's channel-number coding.
void AtmObjectAddress(BYTE attribute, BYTE subAttribute, WORD number, BYTE out[8]);

class AtmConnectionTable {
 public:
  explicit AtmConnectionTable(AtmHost& host) : host_(host) {}

  // Discovery step.
  int ResetAtmTable();
  // 1 when the query was sent.
  BOOL QueryAtmPort(LineRecord* line, BYTE port);
  int StartAtmDiscovery();

  // Board answers (receive thread). Results 1 when handled.
  int OnAtmVarAnswer(const BYTE address[8], const FrameReader& value, DWORD ok);
  int OnAtmStateSignal(const BYTE address[8], const FrameReader& value);
  int OnAtmSignalAnswer(const BYTE address[8], const FrameReader& value, DWORD answerFlags);

  // Queries (engine thread).
  int CountAtmConnections();
  // Mode 1: first ready connection of the port not captured; mode 0: first
  // connection whose second direction is captured. Entry index or -1.
  int FindAtmConnectionForLine(BYTE port, DWORD mode);
  int SignalOffNextAtmConnection();

  // Copies for frame records and tests.
  AtmConnection Entry(int index);
  AtmSnapshot Snapshot(int index);
  DWORD StepFlags();
  BYTE AtmLineCount();
  BYTE NextPort();

 private:
  BOOL Query(BYTE sub, int index);
  BOOL SignalOn(BYTE sub, int index, BYTE mode);
  BOOL SignalOff(BYTE sub, int index);
  int FindReady(BYTE port, DWORD capturedBits);
  int StartDiscoveryLocked();
  void StateValue(int index, const FrameReader& value);

  AtmHost& host_;
  std::recursive_mutex lock_;
  AtmConnection entries_[ATM_CONNECTIONS] = {};
  DWORD stepFlags_ = 0;
  BYTE atmLineCount_ = 0;
  BYTE nextPort_ = 1;
  LineRecord* currentLine_ = nullptr;
};
