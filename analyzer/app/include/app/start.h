// GT4Scope's start: its command line, its settings and where its main window
// opens.
//
// The command line is read from left to right. Switches begin with '-' or
// '/' and are known by their first letter (any case):
//   -buffer:N    frame pool of N bytes (no digits: 0, which the engine
//                raises to its least size)
//   -edit        frame editing allowed
//   -register    only the log file type is registered; the program ends
//   -stat[:N]    statistics, refreshed every N ms (500 without N or with 0)
//   -uninstall, -u   the program's files and settings are removed; it ends
// A switch whose letter is one of these but whose word is not the switch
// ends the reading at once (the program starts). Another character after
// '-' or '/' drops the dash. Other words are arguments (a quoted one runs to
// the next quote; at most 255 characters a word): the first unquoted one
// that begins with digits is the adapter, the first other one the file to
// show, a text file when its last '.' begins ".txt", else a log file.
#pragma once

#include <functional>
#include <string>

#include "uikit/settings.h"
#include "win32/types.h"

namespace orb::analyzer {

// Start flags (bits of the main window's flag word B).
constexpr DWORD kStartStatistics = 0x0040;
constexpr DWORD kStartEditFrames = 0x0080;
constexpr DWORD kStartAdapterGiven = 0x0200;
constexpr DWORD kStartAdapterFromRegistry = 0x0400;

constexpr DWORD kStartFileLog = 1;
constexpr DWORD kStartFileText = 2;
constexpr DWORD kDefaultStatisticsMs = 500;

struct StartOptions {
  WORD adapter = 0;
  DWORD flags = 0;
  DWORD statisticsMs = kDefaultStatisticsMs;
  std::string startFile;
  DWORD startFileKind = 0;  // 0: none
};

// What the switches do beyond the options: the engine's pool size and
// statistics (refused once it runs), and the removal of everything stored.
struct StartActions {
  std::function<BOOL(DWORD)> setPoolSize;
  std::function<BOOL()> enableStatistics;
  std::function<void()> uninstall;
};

// 1: start the program; 0: stop it ("register", "uninstall").
int ParseCommandLine(const char* text, StartOptions* options, const StartActions& actions);

// The kind of a file by its name: text when its last '.' begins ".txt"
// (any case), else log.
DWORD FileKindOf(const char* path);

// --- settings (per adapter, under Software\Corvane\OrbScope\N.00\Card<n>) ----

struct AnalyzerSettings {
  DWORD x = 0x80000000u, y = 0x80000000u, width = 0x80000000u, height = 0x80000000u;
  DWORD configPanelWidth = 0;
  DWORD viewMask = 0xFFFFFFFFu;
  DWORD bufferSize = 300;
  DWORD bufferMode = 3;
  DWORD refreshTimeout1 = 100, refreshTimeout2 = 1000;
  DWORD beepOnError = 0;
  void* monitorFont = nullptr;  // 60-byte LOGFONT read from the registry (malloc), or none
};
// The program's settings; the table reads into and writes from them.
AnalyzerSettings& Settings();
SettingsTable* AnalyzerSettingsTable();

constexpr DWORD kViewToolbar = 0x01, kViewStatusBar = 0x02, kViewTree = 0x04;
constexpr DWORD kViewMinimised = 0x40, kViewMaximised = 0x80;

// Where the main window opens on a screen of cx by cy: CW_USEDEFAULT for a
// stored left edge or width that does not fit.
struct Placement {
  int x, y, width, height;
};
Placement PlacementFor(const AnalyzerSettings& s, int cx, int cy);
// The show command for the caller's: maximised when ViewMask has bit 7 (and
// is not the never-stored 0xFFFFFFFF), minimised with bit 6; the mask's bits
// are brought in line.
int ShowCommandFor(DWORD* viewMask, int show);

}  // namespace orb::analyzer
