// The NDIS 4.0 miniport interface of the emulated kernel, WAN wrapper only:
// what a WAN miniport calls (wrapper and registration, configuration reads,
// attributes, request completion, status and receive indications, send
// completion, the miniport-context callback queue) and, in orb::ndis, the
// upper edge through which the machine's WAN protocol (or a test) drives a
// registered miniport.
//
// Handles that travel inside WAN and TAPI records (link handles, link
// contexts, TAPI line and call handles) are 32-bit words, so the records keep
// their fixed sizes on every host.
#pragma once

#include "kernel/ntddk.h"

extern "C" {

using NDIS_STATUS = LONG;
using PNDIS_STATUS = NDIS_STATUS*;
using NDIS_HANDLE = PVOID;
using PNDIS_HANDLE = NDIS_HANDLE*;
using NDIS_OID = ULONG;
using NDIS_STRING = UNICODE_STRING;
using PNDIS_STRING = NDIS_STRING*;

#define NDIS_STATUS_SUCCESS static_cast<NDIS_STATUS>(0x00000000)
#define NDIS_STATUS_PENDING static_cast<NDIS_STATUS>(0x00000103)
#define NDIS_STATUS_FAILURE static_cast<NDIS_STATUS>(0xC0000001)
#define NDIS_STATUS_RESOURCES static_cast<NDIS_STATUS>(0xC000009A)
#define NDIS_STATUS_BUFFER_TOO_SHORT static_cast<NDIS_STATUS>(0xC0010016)
#define NDIS_STATUS_INVALID_LENGTH static_cast<NDIS_STATUS>(0xC0010014)
#define NDIS_STATUS_INVALID_DATA static_cast<NDIS_STATUS>(0xC0010015)
#define NDIS_STATUS_NOT_SUPPORTED static_cast<NDIS_STATUS>(0xC00000BB)
#define NDIS_STATUS_INVALID_OID static_cast<NDIS_STATUS>(0xC0010017)
#define NDIS_STATUS_UNSUPPORTED_MEDIA static_cast<NDIS_STATUS>(0xC0010019)
#define NDIS_STATUS_WAN_LINE_UP static_cast<NDIS_STATUS>(0x40010008)
#define NDIS_STATUS_WAN_LINE_DOWN static_cast<NDIS_STATUS>(0x40010009)
#define NDIS_STATUS_TAPI_INDICATION static_cast<NDIS_STATUS>(0x40010080)

enum NDIS_MEDIUM : ULONG {
  NdisMedium802_3 = 0,
  NdisMedium802_5 = 1,
  NdisMediumFddi = 2,
  NdisMediumWan = 3,
};
using PNDIS_MEDIUM = NDIS_MEDIUM*;

#define NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT 0x00000001
#define NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT 0x00000002
#define NDIS_ATTRIBUTE_IGNORE_TOKEN_RING_ERRORS 0x00000004
#define NDIS_ATTRIBUTE_BUS_MASTER 0x00000008
#define NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER 0x00000010
#define NDIS_ATTRIBUTE_DESERIALIZE 0x00000020
#define NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND 0x00000040

// Bit 0 of the characteristics' flags: the miniport sends through the WAN
// send handler.
#define NDIS_WAN_MINIPORT_FLAG 0x00000001

// A WAN frame as the protocol hands it down. The two reserved groups belong
// to the protocol and to the miniport while the packet is theirs.
struct NDIS_WAN_PACKET {
  PVOID QueueNext;
  PVOID QueuePrev;
  PUCHAR CurrentBuffer;
  ULONG CurrentLength;
  PUCHAR StartBuffer;
  PUCHAR EndBuffer;
  PVOID ProtocolReserved1;
  PVOID ProtocolReserved2;
  PVOID ProtocolReserved3;
  PVOID ProtocolReserved4;
  PVOID MiniportReserved1;
  PVOID MiniportReserved2;
  PVOID MiniportReserved3;
  PVOID MiniportReserved4;
};
using PNDIS_WAN_PACKET = NDIS_WAN_PACKET*;

// The miniport's handlers (NDIS 4.0, WAN: send and transfer-data of the WAN
// form, no interrupt handlers).
struct NDIS_WAN_MINIPORT_CHARACTERISTICS {
  UCHAR MajorNdisVersion;
  UCHAR MinorNdisVersion;
  UINT Flags;
  BOOLEAN (*CheckForHangHandler)(NDIS_HANDLE MiniportAdapterContext);
  void (*HaltHandler)(NDIS_HANDLE MiniportAdapterContext);
  NDIS_STATUS (*InitializeHandler)(PNDIS_STATUS OpenErrorStatus, UINT* SelectedMediumIndex, PNDIS_MEDIUM MediumArray,
                                   UINT MediumArraySize, NDIS_HANDLE MiniportAdapterHandle,
                                   NDIS_HANDLE WrapperConfigurationContext);
  NDIS_STATUS (*QueryInformationHandler)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                                         ULONG InformationBufferLength, PULONG BytesWritten, PULONG BytesNeeded);
  NDIS_STATUS (*ReconfigureHandler)(PNDIS_STATUS OpenErrorStatus, NDIS_HANDLE MiniportAdapterContext,
                                    NDIS_HANDLE WrapperConfigurationContext);
  NDIS_STATUS (*ResetHandler)(BOOLEAN* AddressingReset, NDIS_HANDLE MiniportAdapterContext);
  NDIS_STATUS (*WanSendHandler)(NDIS_HANDLE MiniportAdapterContext, ULONG NdisLinkHandle, PNDIS_WAN_PACKET Packet);
  NDIS_STATUS (*SetInformationHandler)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                                       ULONG InformationBufferLength, PULONG BytesRead, PULONG BytesNeeded);
  NDIS_STATUS (*WanTransferDataHandler)();
};

// ---- wrapper and registration ------------------------------------------------
void NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID SystemSpecific2,
                            PVOID SystemSpecific3);
// The older name of the same call.
inline void NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3) {
  NdisMInitializeWrapper(NdisWrapperHandle, SystemSpecific1, SystemSpecific2, SystemSpecific3);
}
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, const NDIS_WAN_MINIPORT_CHARACTERISTICS* Characteristics,
                                  UINT CharacteristicsLength);
void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific);
// What the driver does when it is unloaded with no adapter instance left
// (one that never got one, or whose last initialisation failed).
void NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler);

// ---- configuration ------------------------------------------------------------
enum NDIS_PARAMETER_TYPE : ULONG {
  NdisParameterInteger = 0,
  NdisParameterHexInteger = 1,
  NdisParameterString = 2,
  NdisParameterMultiString = 3,
};

struct NDIS_CONFIGURATION_PARAMETER {
  NDIS_PARAMETER_TYPE ParameterType;
  union {
    ULONG IntegerData;
    NDIS_STRING StringData;  // multi-strings: the strings, each NUL-ended, and a final NUL
  } ParameterData;
};
using PNDIS_CONFIGURATION_PARAMETER = NDIS_CONFIGURATION_PARAMETER*;

// Opens the device's configuration (its "Device Parameters" key); values read
// from it live until it is closed.
void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext);
// An integer is read from a REG_DWORD, or from a text in the base the type
// names; a string from a REG_SZ, a multi-string from a REG_MULTI_SZ.
void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword, NDIS_PARAMETER_TYPE ParameterType);
void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle);

// ---- attributes, completion, indications -----------------------------------------------
#define NdisInterfaceInternal 0
void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags, ULONG AdapterType);
void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);
void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);
// The protocol may write into the buffer (a line-up's link context, a new
// call's TAPI call handle) before the call returns.
void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize);
void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle);
void NdisMWanIndicateReceive(PNDIS_STATUS Status, NDIS_HANDLE MiniportAdapterHandle, ULONG NdisLinkContext,
                             PUCHAR Packet, ULONG PacketSize);
void NdisMWanIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle, ULONG NdisLinkContext);
void NdisMWanSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_WAN_PACKET Packet, NDIS_STATUS Status);

// ---- the miniport's context ---------------------------------------------------------
// Enters the miniport's context when nothing else runs in it (TRUE); the
// caller leaves with NdisIMRevertBack. FALSE: queue the work instead.
BOOLEAN NdisIMSwitchToMiniport(NDIS_HANDLE MiniportAdapterHandle, PNDIS_HANDLE SwitchHandle);
void NdisIMRevertBack(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE SwitchHandle);
using W_MINIPORT_CALLBACK = void (*)(NDIS_HANDLE MiniportAdapterContext, PVOID CallbackContext);
// Runs the callback in the miniport's context as soon as nothing else runs in it.
NDIS_STATUS NdisIMQueueMiniportCallback(NDIS_HANDLE MiniportAdapterHandle, W_MINIPORT_CALLBACK CallbackRoutine,
                                        PVOID CallbackContext);

}  // extern "C"

// ---- WAN records ------------------------------------------------------------------------
struct NDIS_WAN_INFO {
  ULONG MaxFrameSize;
  ULONG MaxTransmit;
  ULONG HeaderPadding;
  ULONG TailPadding;
  ULONG Endpoints;
  UINT MemoryFlags;
  ULONG HighestAcceptableAddressLow;
  ULONG HighestAcceptableAddressHigh;
  ULONG FramingBits;
  ULONG DesiredACCM;
};
static_assert(sizeof(NDIS_WAN_INFO) == 40);

struct NDIS_WAN_SET_LINK_INFO {
  ULONG NdisLinkHandle;
  ULONG MaxSendFrameSize;
  ULONG MaxRecvFrameSize;
  ULONG HeaderPadding;
  ULONG TailPadding;
  ULONG SendFramingBits;
  ULONG RecvFramingBits;
  ULONG SendCompressionBits;
  ULONG RecvCompressionBits;
  ULONG SendACCM;
  ULONG RecvACCM;
};
using NDIS_WAN_GET_LINK_INFO = NDIS_WAN_SET_LINK_INFO;
static_assert(sizeof(NDIS_WAN_SET_LINK_INFO) == 44);

struct NDIS_MAC_LINE_UP {
  ULONG LinkSpeed;  // units of 100 bit/s
  ULONG Quality;
  USHORT SendWindow;
  USHORT Spare;
  ULONG ConnectionWrapperID;
  ULONG NdisLinkHandle;
  ULONG NdisLinkContext;  // in and out
};
static_assert(sizeof(NDIS_MAC_LINE_UP) == 24);

struct NDIS_MAC_LINE_DOWN {
  ULONG NdisLinkContext;
};

// ---- object identifiers -----------------------------------------------------------------
inline constexpr NDIS_OID OID_GEN_SUPPORTED_LIST = 0x00010101;
inline constexpr NDIS_OID OID_GEN_HARDWARE_STATUS = 0x00010102;
inline constexpr NDIS_OID OID_GEN_MEDIA_SUPPORTED = 0x00010103;
inline constexpr NDIS_OID OID_GEN_MEDIA_IN_USE = 0x00010104;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
inline constexpr NDIS_OID OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BUFFER_SPACE = 0x00010108;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BUFFER_SPACE = 0x00010109;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BLOCK_SIZE = 0x0001010A;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BLOCK_SIZE = 0x0001010B;
inline constexpr NDIS_OID OID_GEN_VENDOR_ID = 0x0001010C;
inline constexpr NDIS_OID OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
inline constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr NDIS_OID OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
inline constexpr NDIS_OID OID_GEN_DRIVER_VERSION = 0x00010110;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
inline constexpr NDIS_OID OID_GEN_PROTOCOL_OPTIONS = 0x00010112;
inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_XMIT_OK = 0x00020101;
inline constexpr NDIS_OID OID_GEN_RCV_OK = 0x00020102;
inline constexpr NDIS_OID OID_GEN_XMIT_ERROR = 0x00020103;
inline constexpr NDIS_OID OID_GEN_RCV_ERROR = 0x00020104;
inline constexpr NDIS_OID OID_GEN_RCV_NO_BUFFER = 0x00020105;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_QUEUE_LENGTH = 0x0002020E;
inline constexpr NDIS_OID OID_WAN_PERMANENT_ADDRESS = 0x04010101;
inline constexpr NDIS_OID OID_WAN_CURRENT_ADDRESS = 0x04010102;
inline constexpr NDIS_OID OID_WAN_QUALITY_OF_SERVICE = 0x04010103;
inline constexpr NDIS_OID OID_WAN_PROTOCOL_TYPE = 0x04010104;
inline constexpr NDIS_OID OID_WAN_MEDIUM_SUBTYPE = 0x04010105;
inline constexpr NDIS_OID OID_WAN_HEADER_FORMAT = 0x04010106;
inline constexpr NDIS_OID OID_WAN_GET_INFO = 0x04010107;
inline constexpr NDIS_OID OID_WAN_SET_LINK_INFO = 0x04010108;
inline constexpr NDIS_OID OID_WAN_GET_LINK_INFO = 0x04010109;
inline constexpr NDIS_OID OID_WAN_LINE_COUNT = 0x0401010A;
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;

// ---- the upper edge ------------------------------------------------------------------------
namespace orb::ndis {

// What the protocol above a miniport is told. Every call comes in the
// miniport's context.
class WanProtocol {
 public:
  virtual ~WanProtocol() = default;
  virtual void QueryComplete(NDIS_STATUS Status) = 0;
  virtual void SetComplete(NDIS_STATUS Status) = 0;
  // May write into the buffer (see NdisMIndicateStatus).
  virtual void Status(NDIS_STATUS Status, PVOID Buffer, UINT Size) = 0;
  virtual void StatusComplete() {}
  virtual NDIS_STATUS Receive(ULONG LinkContext, const UCHAR* Data, ULONG Size) = 0;
  virtual void ReceiveComplete(ULONG LinkContext) {}
  virtual void SendComplete(PNDIS_WAN_PACKET Packet, NDIS_STATUS Status) = 0;
};

struct Miniport;

// The registered miniport driver of a driver object, or null.
bool IsRegistered(PVOID DriverObject);
// Initialises one adapter instance of the driver, its configuration read from
// the registry key (which the caller keeps open meanwhile). Null on failure,
// with the miniport's status.
Miniport* Initialize(PVOID DriverObject, HKEY DeviceKey, WanProtocol* Upper, NDIS_STATUS* Status,
                     const NDIS_MEDIUM* Media = nullptr, UINT MediaCount = 0);
// The requests, in the miniport's context. A pending answer is completed
// through the protocol later; the buffer stays the caller's until then.
NDIS_STATUS Query(Miniport* M, NDIS_OID Oid, PVOID Buffer, ULONG Length, PULONG Written, PULONG Needed);
NDIS_STATUS Set(Miniport* M, NDIS_OID Oid, PVOID Buffer, ULONG Length, PULONG Read, PULONG Needed);
NDIS_STATUS Send(Miniport* M, ULONG LinkHandle, PNDIS_WAN_PACKET Packet);
BOOLEAN CheckForHang(Miniport* M);
NDIS_STATUS Reset(Miniport* M, BOOLEAN* AddressingReset);
// Halts the instance and forgets it.
void Halt(Miniport* M);
// The driver's unload as the wrapper runs it: refused (false) while an
// instance of the driver runs, from its initialisation's entry into the
// driver until its halt has left it; else its registration ends (no
// instance begins from then on) and its unload handler, if it registered
// one, runs. True when it is no longer registered.
bool Unload(PVOID DriverObject);
// What the miniport set with NdisMSetAttributesEx.
ULONG AttributeFlags(Miniport* M);
// The miniport's characteristics' version and flags.
bool Characteristics(PVOID DriverObject, NDIS_WAN_MINIPORT_CHARACTERISTICS* Out);
// Callbacks queued and not run yet.
ULONG PendingCallbacks(Miniport* M);

namespace detail {
// Run by a thread that has just left a miniport's context, before it runs
// the work queued meanwhile (tests act there).
void SetLeftHook(void (*Hook)());
}  // namespace detail

}  // namespace orb::ndis
