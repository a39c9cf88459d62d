// Resources compiled into a module: the tables that the resource compiler
// (orb_rc) generates from a module's .rc script, and how a module finds them.
//
// Each module (program or shared library) registers its table when it is
// loaded; the table is found by the module's instance handle, which is the
// module's load address.
#pragma once

#include <cstddef>
#include <string>

#include "pairs/pairs.h"
#include "ui/types.h"

namespace orb::rc {

// A menu is a flat list: an MF_POPUP item is followed by its items; MF_END
// marks the last item of each level.
struct MenuEntry {
  UINT flags;
  UINT id;
  const char* text;
};
struct AccelEntry {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
struct MenuRes {
  WORD id;
  const char* name;  // null when the resource has an integer id
  const MenuEntry* items;
  int count;
};
struct DialogRes {
  WORD id;
  const char* name;
  DLGTEMPLATE_ORB tmpl;
};
struct AccelRes {
  WORD id;
  const char* name;
  const AccelEntry* entries;
  int count;
};
struct BlobRes {  // BITMAP (a .bmp file), ICON (a .ico file), RCDATA
  WORD id;
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
struct VersionString {
  const char* key;
  const char* value;
};
struct VersionRes {
  DWORD fileVersionMS, fileVersionLS;
  DWORD productVersionMS, productVersionLS;
  DWORD flagsMask, flags, os, type, subtype;
  const char* block;  // string block name, e.g. "040904b0"
  const VersionString* strings;
  int stringCount;
  WORD language, codepage;
};
struct ResourceTable {
  const char* module;
  const PairEntry* strings;  // by id, ended by PairTableEnd()
  int stringCount;           // without the end entry
  const MenuRes* menus;
  int menuCount;
  const DialogRes* dialogs;
  int dialogCount;
  const AccelRes* accels;
  int accelCount;
  const BlobRes* bitmaps;
  int bitmapCount;
  const BlobRes* icons;
  int iconCount;
  const BlobRes* rcdata;
  int rcdataCount;
  const VersionRes* version;  // null without VERSIONINFO
};

// Called by the generated source of a module at load time. The anchor is
// any address inside the module.
void RegisterResourceTable(const ResourceTable* table, const void* anchor);
// Called when that module is unloaded: its table is no longer found.
void UnregisterResourceTable(const ResourceTable* table);

// The instance handle of the module that holds an address.
HINSTANCE InstanceOf(const void* address);
// The instance of the program (the main executable), when it has resources.
HINSTANCE ProgramInstance();
// The table of an instance; a null instance stands for the program.
const ResourceTable* TableOf(HINSTANCE instance);

// Loads a resource library file (a shared library holding only resources);
// null when it cannot be loaded or holds no table.
HINSTANCE LoadResourceModule(const std::string& path);
void FreeResourceModule(HINSTANCE instance);

// The user's three-letter language abbreviation ("enu", "deu", ...): from
// ORB_USER_LANGUAGE, else from LANG (en_US -> "enu", de_DE -> "deu", ...),
// else "enu".
std::string UserLanguageAbbrev();

// Loads "<dir>/<prefix><language>.dll", else "<dir>/<prefix>enu.dll"; sets
// *loaded to the file name that was loaded.
HINSTANCE LoadLanguageLibrary(const std::string& dir, const std::string& prefix, std::string* loaded = nullptr);

const VersionRes* VersionOf(HINSTANCE instance);

}  // namespace orb::rc
