// The module manager: host modules register under a fixed module id, send
// their primitives through the manager's send routine, which routes them to
// the right adapter's board, and receive what the boards send them.
#pragma once

#include "kernel/ntddk.h"
#include "runtime/runtime.h"

extern "C" {

// The pair of routine words a module hands over: the manager writes its send
// routine, and reads the module's receive routine.
struct ModuleInterface {
  void (*Send)(Prim* P);
  void (*Receive)(Prim* P);
};

struct ModuleRecord {
  CHAR Name[8];  // seven characters, blank padded, NUL; not read by the manager
  UCHAR Reserved[12];
  ModuleInterface* Interface;
};

// 0 on success; MGR_ERR_INVALID_MODULE (16) for an id of 128 or above, an id
// without a slot, or one already registered (to deregister: not registered).
[[nodiscard]] ULONG MGRRegisterModule(ULONG ModuleId, ModuleRecord* Record);
[[nodiscard]] ULONG MGRDeregisterModule(ULONG ModuleId);
[[nodiscard]] ULONG PNPRegisterModule(ULONG_PTR Word);
[[nodiscard]] ULONG PNPDeregisterModule(ULONG_PTR Word);

}  // extern "C"

inline constexpr UCHAR REF_GT4 = 0x40;
inline constexpr UCHAR REF_ADAPTER_ADDRESSED = 0x43;
inline constexpr UCHAR REF_OWAN = 0x46;
inline constexpr UCHAR REF_OWAN2 = 0x47;
inline constexpr UCHAR REF_SRD = 0x48;

namespace orb::mgr {

inline constexpr ULONG kAdapters = 8;
inline constexpr UCHAR kNoIndex = 0xFF;
inline constexpr UCHAR kUnmapped = 0xFF;
inline constexpr USHORT kAdapterSession = 0xFFFF;
inline constexpr USHORT kBoardRegister = 0x4001;
inline constexpr USHORT kBoardDeregister = 0x4002;
inline constexpr USHORT kAddressedRefusal = 0x3FFF;
inline constexpr USHORT kAddressedRefusalReason = 0x1009;

// What the manager needs of the adapter code (board bring-up, rings).
class BoardSide {
 public:
  virtual ~BoardSide() = default;
  virtual bool IsOpen(ULONG Adapter) = 0;
  // The module's index in the board's module list, or -1 when the board does
  // not serve it.
  virtual LONG ModuleIndex(ULONG Adapter, UCHAR ModuleId) = 0;
  // Places the primitive in the adapter's host-to-board ring for the board
  // index; the adapter code owns it from then on.
  virtual void PlaceInRing(ULONG Adapter, UCHAR BoardIndex, Prim* P) = 0;
  // Resets the adapter at once.
  virtual void ResetAdapter(ULONG Adapter) = 0;
  // Asks plug and play to enumerate the adapter's child devices again.
  virtual void ReenumerateChildren(ULONG Adapter) = 0;
  // Whether a board sits behind the adapter number, running or not (an
  // opening on a number without one is refused as an invalid adapter, on a
  // stopped one as inactive). Boards that do not say count as present.
  virtual bool IsPresent(ULONG Adapter) { return Adapter < kAdapters; }
};

// Sets up the ten module slots (none registered, every session unmapped) and
// connects the board side.
void Initialise(BoardSide* Board);
// Releases the configuration data still kept.
void Terminate();

// ---- called by the adapter code --------------------------------------------------
// The adapter was opened: registers every registered module the board lists
// and announces MGR_ADAPTER_ACTIVE to it.
void AdapterOpened(ULONG Adapter);
// A primitive from the board for the module (interrupt level).
void DeliverFromBoard(ULONG Adapter, UCHAR ModuleId, Prim* P);
// The adapter closed: its sessions are closed for the modules, which learn
// MGR_ADAPTER_INACT.
void DropAdapter(ULONG Adapter);
// As DropAdapter, but each module is deregistered from the still running board first.
void ShutdownAdapterSessions(ULONG Adapter);

// The module gives a session up whose open or close the board has not
// answered in the module's time: it is unmapped, so that what the board
// still sends for it is dropped and the module may open the number again.
void ForgetSession(UCHAR ModuleId, USHORT Session);

// ---- inspection --------------------------------------------------------------------
// The adapter a module's session is open on, or kUnmapped.
UCHAR SessionAdapter(UCHAR ModuleId, USHORT Session);
// The module's index on the adapter's board, or kNoIndex.
UCHAR BoardIndex(UCHAR ModuleId, ULONG Adapter);
// Whether configuration data is kept for the adapter.
bool HasConfiguration(ULONG Adapter);

}  // namespace orb::mgr
