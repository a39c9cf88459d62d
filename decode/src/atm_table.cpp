// The ATM connection table: discovery of ports and connections, the state
// signals of the connections and the chains that switch packet capture.
#include "decode/atm_table.h"

#include <cstring>

namespace {

constexpr BYTE kAtmClass = 0x24;  // '$'
constexpr BYTE kPortAttribute = 4;
constexpr BYTE kConnectionAttribute = 5;

constexpr BYTE kFirstDirection = 1;
constexpr BYTE kSecondDirection = 2;
constexpr BYTE kState = 3;
constexpr BYTE kPort = 4;
constexpr BYTE kVpi = 5;
constexpr BYTE kVci = 6;

constexpr DWORD kReady = ATM_ACTIVE | ATM_UP | ATM_PORT_KNOWN;
constexpr DWORD kCaptured = ATM_FIRST_CAPTURED | ATM_SECOND_CAPTURED;
constexpr DWORD kLearned = ATM_PORT_KNOWN | ATM_VPI_KNOWN | ATM_VCI_KNOWN;

// The number of a connection address in the channel-number coding; 0 when
// the address does not hold one.
WORD ConnectionNumber(const BYTE address[8]) {
  BYTE first = address[3];
  if (first < 0x80) return first;
  return static_cast<WORD>((first & 0x3F) * 128 + (address[4] & 0x7F));
}

// Entry index of a connection address, or -1.
int ConnectionIndex(const BYTE address[8]) {
  WORD c = ConnectionNumber(address);
  return (c >= 1 && c <= ATM_CONNECTIONS) ? c - 1 : -1;
}

DWORD SignalError(const FrameReader& value) { return ATM_ENGINE_ERROR_SIGNAL | static_cast<DWORD>(value.U16(0)) << 16; }

}  // namespace

void AtmObjectAddress(BYTE attribute, BYTE subAttribute, WORD number, BYTE out[8]) {
  std::memset(out, 0, 8);
  out[0] = kAtmClass;
  out[1] = attribute;
  out[2] = subAttribute;
  if (number <= 127) {
    out[3] = static_cast<BYTE>(number);
  } else {
    out[3] = static_cast<BYTE>(0x80 | ((number >> 7) & 0x7F));
    out[4] = static_cast<BYTE>(number & 0x7F);
  }
}

BOOL AtmConnectionTable::Query(BYTE sub, int index) {
  BYTE address[8];
  AtmObjectAddress(kConnectionAttribute, sub, static_cast<WORD>(index + 1), address);
  return host_.SendGetVar(address);
}

BOOL AtmConnectionTable::SignalOn(BYTE sub, int index, BYTE mode) {
  BYTE address[8];
  AtmObjectAddress(kConnectionAttribute, sub, static_cast<WORD>(index + 1), address);
  return host_.SendSignalOn(address, mode);
}

BOOL AtmConnectionTable::SignalOff(BYTE sub, int index) {
  BYTE address[8];
  AtmObjectAddress(kConnectionAttribute, sub, static_cast<WORD>(index + 1), address);
  return host_.SendSignalOff(address);
}

int AtmConnectionTable::ResetAtmTable() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  currentLine_ = nullptr;
  nextPort_ = 1;
  atmLineCount_ = 0;
  stepFlags_ = 0;
  std::memset(entries_, 0, sizeof entries_);
  return 1;
}

BOOL AtmConnectionTable::QueryAtmPort(LineRecord* line, BYTE port) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  currentLine_ = line;
  BYTE address[8];
  AtmObjectAddress(kPortAttribute, 3, port, address);
  return host_.SendGetVar(address);
}

int AtmConnectionTable::StartAtmDiscovery() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return StartDiscoveryLocked();
}

int AtmConnectionTable::StartDiscoveryLocked() {
  if (!(stepFlags_ & ATM_STEP_HAS_ATM)) {
    stepFlags_ |= ATM_STEP_DONE;
    return 1;
  }
  if (!(stepFlags_ & ATM_STEP_ALL_SIGNALLED)) {
    for (int i = 0; i < ATM_CONNECTIONS; ++i) {
      if (entries_[i].state & ATM_SIGNAL_REQUESTED) continue;
      if (SignalOn(kState, i, 2)) entries_[i].state |= ATM_SIGNAL_REQUESTED;
      return 0;
    }
    stepFlags_ |= ATM_STEP_ALL_SIGNALLED;
    host_.PostRequest(REQ_ATM_SIGNALS_ON, 0, static_cast<DWORD>(CountAtmConnections()));
  }
  for (int i = 0; i < ATM_CONNECTIONS; ++i) {
    if (entries_[i].state & ATM_STATE_QUERIED) continue;
    if (Query(kState, i)) entries_[i].state |= ATM_STATE_QUERIED;
    return 0;
  }
  stepFlags_ |= ATM_STEP_DONE;
  return 1;
}

void AtmConnectionTable::StateValue(int index, const FrameReader& value) {
  AtmConnection& e = entries_[index];
  if (value.U16(0) == 0) {
    e.state &= ~ATM_UP;
    return;
  }
  e.state |= ATM_UP;
  e.state &= ~kLearned;
  Query(kPort, index);
}

int AtmConnectionTable::OnAtmVarAnswer(const BYTE address[8], const FrameReader& value, DWORD ok) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (address[0] != kAtmClass) return 0;
  if (!host_.HasLiveConfig()) {
    host_.PostRequest(REQ_ATM_NO_CONFIG, 3, 0);
    return 0;
  }
  if (address[1] == kPortAttribute && address[2] == 3) {
    if (!ok) {
      stepFlags_ |= ATM_STEP_NO_MORE_PORTS;
      host_.ContinueLineDiscovery();
      return 1;
    }
    if (!(stepFlags_ & ATM_STEP_HAS_ATM)) {
      stepFlags_ |= ATM_STEP_HAS_ATM;
      host_.MarkBoardHasAtm();
    }
    if (value.U16(0) == 0) {
      host_.ContinueLineDiscovery();
      return 1;
    }
    if (stepFlags_ & ATM_STEP_NO_MORE_PORTS) return 1;
    LineRecord* line = currentLine_;
    ++nextPort_;
    ++atmLineCount_;
    host_.MakeAtmPortLine(line, address[3], value.U8(1));
    return 1;
  }
  if (address[1] != kConnectionAttribute) return 0;
  int index = ConnectionIndex(address);
  if (index < 0) return 0;
  AtmConnection& e = entries_[index];
  switch (address[2]) {
    case kState:
      if (ok) {
        StateValue(index, value);
        if (!(e.state & ATM_UP)) host_.RunRemainingDiscoverySteps();
      }
      return 1;
    case kPort:
      e.port = value.U8(0);
      e.state |= ATM_PORT_KNOWN;
      Query(kVpi, index);
      return 1;
    case kVpi:
      e.vpi = value.U16(0);
      e.state |= ATM_VPI_KNOWN;
      Query(kVci, index);
      return 1;
    case kVci:
      e.vci = value.U32(0);
      e.state |= ATM_VCI_KNOWN;
      if (!(stepFlags_ & ATM_STEP_DONE))
        host_.RunRemainingDiscoverySteps();
      else if (!(e.state & ATM_SECOND_CAPTURED))
        host_.PostRequest(REQ_ATM_CONNECTION_UP, 0, e.port | static_cast<DWORD>(index + 1) << 16);
      return 1;
    default:
      return 0;
  }
}

int AtmConnectionTable::OnAtmStateSignal(const BYTE address[8], const FrameReader& value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (address[0] != kAtmClass || address[1] != kConnectionAttribute || address[2] != kState) return 0;
  int index = ConnectionIndex(address);
  if (index < 0) return 0;
  StateValue(index, value);
  return 1;
}

int AtmConnectionTable::FindReady(BYTE port, DWORD capturedBits) {
  for (int i = 0; i < ATM_CONNECTIONS; ++i) {
    const AtmConnection& e = entries_[i];
    if ((e.state & kReady) == kReady && (e.state & kCaptured) == capturedBits && e.port == port) return i;
  }
  return -1;
}

int AtmConnectionTable::OnAtmSignalAnswer(const BYTE address[8], const FrameReader& value, DWORD answerFlags) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (address[0] != kAtmClass || address[1] != kConnectionAttribute) return 0;
  int index = ConnectionIndex(address);
  if (index < 0) return 0;
  AtmConnection& e = entries_[index];
  bool error = answerFlags & ATM_ANSWER_ERROR;
  bool on = answerFlags & ATM_ANSWER_SIGNAL_ON;
  BYTE p = e.port;
  switch (address[2]) {
    case kState:
      if (on) {
        if (error)
          e.state &= ~ATM_ACTIVE;
        else
          e.state |= ATM_ACTIVE;
        host_.RunRemainingDiscoverySteps();
      } else {
        if (error)
          e.state |= ATM_ACTIVE;
        else
          e.state &= ~ATM_ACTIVE;
        for (int i = index + 1; i < ATM_CONNECTIONS; ++i) {
          if (entries_[i].state & ATM_ACTIVE) {
            SignalOff(kState, i);
            return 1;
          }
        }
        host_.PostRequest(REQ_ATM_SIGNALS_OFF, 0, 0);
      }
      return 1;
    case kSecondDirection:
      if (on && !error) {
        e.state |= ATM_SECOND_CAPTURED;
        SignalOn(kFirstDirection, index, 3);
      } else if (on) {
        e.state &= ~ATM_SECOND_CAPTURED;
        host_.PostRequest(REQ_ATM_CAPTURE_ON_END, SignalError(value), p);
      } else if (!error) {
        bool firstCaptured = e.state & ATM_FIRST_CAPTURED;
        e.state &= ~ATM_SECOND_CAPTURED;
        if (firstCaptured) SignalOff(kFirstDirection, index);
      } else {
        e.state |= ATM_SECOND_CAPTURED;
        host_.PostRequest(REQ_ATM_CAPTURE_OFF_END, SignalError(value), p);
      }
      return 1;
    case kFirstDirection:
      if (on && !error) {
        e.state |= ATM_FIRST_CAPTURED;
        int next = FindReady(p, 0);
        if (next >= 0)
          SignalOn(kSecondDirection, next, 3);
        else
          host_.PostRequest(REQ_ATM_CAPTURE_ON_END, 0, p);
      } else if (on) {
        e.state &= ~ATM_FIRST_CAPTURED;
        if (e.state & ATM_SECOND_CAPTURED)
          SignalOff(kSecondDirection, index);
        else
          host_.PostRequest(REQ_ATM_CAPTURE_ON_END, SignalError(value), p);
      } else if (!error) {
        e.state &= ~ATM_FIRST_CAPTURED;
        int next = FindReady(p, kCaptured);
        if (next >= 0)
          SignalOff(kSecondDirection, next);
        else
          host_.PostRequest(REQ_ATM_CAPTURE_OFF_END, 0, p);
      } else {
        e.state |= ATM_FIRST_CAPTURED;
        host_.PostRequest(REQ_ATM_CAPTURE_OFF_END, SignalError(value), p);
      }
      return 1;
    default:
      return 1;
  }
}

int AtmConnectionTable::CountAtmConnections() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  int count = 0;
  for (const AtmConnection& e : entries_)
    if (e.state & ATM_ACTIVE) ++count;
  return count;
}

int AtmConnectionTable::FindAtmConnectionForLine(BYTE port, DWORD mode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (mode == 1) return FindReady(port, 0);
  for (int i = 0; i < ATM_CONNECTIONS; ++i)
    if (entries_[i].state & ATM_SECOND_CAPTURED) return i;
  return -1;
}

int AtmConnectionTable::SignalOffNextAtmConnection() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (int i = 0; i < ATM_CONNECTIONS; ++i) {
    if (entries_[i].state & ATM_SECOND_CAPTURED) {
      SignalOff(kSecondDirection, i);
      return 1;
    }
  }
  for (int i = 0; i < ATM_CONNECTIONS; ++i) {
    if (entries_[i].state & ATM_ACTIVE) {
      SignalOff(kState, i);
      return 1;
    }
  }
  return 0;
}

AtmConnection AtmConnectionTable::Entry(int index) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (index < 0 || index >= ATM_CONNECTIONS) return AtmConnection{};
  return entries_[index];
}

AtmSnapshot AtmConnectionTable::Snapshot(int index) {
  AtmConnection e = Entry(index);
  return AtmSnapshot{e.state, e.port, e.vpi, e.vci};
}

DWORD AtmConnectionTable::StepFlags() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return stepFlags_;
}

BYTE AtmConnectionTable::AtmLineCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return atmLineCount_;
}

BYTE AtmConnectionTable::NextPort() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return nextPort_;
}
