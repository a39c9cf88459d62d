// Version resources of the project's own modules and programs.
//
// A module or program carries its version record in the ELF section
// ".orb_version" of its file, written once in one of its own source files
// (not in a static library it links, so that each file holds one record):
//
//   ORB_VERSION_RECORD(
//       "FileVersionNumbers=4.16.0.1\n"      // VS_FIXEDFILEINFO file version
//       "ProductVersionNumbers=4.16.0.0\n"   // product version (default: the file version)
//       "Translation=040904B0\n"             // language and code page (default 040904B0)
//       "FileVersion=4.16\n"                 // strings of StringFileInfo, any keys
//       "ProductName=OrbScope\n");
//
// Several translations may be listed ("Translation=040704E4 040904B0"); a key
// written "040704E4\\ProductName=..." belongs to that translation alone, a
// plain key to every translation that does not give its own.
//
// GetFileVersionInfo reads the record from the file without loading it, so
// programs and libraries alike can be asked. The names are found as
// LoadLibrary finds them (win32/module.h). The block handed out is
// self-contained and may be copied; VerQueryValue serves "\",
// "\VarFileInfo\Translation" and "\StringFileInfo\<translation>\<key>"
// (keys and translation without regard to case).
#pragma once

#include "win32/types.h"

#define ORB_VERSION_RECORD_MAGIC "ORBVER1\n"
#define ORB_VERSION_RECORD(text)                                                         \
  [[gnu::used, gnu::section(".orb_version")]] static const char orb_version_record_[] = \
      ORB_VERSION_RECORD_MAGIC text

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

extern "C" {

// The size of the version block of a file; 0 with ERROR_FILE_NOT_FOUND when
// the file is not found, ERROR_RESOURCE_TYPE_NOT_FOUND when it has no record.
// `handle` (may be null) receives 0.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

}  // extern "C"

#define GetFileVersionInfoSize GetFileVersionInfoSizeA
#define GetFileVersionInfo GetFileVersionInfoA
#define VerQueryValue VerQueryValueA
