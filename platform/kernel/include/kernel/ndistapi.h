// TAPI through NDIS: the object identifiers and the records a WAN miniport
// with TAPI answers. Every record has its fixed 32-bit layout (handles are
// 32-bit words); variable parts follow a record's fixed part and are named by
// size and offset from the record's start.
#pragma once

#include "kernel/ndis.h"

// ---- object identifiers -----------------------------------------------------------
inline constexpr NDIS_OID OID_TAPI_ACCEPT = 0x07030101;
inline constexpr NDIS_OID OID_TAPI_ANSWER = 0x07030102;
inline constexpr NDIS_OID OID_TAPI_CLOSE = 0x07030103;
inline constexpr NDIS_OID OID_TAPI_CLOSE_CALL = 0x07030104;
inline constexpr NDIS_OID OID_TAPI_CONDITIONAL_MEDIA_DETECTION = 0x07030105;
inline constexpr NDIS_OID OID_TAPI_CONFIG_DIALOG = 0x07030106;
inline constexpr NDIS_OID OID_TAPI_DEV_SPECIFIC = 0x07030107;
inline constexpr NDIS_OID OID_TAPI_DIAL = 0x07030108;
inline constexpr NDIS_OID OID_TAPI_DROP = 0x07030109;
inline constexpr NDIS_OID OID_TAPI_GET_ADDRESS_CAPS = 0x0703010A;
inline constexpr NDIS_OID OID_TAPI_GET_ADDRESS_ID = 0x0703010B;
inline constexpr NDIS_OID OID_TAPI_GET_ADDRESS_STATUS = 0x0703010C;
inline constexpr NDIS_OID OID_TAPI_GET_CALL_ADDRESS_ID = 0x0703010D;
inline constexpr NDIS_OID OID_TAPI_GET_CALL_INFO = 0x0703010E;
inline constexpr NDIS_OID OID_TAPI_GET_CALL_STATUS = 0x0703010F;
inline constexpr NDIS_OID OID_TAPI_GET_DEV_CAPS = 0x07030110;
inline constexpr NDIS_OID OID_TAPI_GET_DEV_CONFIG = 0x07030111;
inline constexpr NDIS_OID OID_TAPI_GET_EXTENSION_ID = 0x07030112;
inline constexpr NDIS_OID OID_TAPI_GET_ID = 0x07030113;
inline constexpr NDIS_OID OID_TAPI_GET_LINE_DEV_STATUS = 0x07030114;
inline constexpr NDIS_OID OID_TAPI_MAKE_CALL = 0x07030115;
inline constexpr NDIS_OID OID_TAPI_NEGOTIATE_EXT_VERSION = 0x07030116;
inline constexpr NDIS_OID OID_TAPI_OPEN = 0x07030117;
inline constexpr NDIS_OID OID_TAPI_PROVIDER_INITIALIZE = 0x07030118;
inline constexpr NDIS_OID OID_TAPI_PROVIDER_SHUTDOWN = 0x07030119;
inline constexpr NDIS_OID OID_TAPI_SECURE_CALL = 0x0703011A;
inline constexpr NDIS_OID OID_TAPI_SELECT_EXT_VERSION = 0x0703011B;
inline constexpr NDIS_OID OID_TAPI_SEND_USER_USER_INFO = 0x0703011C;
inline constexpr NDIS_OID OID_TAPI_SET_APP_SPECIFIC = 0x0703011D;
inline constexpr NDIS_OID OID_TAPI_SET_CALL_PARAMS = 0x0703011E;
inline constexpr NDIS_OID OID_TAPI_SET_DEFAULT_MEDIA_DETECTION = 0x0703011F;
inline constexpr NDIS_OID OID_TAPI_SET_DEV_CONFIG = 0x07030120;
inline constexpr NDIS_OID OID_TAPI_SET_MEDIA_MODE = 0x07030121;
inline constexpr NDIS_OID OID_TAPI_SET_STATUS_MESSAGES = 0x07030122;

// ---- TAPI messages and values ------------------------------------------------------------
inline constexpr ULONG LINE_ADDRESSSTATE = 0;
inline constexpr ULONG LINE_CALLSTATE = 2;
inline constexpr ULONG LINE_LINEDEVSTATE = 8;
inline constexpr ULONG LINE_NEWCALL = 500;

inline constexpr ULONG LINECALLSTATE_IDLE = 0x0001;
inline constexpr ULONG LINECALLSTATE_OFFERING = 0x0002;
inline constexpr ULONG LINECALLSTATE_ACCEPTED = 0x0004;
inline constexpr ULONG LINECALLSTATE_DIALTONE = 0x0010;
inline constexpr ULONG LINECALLSTATE_CONNECTED = 0x0100;
inline constexpr ULONG LINECALLSTATE_PROCEEDING = 0x0200;
inline constexpr ULONG LINECALLSTATE_DISCONNECTED = 0x4000;
inline constexpr ULONG LINEDISCONNECTMODE_NORMAL = 0x0001;

inline constexpr ULONG LINEDEVSTATE_RINGING = 0x0002;
inline constexpr ULONG LINEDEVSTATE_CONNECTED = 0x0004;
inline constexpr ULONG LINEDEVSTATE_DISCONNECTED = 0x0008;
inline constexpr ULONG LINEDEVSTATE_OPEN = 0x0200;
inline constexpr ULONG LINEDEVSTATE_CLOSE = 0x0400;

inline constexpr ULONG LINEADDRESSSTATE_INUSEZERO = 0x0004;
inline constexpr ULONG LINEADDRESSSTATE_INUSEONE = 0x0008;
inline constexpr ULONG LINEADDRESSSTATE_NUMCALLS = 0x0020;

inline constexpr ULONG LINEMEDIAMODE_UNKNOWN = 0x0002;
inline constexpr ULONG LINEMEDIAMODE_DIGITALDATA = 0x0100;
inline constexpr ULONG LINEBEARERMODE_DATA = 0x0008;

inline constexpr ULONG LINECALLSELECT_LINE = 1;
inline constexpr ULONG LINECALLSELECT_ADDRESS = 2;
inline constexpr ULONG LINECALLSELECT_CALL = 4;

inline constexpr ULONG LINEADDRESSMODE_ADDRESSID = 1;
inline constexpr ULONG LINEADDRESSMODE_DIALABLEADDR = 2;

// ---- statuses --------------------------------------------------------------------------------
#define NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION static_cast<NDIS_STATUS>(0xC0012007)
#define NDIS_STATUS_TAPI_INUSE static_cast<NDIS_STATUS>(0xC0012008)
#define NDIS_STATUS_TAPI_INVALADDRESS static_cast<NDIS_STATUS>(0xC0012009)
#define NDIS_STATUS_TAPI_INVALADDRESSID static_cast<NDIS_STATUS>(0xC001200A)
#define NDIS_STATUS_TAPI_INVALADDRESSMODE static_cast<NDIS_STATUS>(0xC001200B)
#define NDIS_STATUS_TAPI_INVALBEARERMODE static_cast<NDIS_STATUS>(0xC001200C)
#define NDIS_STATUS_TAPI_INVALCALLHANDLE static_cast<NDIS_STATUS>(0xC001200D)
#define NDIS_STATUS_TAPI_INVALCALLSTATE static_cast<NDIS_STATUS>(0xC001200F)
#define NDIS_STATUS_TAPI_INVALDEVICECLASS static_cast<NDIS_STATUS>(0xC0012010)
#define NDIS_STATUS_TAPI_INVALLINEHANDLE static_cast<NDIS_STATUS>(0xC0012011)
#define NDIS_STATUS_TAPI_INVALLINESTATE static_cast<NDIS_STATUS>(0xC0012012)
#define NDIS_STATUS_TAPI_INVALMEDIAMODE static_cast<NDIS_STATUS>(0xC0012013)
#define NDIS_STATUS_TAPI_INVALRATE static_cast<NDIS_STATUS>(0xC0012014)
#define NDIS_STATUS_TAPI_NODEVICE static_cast<NDIS_STATUS>(0xC0012015)
#define NDIS_STATUS_TAPI_OPERATIONUNAVAIL static_cast<NDIS_STATUS>(0xC0012016)
#define NDIS_STATUS_TAPI_REINIT static_cast<NDIS_STATUS>(0xC001201B)
#define NDIS_STATUS_TAPI_INVALADDRESSSTATE static_cast<NDIS_STATUS>(0xC001201C)

// ---- records of the TAPI layer -------------------------------------------------------------
struct VAR_STRING {
  ULONG TotalSize;
  ULONG NeededSize;
  ULONG UsedSize;
  ULONG StringFormat;
  ULONG StringSize;
  ULONG StringOffset;
};
static_assert(sizeof(VAR_STRING) == 24);

inline constexpr ULONG STRINGFORMAT_ASCII = 1;
inline constexpr ULONG STRINGFORMAT_BINARY = 4;

struct LINE_DIAL_PARAMS {
  ULONG DialPause;
  ULONG DialSpeed;
  ULONG DigitDuration;
  ULONG WaitForDialtone;
};

struct LINE_CALL_PARAMS {
  ULONG TotalSize;
  ULONG BearerMode;
  ULONG MinRate;
  ULONG MaxRate;
  ULONG MediaMode;
  ULONG CallParamFlags;
  ULONG AddressMode;
  ULONG AddressID;
  LINE_DIAL_PARAMS DialParams;
  ULONG OrigAddressSize, OrigAddressOffset;
  ULONG DisplayableAddressSize, DisplayableAddressOffset;
  ULONG CalledPartySize, CalledPartyOffset;
  ULONG CommentSize, CommentOffset;
  ULONG UserUserInfoSize, UserUserInfoOffset;
  ULONG HighLevelCompSize, HighLevelCompOffset;
  ULONG LowLevelCompSize, LowLevelCompOffset;
  ULONG DevSpecificSize, DevSpecificOffset;
};
static_assert(sizeof(LINE_CALL_PARAMS) == 112);

struct LINE_DEV_CAPS {
  ULONG TotalSize, NeededSize, UsedSize;
  ULONG ProviderInfoSize, ProviderInfoOffset;
  ULONG SwitchInfoSize, SwitchInfoOffset;
  ULONG PermanentLineID;
  ULONG LineNameSize, LineNameOffset;
  ULONG StringFormat;
  ULONG AddressModes;
  ULONG NumAddresses;
  ULONG BearerModes;
  ULONG MaxRate;
  ULONG MediaModes;
  ULONG GenerateToneModes, GenerateToneMaxNumFreq, GenerateDigitModes;
  ULONG MonitorToneMaxNumFreq, MonitorToneMaxNumEntries, MonitorDigitModes;
  ULONG GatherDigitsMinTimeout, GatherDigitsMaxTimeout;
  ULONG MedCtlDigitMaxListSize, MedCtlMediaMaxListSize, MedCtlToneMaxListSize, MedCtlCallStateMaxListSize;
  ULONG DevCapFlags;
  ULONG MaxNumActiveCalls;
  ULONG AnswerMode;
  ULONG RingModes;
  ULONG LineStates;
  ULONG UUIAcceptSize, UUIAnswerSize, UUIMakeCallSize, UUIDropSize, UUISendUserUserInfoSize, UUICallInfoSize;
  LINE_DIAL_PARAMS MinDialParams, MaxDialParams, DefaultDialParams;
  ULONG NumTerminals;
  ULONG TerminalCapsSize, TerminalCapsOffset;
  ULONG TerminalTextEntrySize;
  ULONG TerminalTextSize, TerminalTextOffset;
  ULONG DevSpecificSize, DevSpecificOffset;
};
static_assert(sizeof(LINE_DEV_CAPS) == 236);

struct LINE_ADDRESS_CAPS {
  ULONG TotalSize, NeededSize, UsedSize;
  ULONG LineDeviceID;
  ULONG AddressSize, AddressOffset;
  ULONG DevSpecificSize, DevSpecificOffset;
  ULONG AddressSharing;
  ULONG AddressStates;
  ULONG CallInfoStates;
  ULONG CallerIDFlags, CalledIDFlags, ConnectedIDFlags, RedirectionIDFlags, RedirectingIDFlags;
  ULONG CallStates;
  ULONG DialToneModes, BusyModes, SpecialInfo;
  ULONG DisconnectModes;
  ULONG MaxNumActiveCalls, MaxNumOnHoldCalls, MaxNumOnHoldPendingCalls, MaxNumConference, MaxNumTransConf;
  ULONG AddrCapFlags;
  ULONG CallFeatures;
  ULONG RemoveFromConfCaps, RemoveFromConfState, TransferModes, ParkModes, ForwardModes;
  ULONG MaxForwardEntries, MaxSpecificEntries, MinFwdNumRings, MaxFwdNumRings;
  ULONG MaxCallCompletions, CallCompletionConds, CallCompletionModes, NumCompletionMessages;
  ULONG CompletionMsgTextEntrySize, CompletionMsgTextSize, CompletionMsgTextOffset;
};
static_assert(sizeof(LINE_ADDRESS_CAPS) == 176);

struct LINE_ADDRESS_STATUS {
  ULONG TotalSize, NeededSize, UsedSize;
  ULONG NumInUse;
  ULONG NumActiveCalls, NumOnHoldCalls, NumOnHoldPendCalls;
  ULONG AddressFeatures;
  ULONG NumRingsNoAnswer;
  ULONG ForwardNumEntries, ForwardSize, ForwardOffset;
  ULONG TerminalModesSize, TerminalModesOffset;
  ULONG DevSpecificSize, DevSpecificOffset;
};
static_assert(sizeof(LINE_ADDRESS_STATUS) == 64);

struct LINE_DEV_STATUS {
  ULONG TotalSize, NeededSize, UsedSize;
  ULONG NumOpens;
  ULONG OpenMediaModes;
  ULONG NumActiveCalls, NumOnHoldCalls, NumOnHoldPendCalls;
  ULONG LineFeatures;
  ULONG NumCallCompletions;
  ULONG RingMode;
  ULONG SignalLevel, BatteryLevel;
  ULONG RoamMode;
  ULONG DevStatusFlags;
  ULONG TerminalModesSize, TerminalModesOffset;
  ULONG DevSpecificSize, DevSpecificOffset;
};
static_assert(sizeof(LINE_DEV_STATUS) == 76);

struct LINE_CALL_STATUS {
  ULONG TotalSize, NeededSize, UsedSize;
  ULONG CallState;
  ULONG CallStateMode;
  ULONG CallPrivilege;
  ULONG CallFeatures;
  ULONG DevSpecificSize, DevSpecificOffset;
};
static_assert(sizeof(LINE_CALL_STATUS) == 36);

// One party's identification in the call information.
struct LINE_PARTY_ID {
  ULONG Flags;
  ULONG Size, Offset;
  ULONG NameSize, NameOffset;
};

struct LINE_CALL_INFO {
  ULONG TotalSize, NeededSize, UsedSize;
  ULONG Line;
  ULONG LineDeviceID;
  ULONG AddressID;
  ULONG BearerMode;
  ULONG Rate;
  ULONG MediaMode;
  ULONG AppSpecific;
  ULONG CallID, RelatedCallID;
  ULONG CallParamFlags;
  ULONG CallStates;
  ULONG MonitorDigitModes, MonitorMediaModes;
  LINE_DIAL_PARAMS DialParams;
  ULONG Origin;
  ULONG Reason;
  ULONG CompletionID;
  ULONG NumOwners, NumMonitors;
  ULONG CountryCode;
  ULONG Trunk;
  LINE_PARTY_ID CallerID, CalledID, ConnectedID, RedirectionID, RedirectingID;
  ULONG AppNameSize, AppNameOffset;
  ULONG DisplayableAddressSize, DisplayableAddressOffset;
  ULONG CalledPartySize, CalledPartyOffset;
  ULONG CommentSize, CommentOffset;
  ULONG DisplaySize, DisplayOffset;
  ULONG UserUserInfoSize, UserUserInfoOffset;
  ULONG HighLevelCompSize, HighLevelCompOffset;
  ULONG LowLevelCompSize, LowLevelCompOffset;
  ULONG ChargingInfoSize, ChargingInfoOffset;
  ULONG TerminalModesSize, TerminalModesOffset;
  ULONG DevSpecificSize, DevSpecificOffset;
};
static_assert(sizeof(LINE_CALL_INFO) == 296);

// ---- request records (the information buffer of each OID) -----------------------------------
struct NDIS_TAPI_EVENT {
  ULONG htLine;
  ULONG htCall;
  ULONG Msg;
  ULONG Param1, Param2, Param3;
};
static_assert(sizeof(NDIS_TAPI_EVENT) == 24);

struct NDIS_TAPI_ACCEPT { ULONG RequestID, hdCall, UserUserInfoSize; UCHAR UserUserInfo[1]; };
using NDIS_TAPI_ANSWER = NDIS_TAPI_ACCEPT;
using NDIS_TAPI_DROP = NDIS_TAPI_ACCEPT;
using NDIS_TAPI_SEND_USER_USER_INFO = NDIS_TAPI_ACCEPT;
struct NDIS_TAPI_CLOSE { ULONG RequestID, hdLine; };
struct NDIS_TAPI_CLOSE_CALL { ULONG RequestID, hdCall; };
using NDIS_TAPI_SECURE_CALL = NDIS_TAPI_CLOSE_CALL;
struct NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION { ULONG RequestID, hdLine, MediaModes; LINE_CALL_PARAMS CallParams; };
struct NDIS_TAPI_CONFIG_DIALOG { ULONG RequestID, DeviceID, DeviceClassSize, DeviceClassOffset, LibraryNameTotalSize, LibraryNameNeededSize; };
struct NDIS_TAPI_DEV_SPECIFIC { ULONG RequestID, hdLine, AddressID, hdCall, ParamsSize; };
struct NDIS_TAPI_DIAL { ULONG RequestID, hdCall, DestAddressSize; CHAR DestAddress[1]; };
struct NDIS_TAPI_GET_ADDRESS_CAPS { ULONG RequestID, DeviceID, AddressID, ExtVersion; LINE_ADDRESS_CAPS AddressCaps; };
struct NDIS_TAPI_GET_ADDRESS_ID { ULONG RequestID, hdLine, AddressID, AddressMode, AddressSize; CHAR Address[1]; };
struct NDIS_TAPI_GET_ADDRESS_STATUS { ULONG RequestID, hdLine, AddressID; LINE_ADDRESS_STATUS AddressStatus; };
struct NDIS_TAPI_GET_CALL_ADDRESS_ID { ULONG RequestID, hdCall, AddressID; };
struct NDIS_TAPI_GET_CALL_INFO { ULONG RequestID, hdCall; LINE_CALL_INFO CallInfo; };
struct NDIS_TAPI_GET_CALL_STATUS { ULONG RequestID, hdCall; LINE_CALL_STATUS CallStatus; };
struct NDIS_TAPI_GET_DEV_CAPS { ULONG RequestID, DeviceID, ExtVersion; LINE_DEV_CAPS LineDevCaps; };
struct NDIS_TAPI_GET_DEV_CONFIG { ULONG RequestID, DeviceID, DeviceClassSize, DeviceClassOffset; VAR_STRING DeviceConfig; };
struct NDIS_TAPI_GET_EXTENSION_ID { ULONG RequestID, DeviceID; ULONG ExtensionID[4]; };
struct NDIS_TAPI_GET_ID { ULONG RequestID, hdLine, AddressID, hdCall, Select, DeviceClassSize, DeviceClassOffset; VAR_STRING DeviceID; };
struct NDIS_TAPI_GET_LINE_DEV_STATUS { ULONG RequestID, hdLine; LINE_DEV_STATUS LineDevStatus; };
struct NDIS_TAPI_MAKE_CALL { ULONG RequestID, hdLine, htCall, hdCall, DestAddressSize, DestAddressOffset, UseDefaultLineCallParams; LINE_CALL_PARAMS LineCallParams; };
struct NDIS_TAPI_NEGOTIATE_EXT_VERSION { ULONG RequestID, DeviceID, LowVersion, HighVersion, ExtVersion; };
struct NDIS_TAPI_OPEN { ULONG RequestID, DeviceID, htLine, hdLine; };
struct NDIS_TAPI_PROVIDER_INITIALIZE { ULONG RequestID, DeviceIDBase, NumLineDevs, ProviderID; };
struct NDIS_TAPI_PROVIDER_SHUTDOWN { ULONG RequestID; };
struct NDIS_TAPI_SELECT_EXT_VERSION { ULONG RequestID, hdLine, ExtVersion; };
struct NDIS_TAPI_SET_APP_SPECIFIC { ULONG RequestID, hdCall, AppSpecific; };
struct NDIS_TAPI_SET_CALL_PARAMS { ULONG RequestID, hdCall, BearerMode, MinRate, MaxRate, SetLineDialParams; LINE_DIAL_PARAMS DialParams; };
struct NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION { ULONG RequestID, hdLine, MediaModes; };
struct NDIS_TAPI_SET_DEV_CONFIG { ULONG RequestID, DeviceID, DeviceClassSize, DeviceClassOffset, DeviceConfigSize; UCHAR DeviceConfig[1]; };
struct NDIS_TAPI_SET_MEDIA_MODE { ULONG RequestID, hdCall, MediaMode; };
struct NDIS_TAPI_SET_STATUS_MESSAGES { ULONG RequestID, hdLine, LineStates, AddressStates; };

static_assert(sizeof(NDIS_TAPI_GET_DEV_CAPS) == 248);
static_assert(sizeof(NDIS_TAPI_GET_ADDRESS_CAPS) == 192);
static_assert(sizeof(NDIS_TAPI_GET_ADDRESS_STATUS) == 76);
static_assert(sizeof(NDIS_TAPI_GET_CALL_INFO) == 304);
static_assert(sizeof(NDIS_TAPI_GET_CALL_STATUS) == 44);
static_assert(sizeof(NDIS_TAPI_GET_DEV_CONFIG) == 40);
static_assert(sizeof(NDIS_TAPI_GET_ID) == 52);
static_assert(sizeof(NDIS_TAPI_GET_LINE_DEV_STATUS) == 84);
static_assert(sizeof(NDIS_TAPI_MAKE_CALL) == 140);
static_assert(sizeof(NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION) == 124);
static_assert(sizeof(NDIS_TAPI_SET_CALL_PARAMS) == 40);
static_assert(sizeof(NDIS_TAPI_GET_EXTENSION_ID) == 24);
static_assert(sizeof(NDIS_TAPI_CONFIG_DIALOG) == 24);
