#include "app/start.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "ui/types.h"
#include "ui/winconst.h"

namespace orb::analyzer {

namespace {

constexpr size_t kMaxWord = 255;

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The switch at p (just after its '-' or '/'): how far it reaches and what
// it asks. -1: stop the program, 0: stop reading, 1: go on at *next.
int Switch(const char* p, const char** next, StartOptions* o, const StartActions& a) {
  auto wordEnd = [](const char* q) {
    while (*q && !Blank(*q)) ++q;
    return q;
  };
  auto digits = [](const char* q, DWORD* value) {
    DWORD v = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) v = v * 10 + static_cast<DWORD>(*q++ - '0');
    *value = v;
    return q;
  };
  switch (std::tolower(static_cast<unsigned char>(*p))) {
    case 'b': {
      if (strncasecmp(p, "buffer:", 7) != 0) return 0;
      DWORD bytes = 0;
      *next = digits(p + 7, &bytes);
      if (a.setPoolSize) a.setPoolSize(bytes);
      return 1;
    }
    case 'e':
      if (strncasecmp(p, "edit", 4) != 0) return 0;
      o->flags |= kStartEditFrames;
      *next = wordEnd(p);
      return 1;
    case 'r':
      return strncasecmp(p, "register", 8) == 0 ? -1 : 0;
    case 's': {
      if (strncasecmp(p, "stat", 4) != 0) return 0;
      if (a.enableStatistics && a.enableStatistics()) o->flags |= kStartStatistics;
      o->statisticsMs = kDefaultStatisticsMs;
      if (p[4] == ':') {
        DWORD ms = 0;
        *next = digits(p + 5, &ms);
        if (ms) o->statisticsMs = ms;
      } else {
        *next = wordEnd(p);
      }
      return 1;
    }
    case 'u':
      if (strncasecmp(p, "uninstall", 9) == 0 || (p[1] == 0 || Blank(p[1]))) {
        if (a.uninstall) a.uninstall();
        return -1;
      }
      return 0;
    default:
      *next = p;  // the dash is dropped
      return 1;
  }
}

}  // namespace

DWORD FileKindOf(const char* path) {
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  return dot && strncasecmp(dot, ".txt", 4) == 0 ? kStartFileText : kStartFileLog;
}

int ParseCommandLine(const char* text, StartOptions* o, const StartActions& a) {
  if (!text) return 1;
  bool adapterTaken = false, fileTaken = false;
  const char* p = text;
  for (;;) {
    while (Blank(*p)) ++p;
    if (!*p) return 1;
    if (*p == '-' || *p == '/') {
      const char* next = p + 1;
      int r = *next ? Switch(p + 1, &next, o, a) : 1;
      if (r < 0) return 0;
      if (r == 0) return 1;
      p = next;
      continue;
    }
    // An argument: quoted to the next quote, else to the next blank; at most
    // 255 characters, the rest read as further words.
    bool quoted = *p == '"';
    if (quoted) ++p;
    std::string word;
    while (*p && (quoted ? *p != '"' : !Blank(*p)) && word.size() < kMaxWord) word += *p++;
    if (quoted && *p == '"') ++p;
    if (!quoted && !adapterTaken && std::isdigit(static_cast<unsigned char>(word[0]))) {
      DWORD n = 0;
      for (char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + static_cast<DWORD>(c - '0');
        if (n > 0xFFFF) n = 0xFFFF;  // an adapter no card has; the engine refuses it
      }
      o->adapter = static_cast<WORD>(n);
      o->flags |= kStartAdapterGiven;
      adapterTaken = true;
    } else if (!fileTaken) {
      o->startFile = word;
      o->startFileKind = FileKindOf(word.c_str());
      fileTaken = true;
    }
  }
}

AnalyzerSettings& Settings() {
  static AnalyzerSettings s;
  return s;
}

SettingsTable* AnalyzerSettingsTable() {
  AnalyzerSettings& s = Settings();
  static SettingsTable table[] = {
      {SETTING_DWORD, "x", &s.x, 0x80000000u, 0},
      {SETTING_DWORD, "y", &s.y, 0x80000000u, 0},
      {SETTING_DWORD, "width", &s.width, 0x80000000u, 0},
      {SETTING_DWORD, "height", &s.height, 0x80000000u, 0},
      {SETTING_DWORD, "ConfigPanelWidth", &s.configPanelWidth, 0, 0},
      {SETTING_DWORD, "ViewMask", &s.viewMask, 0xFFFFFFFFu, 0},
      {SETTING_DWORD, "BufferSize", &s.bufferSize, 300, 0},
      {SETTING_DWORD, "BufferMode", &s.bufferMode, 3, 0},
      {SETTING_DWORD, "MonitorRefreshTimeout1", &s.refreshTimeout1, 100, 0},
      {SETTING_DWORD, "MonitorRefreshTimeout2", &s.refreshTimeout2, 1000, 0},
      {SETTING_DWORD, "BeepOnError", &s.beepOnError, 0, 0},
      {SETTING_BINARY, "MonitorFont", &s.monitorFont, SettingDefault(), 60},
      {0, nullptr, nullptr, SettingDefault(), 0},
  };
  return table;
}

Placement PlacementFor(const AnalyzerSettings& s, int cx, int cy) {
  Placement p{CW_USEDEFAULT, 0, CW_USEDEFAULT, 0};
  int x = static_cast<int>(s.x), y = static_cast<int>(s.y);
  int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  if (x >= 0 && x < cx) {
    p.x = x;
    p.y = y >= 0 && y < cy ? y : 0;
  }
  if (w >= 1 && w <= cx) {
    p.width = w;
    p.height = h >= 1 && h <= cy ? h : cy / 2;
  }
  return p;
}

int ShowCommandFor(DWORD* viewMask, int show) {
  if (*viewMask == 0xFFFFFFFFu) *viewMask &= ~(kViewMinimised | kViewMaximised);
  if (*viewMask & kViewMaximised) {
    *viewMask &= ~kViewMinimised;
    return SW_MAXIMIZE;
  }
  if (*viewMask & kViewMinimised) {
    *viewMask &= ~kViewMaximised;
    return SW_MINIMIZE;
  }
  return show;
}

}  // namespace orb::analyzer
