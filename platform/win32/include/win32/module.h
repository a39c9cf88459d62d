// Modules: LoadLibrary/GetProcAddress/FreeLibrary over the host's loader.
//
// The system names its modules as Windows does ("cvntdm.dll", with or without
// a path, in any case). A name is found, in this order:
//   1. an absolute host path of an existing file, used as it stands;
//   2. the table of RegisterModuleFile (Windows file name -> host file);
//   3. the folders of ORB_MODULE_PATH (separated by ':'), then the folder of
//      the running executable, for a file named like the module, without its
//      extension, or (not for ".exe" names) lib<name>.so / <name>.so, all
//      without regard to case.
// "cvntdm.dll" thus finds libcvntdm.so beside the program. A name without an
// extension gets ".dll" as on Windows.
//
// An HMODULE is the host loader's handle of the library.
//
// Ordinals: a module whose functions are asked for by ordinal exports a
// (number, text) table naming them:
//   extern "C" const PairEntry OrbModuleOrdinals[] = {{1, "GT4GetVersion"}, ..., PairTableEnd()};
#pragma once

#include <string>
#include <string_view>

#include "pairs/pairs.h"
#include "win32/types.h"

// A procedure of any type (cast to the real one before the call).
using FARPROC = void (*)();


namespace orb::win32 {

inline constexpr const char* kModulePathVariable = "ORB_MODULE_PATH";

// Makes a Windows file name (without path; case does not matter) stand for a
// host file, for modules and programs alike.
void RegisterModuleFile(std::string_view windowsName, std::string_view hostPath);

// The host file of a module or program name as described above ("" when none
// is found). `program` looks for programs (".exe" added to a bare name).
std::string LocateModuleFile(std::string_view name, bool program = false);
// The host file, among those the host's loader has loaded into this process
// (the libraries the program links among them, wherever it found them),
// named as a module of that name is named above; "" when none is.
std::string LoadedFileNamed(std::string_view name);

}  // namespace orb::win32

extern "C" {

HMODULE LoadLibraryA(LPCSTR fileName);
BOOL FreeLibrary(HMODULE module);
// `name` is a function name, or an ordinal (a value below 0x10000 cast to a pointer).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// A module already loaded (by its Windows name), or the program with null:
// one found as LoadLibraryA finds it, else a library the program links
// (LoadedFileNamed).
HMODULE GetModuleHandleA(LPCSTR name);
// The host file of a loaded module (by its handle or its load address, the
// window system's instance handle), or of the program with null.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

}  // extern "C"

#define LoadLibrary LoadLibraryA
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA
