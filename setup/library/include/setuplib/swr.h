// Software registration records (the key CurrentVersion under
// HKEY_LOCAL_MACHINE, Software, maker, product; and the product's Uninstall
// entry) and the version information of a module file.
#pragma once

#include "win32/types.h"
#include "win32/version.h"

// The full record (ORBSET, STKFORMS, DIALPLAN).
struct SWR_RECORD {
  DWORD valid;  // 1 when the key was read or written, 0 when missing or removed
  char maker[256];
  char product[256];
  char title[256];         // "Title"
  char description[256];   // "Description", also the uninstall display name
  char serviceName[256];   // "ServiceName"
  char pathName[261];      // "PathName"
  char sourcePath[261];    // "SourcePath"
  char softwareType[256];  // "SoftwareType"
  DWORD majorVersion;      // "MajorVersion"
  DWORD minorVersion;      // "MinorVersion"
  DWORD oemVersion;        // "OEMVersion"
  DWORD installDate;       // "InstallDate", seconds since 1970
  DWORD refCount;          // "RefCount"
  DWORD setupFiles;        // "SetupFiles"
};

// The older record of the RAS and COM-port setup libraries: no source path.
struct SWR_RECORD_V1 {
  DWORD valid;
  char maker[256];
  char product[256];
  char title[256];
  char description[256];
  char serviceName[256];
  char pathName[261];
  char softwareType[256];
  DWORD majorVersion;
  DWORD minorVersion;
  DWORD oemVersion;
  DWORD installDate;
  DWORD refCount;
  DWORD setupFiles;
};

// The maker and product name keys: a name that is empty or holds a backslash
// is refused with ERROR_INVALID_PARAMETER by every routine below.
//
// Reads the record named by its maker and product. FALSE with the registry
// error (valid 0) when the key cannot be opened; otherwise valid = 1 and a
// missing value (or one of another type) reads as an empty text or 0, except
// "SetupFiles", which then reads as 1.
BOOL SWRReadRegistration(SWR_RECORD* record, DWORD* error);
BOOL SWRReadRegistration(SWR_RECORD_V1* record, DWORD* error);
// Creates the key and writes, stopping at the first failure: "InstallDate"
// (now), "Description" and "Title" when not empty, "MajorVersion",
// "MinorVersion", "OEMVersion", "RefCount", then "PathName", "ServiceName"
// and "SoftwareType" when not empty (the full record also "SourcePath").
// valid = success.
BOOL SWRWriteRegistration(SWR_RECORD* record, DWORD* error);
BOOL SWRWriteRegistration(SWR_RECORD_V1* record, DWORD* error);
// The product's Uninstall entry: "DisplayName" = description and
// "UninstallString" = the command line. valid = success.
BOOL SWRWriteUninstall(SWR_RECORD* record, const char* commandLine, DWORD* error);
BOOL SWRWriteUninstall(SWR_RECORD_V1* record, const char* commandLine, DWORD* error);
// Writes the reference count into the existing key.
BOOL SWRWriteRefCount(const SWR_RECORD* record, DWORD* error);
BOOL SWRWriteRefCount(const SWR_RECORD_V1* record, DWORD* error);
// Removes the registration unless its "RefCount" is nonzero (error
// ERROR_CAN_NOT_COMPLETE, the key stays); a maker left without products goes
// too; the Uninstall entry is removed in every case. TRUE when the
// registration is gone (valid 0).
BOOL SWRRemoveRegistration(SWR_RECORD* record, DWORD* error);
BOOL SWRRemoveRegistration(SWR_RECORD_V1* record, DWORD* error);

// The core driver's registration as the installation leaves it (maker
// "Corvane", product "OrbCORE"), which the setup applets read before they
// start: Title and ServiceName "OrbCORE", Description "Corvane OrbCORE WAN
// adapter driver", PathName the install directory (C:\Program Files\Corvane),
// SourcePath the drivers directory, where the firmware containers are kept
// (C:\WINNT\system32\drivers), SoftwareType "driver", version 1.0, OEM
// version 0, RefCount 0 and the install date now. Written through
// SWRWriteRegistration; TRUE on success, else FALSE with the registry error.
BOOL SWRWriteCoreRegistration(DWORD* error);

// A file's version record (660 bytes): the fixed part and six texts of at
// most 100 characters, each NUL-terminated; all zero when the file has none.
#define VER_TEXT_SIZE 101
struct VERSION_INFO_REC {
  VS_FIXEDFILEINFO fixed;  // dwFileVersionMS (bytes 8..11) = major << 16 | minor
  char productName[VER_TEXT_SIZE];
  char legalCopyright[VER_TEXT_SIZE];
  char fileDescription[VER_TEXT_SIZE];
  char originalFileName[VER_TEXT_SIZE];
  char fileVersion[VER_TEXT_SIZE];
  char productVersion[VER_TEXT_SIZE];
  BYTE reserved[2];
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "the fixed part is 52 bytes");
static_assert(sizeof(VERSION_INFO_REC) == 660, "the version record is 660 bytes");

// Reads the version information of a module or program file, in the user's
// language, else English, else the first translation. FALSE (record zero)
// when the file has no version resource, its fixed part is not 52 bytes or it
// has no translation table.
BOOL VERReadFileInfo(const char* fileName, VERSION_INFO_REC* info);
// Index of the translation to use among `count` entries of the table
// {WORD language, WORD code page}: the first whose primary language (low 10
// bits) is the user's, else the first English one, else 0.
DWORD VERChooseTranslation(const WORD* table, DWORD count, WORD userLanguage);
