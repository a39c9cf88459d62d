// The board object store of ORBGT4: per adapter, the profiles, profile stacks
// and port parameter profiles that every board needs after each start, kept
// under ORBCORE's Parameters key (Card0..Card7\Profiles, \Stacks,
// \SVRParameters, one subkey per object). User programs write, read, delete,
// list and load them with one request; PNPTASK loads them into each board
// that comes up before the adapter is announced configured.
#pragma once

#include <string>

#include "hostapi/orbgt4.h"

extern "C" {

// The store request. In memory the fields keep their order and the data
// pointer is pointer sized; between processes it travels in its fixed 32-byte
// layout (PackMgrRequest / UnpackMgrRequest).
struct GT4_MGR_REQUEST {
  ULONG Reserved;
  ULONG Status;    // out
  ULONG Adapter;   // 0-7
  ULONG Request;   // operation | kind << 8 | flags; a read writes the flags 0x400000 and 0x800000 back
  ULONG Answer;    // out: read LoadStatus, list count, load loaded << 16 | considered, delete the board's answer
  ULONG Size;      // bytes of the data area
  ULONG Returned;  // out: bytes written or needed
  PUCHAR Data;     // data area, or null
};

}  // extern "C"

inline constexpr ULONG GT4_TIME_OUT = 0x20000002;
inline constexpr ULONG GT4_ERR_HARD_FAILURE = 0x20000192;
inline constexpr ULONG GT4_ERR_BAD_ANSWER = 0x200001FE;
inline constexpr ULONG GT4_ERR_DATA_LIST_EMPTY = 0x200002BC;
inline constexpr ULONG GT4_ERR_DATA_NOT_FOUND = 0x200002BD;
inline constexpr ULONG GT4_ERR_DATA_CREATE_KEY = 0x200002BE;
inline constexpr ULONG GT4_ERR_DATA_BAD_NAME = 0x200002BF;
inline constexpr ULONG GT4_ERR_DATA_BAD_LENGTH = 0x200002C0;
inline constexpr ULONG GT4_ERR_DATA_ALREADY_EXIST = 0x200002C1;
inline constexpr ULONG GT4_ERR_DATA_CREATE_VALUE = 0x200002C2;
inline constexpr ULONG GT4_ERR_DATA_VALUE_NOT_FOUND = 0x200002C3;
inline constexpr ULONG GT4_ERR_DATA_READ_VALUE = 0x200002C4;
inline constexpr ULONG GT4_ERR_DATA_VALUE_TYPE = 0x200002C5;
inline constexpr ULONG GT4_ERR_DATA_LIST = 0x200002C6;
inline constexpr ULONG GT4_ERR_DATA_DELETE_KEY = 0x200002C7;
inline constexpr ULONG GT4_ERR_DATA_LOAD_MGR_ERR = 0x200002C8;

namespace orb::gt4 {

inline constexpr ULONG kMgrRequestWireSize = 32;

// Request word.
inline constexpr ULONG kStoreWrite = 0;
inline constexpr ULONG kStoreRead = 1;
inline constexpr ULONG kStoreDelete = 2;
inline constexpr ULONG kStoreList = 3;
inline constexpr ULONG kStoreLoad = 4;
inline constexpr ULONG kKindProfiles = 1;
inline constexpr ULONG kKindStacks = 2;
inline constexpr ULONG kKindSvrParameters = 3;
inline constexpr ULONG kStoreExclusive = 0x10000;     // write: refuse an existing entry
inline constexpr ULONG kStoreInternal = 0x20000;      // value only, no record header
inline constexpr ULONG kStoreStopOnFail = 0x40000;    // load: stop at the first failing entry
inline constexpr ULONG kStoreBoardNames = 0x100000;   // delete the name on the board too (load first, delete also)
inline constexpr ULONG kStoreDisplayName = 0x200000;  // write or read the DisplayName
inline constexpr ULONG kStoreNoAutoLoad = 0x400000;   // not part of the automatic load
inline constexpr ULONG kStoreMarkLoad = 0x800000;     // an explicit load marks LoadStatus 0x40000000
inline constexpr ULONG kStoreFlagMask = 0xFFFF0000;

// LoadStatus words.
inline constexpr ULONG kLoadStored = 0x10000000;
inline constexpr ULONG kLoadLoaded = 0;
inline constexpr ULONG kLoadLoadedMarked = 0x40000000;
inline constexpr ULONG kLoadSessionClosed = 0x80000000;

inline constexpr ULONG kProfileHeader = 36;
inline constexpr ULONG kSvrParamHeader = 17;
inline constexpr ULONG kNameSlot = 16;

// How long a store exchange waits for the board's answer.
inline constexpr ULONG kStoreAnswerMs = 500;

// The store's root: a kernel registry path ("\Registry\Machine\..."). By
// default ORBCORE's Parameters key under CurrentControlSet\Services.
void SetStoreRoot(const std::string& KernelPath);
std::string StoreRoot();
// ORBCORE's Parameters key as the driver derives it from its own service key:
// the service name replaced by "OrbCORE", then "\Parameters".
std::string StoreRootForService(const std::string& ServiceKeyPath);

// The store request (IOCTL_GT4_REGISTRY): served in the caller's thread, no
// registered client needed. Writes the status into the record and returns it.
ULONG StoreRequest(GT4_MGR_REQUEST& Rec);

// The automatic load of one adapter: SVR parameters, then profiles and stacks
// with name deletion, stopping at the first that answers GT4_ERR_BAD_ADAPTER
// or cannot run for want of a client record (GT4_ERR_TOO_MANY). Install it
// with SetAutoLoader(AutoLoadStore).
ULONG AutoLoadStore(ULONG Adapter);

// Fixed 32-byte layout between processes (little-endian); the pointer's slot
// carries 1 when a data area is given.
void PackMgrRequest(const GT4_MGR_REQUEST& Rec, UCHAR Out[kMgrRequestWireSize]);
void UnpackMgrRequest(const UCHAR In[kMgrRequestWireSize], GT4_MGR_REQUEST& Rec, PUCHAR Data);

}  // namespace orb::gt4
