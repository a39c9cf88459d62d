// What is known of the eight adapter indexes: the card table filled by the
// adapter probe, the table of board types, and the client's texts of
// primitive codes, board status codes and object addresses.
#pragma once

#include "gt4client/client.h"
#include "win32/types.h"

class SettingsKey;

// Probe status of a card entry.
enum : DWORD {
  PROBE_ANSWERED = 0,
  PROBE_USER_REFUSED = 1,
  PROBE_SUPERVISION_REFUSED = 2,
  PROBE_TYPE_REFUSED = 3,
  PROBE_TYPE_LENGTH = 4,
  // The probe never got to this adapter, or it did not answer in time: the
  // entry tells nothing about the adapter and is never offered for a choice.
  PROBE_NOT_PROBED = 5,
};

inline constexpr DWORD CARD_PRESET = 0x80000000;     // type from the settings, not read
inline constexpr DWORD CARD_NOT_ACCEPTED = 0x40000000;  // the program does not take this adapter

struct CardEntry {
  int Type = -1;
  WORD Ports = 0;
  DWORD Flags = 0;
  char* Name = nullptr;  // owned
  WORD Cause = 0;
  WORD Diagnostic = 0;
  DWORD Serial = 0;
  DWORD ProbeStatus = PROBE_ANSWERED;

  CardEntry() = default;
  ~CardEntry();
  CardEntry(const CardEntry&) = delete;
  CardEntry& operator=(const CardEntry&) = delete;
  void SetType(int type, DWORD flags);
  // Whether the entry may be offered for a choice: probed, not refused by
  // the manager and accepted by the program.
  bool Selectable() const;
};

// The process's eight entries, index = adapter index.
CardEntry* CardTable();

UINT AdapterTypeTextId(int type);
WORD AdapterPortCount(int type);
// Fills the card table; the probe index at which it stopped (8 when every
// index was probed), 0 when the client cannot be opened.
WORD EnumAdapters(SettingsKey* settings);
// How long the probe waits for an adapter's next answer before it ends:
// 500 ms unless set (0 sets it back to 500 ms).
inline constexpr DWORD kDefaultProbeWait = 500;
void SetProbeWait(DWORD milliseconds);
DWORD GetProbeWait();

// Texts; each returns the characters written (out holds at least 32).
int PrimitiveName(WORD code, int request, char* out);
int StatusName(WORD status, char* out);
int ObjectText(const BYTE object[8], int hex, char* out);
