// The validator of entry fields: characters that do not belong are removed,
// numbers are held to their limits, and the corrected text goes back to the
// field with the caret where the correction was made.
#include "setuplib/dlg.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

DLG_VALIDATOR_TEXTS g_texts = DLG_SETUP_VALIDATOR_TEXTS;

// The user's date and time separators (the machine's user formats are
// "M/d/yyyy" and "HH:mm:ss").
constexpr char kDateSeparator = '/';
constexpr char kTimeSeparator = ':';

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool InTextRange(char c) { return c >= 0x20 && c <= 0x41 && c != '"'; }

struct Field {
  HWND control = nullptr;
  std::string text;
  bool corrected = false;
  bool beep = false;
  int caret = -1;  // where the caret goes; -1: where the first removal was
  int firstRemoved = -1;

  template <typename Keep>
  int Strip(Keep keep) {
    std::string out;
    int removed = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (keep(text[i], i)) {
        out += text[i];
      } else {
        if (firstRemoved < 0) firstRemoved = static_cast<int>(out.size());
        ++removed;
      }
    }
    if (removed > 0) {
      text = out;
      corrected = true;
    }
    return removed;
  }
  void StripWithBeep(auto keep) {
    if (Strip(keep) > 0) beep = true;
  }
  // The corrected text into the control, which gets the focus, with the
  // caret where the correction was made.
  void WriteBack() const {
    SetWindowTextA(control, text.c_str());
    SetFocus(control);
    const int at = caret >= 0 ? caret : firstRemoved >= 0 ? firstRemoved : static_cast<int>(text.size());
    SendMessageA(control, EM_SETSEL, static_cast<WPARAM>(at), at);
  }
  // Cuts the text at `at`, with the caret there.
  void Cut(size_t at) {
    text.resize(at);
    corrected = true;
    if (firstRemoved < 0) firstRemoved = static_cast<int>(at);
  }
};

// A number of the field, read saturating instead of wrapping.
unsigned long long Value(const std::string& text, bool hex) {
  unsigned long long v = 0;
  for (char c : text) {
    int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFull) return 0x100000000ull;
  }
  return v;
}

std::string Format(const char* fmt, unsigned long long v) {
  char b[32];
  std::snprintf(b, sizeof b, fmt, static_cast<unsigned>(v));
  return b;
}

// A message that tells why the field was corrected: the field shows the
// correction by then.
void Message(HWND dialog, const Field& f, UINT id, const std::string& arg) {
  f.WriteBack();
  DLGMessageBox(dialog, g_texts.caption, id, MB_ICONHAND | MB_OK, arg.c_str());
}

// Kinds 0 and 1: digits, then the limits.
void CheckNumber(HWND dialog, Field& f, DWORD flags, bool hex) {
  if (f.Strip([hex](char c, size_t) { return hex ? IsHex(c) : IsDigit(c); }) > 0) {
    f.beep = true;
    return;
  }
  if (f.text.empty() && !(flags & DLG_FIELD_EMPTY)) return;
  if (!(flags & (DLG_FIELD_MAX | DLG_FIELD_MIN))) return;
  unsigned long long v = Value(f.text, hex);
  DWORD maximum = flags >> 16;
  DWORD minimum = (flags & DLG_FIELD_MAX) ? (flags >> 8) & 0xFF : flags >> 16;
  if ((flags & DLG_FIELD_MAX) && v > maximum) {
    if (!f.text.empty()) f.text.pop_back();
    f.corrected = true;
    f.caret = static_cast<int>(f.text.size());
    Message(dialog, f, g_texts.maximum, Format(hex ? "0x%X" : "%d", maximum));
    return;
  }
  if ((flags & DLG_FIELD_MIN) && v < minimum) {
    f.text = Format(hex ? "%X" : "%d", minimum);
    f.corrected = true;
    f.caret = 0;
    Message(dialog, f, g_texts.minimum, Format(hex ? "0x%X" : "%d", minimum));
  }
}

// Cuts the text before the separator that opens field `limit` (counted from 0).
void CutFields(Field& f, char sep, size_t limit) {
  size_t field = 0;
  for (size_t i = 0; i < f.text.size(); ++i) {
    if (f.text[i] != sep) continue;
    if (++field >= limit) {
      f.Cut(i);
      f.beep = true;
      return;
    }
  }
}

// Kind 7: numbers joined by a separator, limited in count and value.
void CheckNumberList(HWND dialog, Field& f, DWORD flags) {
  char sep = static_cast<char>((flags >> 8) & 0xFF);
  DWORD fields = (flags >> 16) & 0xFF, maximum = flags >> 24;
  f.StripWithBeep([sep](char c, size_t) { return IsDigit(c) || c == sep; });
  CutFields(f, sep, fields > 0 ? fields : 1);
  size_t start = 0;
  while (start <= f.text.size()) {
    size_t end = f.text.find(sep, start);
    if (end == std::string::npos) end = f.text.size();
    if (end > start && Value(f.text.substr(start, end - start), false) > maximum) {
      f.text.erase(end - 1, 1);
      f.corrected = true;
      if (f.firstRemoved < 0) f.firstRemoved = static_cast<int>(end - 1);
      Message(dialog, f, g_texts.maximum, Format("%d", maximum));
      --end;
    }
    start = end + 1;
  }
}

// Kind 8: a sub-address: digits, or "P" and digits, at most four digits.
void CheckSubAddress(HWND dialog, Field& f) {
  if (f.text.empty()) return;
  if (f.text[0] == 'P' || f.text[0] == 'p') {
    if (f.text[0] == 'p') {
      f.text[0] = 'P';
      f.corrected = true;
    }
    f.StripWithBeep([](char c, size_t i) { return i == 0 || IsDigit(c); });
    return;
  }
  bool removed = f.Strip([](char c, size_t) { return IsDigit(c); }) > 0;
  if (removed) Message(dialog, f, g_texts.subAddress, "");
  if (f.text.size() >= 5) {
    f.Cut(4);
    if (!removed) f.beep = true;
  }
}

// Kinds 9 and 10: a date or a time of at most three fields.
void CheckDateTime(Field& f, bool time) {
  char sep = time ? kTimeSeparator : kDateSeparator;
  if (time) {
    for (char c : f.text) {
      if (IsDigit(c) || c == sep) continue;
      if (c == ' ' || c == 'P' || c == 'p' || c == 'A' || c == 'a' || c == 'M' || c == 'm') return;
      break;
    }
  }
  f.StripWithBeep([sep](char c, size_t) { return IsDigit(c) || c == sep; });
  CutFields(f, sep, 3);
}

bool Wildcard(char c, size_t i, DWORD mode) {
  switch (mode) {
    case 0x00: return IsDigit(c);
    case 0x10: return IsDigit(c) || c == '?' || c == '*' || (c == '#' && i == 0);
    case 0x20: return IsDigit(c) || c == '?' || c == '*';
    default: return true;
  }
}

}  // namespace

void DLGSetValidatorTexts(const DLG_VALIDATOR_TEXTS& texts) { g_texts = texts; }

INT_PTR DLGValidateField(HWND dialog, UINT id, LPARAM, LPARAM, DWORD flags) {
  HWND control = GetDlgItem(dialog, static_cast<int>(id));
  if (control == nullptr) return TRUE;
  char buffer[256] = "";
  GetWindowTextA(control, buffer, sizeof buffer);
  Field f;
  f.control = control;
  f.text = buffer;
  switch (flags & 0x0F) {
    case 0: CheckNumber(dialog, f, flags, false); break;
    case 1: CheckNumber(dialog, f, flags, true); break;
    case 2: f.StripWithBeep([](char c, size_t) { return IsLetter(c) || c == '_'; }); break;
    case 3: f.StripWithBeep([](char c, size_t) { return IsLetter(c) || c == '_' || IsDigit(c); }); break;
    case 4: f.StripWithBeep([](char c, size_t) { return IsLetter(c) || c == '_' || IsDigit(c) || InTextRange(c); }); break;
    case 5: f.StripWithBeep([](char c, size_t) { return IsLetter(c) || c == '_' || InTextRange(c); }); break;
    case 6:
      f.StripWithBeep([](char c, size_t) {
        return IsLetter(c) || IsDigit(c) || (c != 0 && std::strchr("!@#$%^&'().-_{}~\\", c) != nullptr);
      });
      break;
    case 7: CheckNumberList(dialog, f, flags); break;
    case 8: CheckSubAddress(dialog, f); break;
    case 9: CheckDateTime(f, false); break;
    case 10: CheckDateTime(f, true); break;
    case 11: {
      DWORD mode = flags & 0xF0;
      f.StripWithBeep([mode](char c, size_t i) { return Wildcard(c, i, mode); });
      break;
    }
    case 12: f.StripWithBeep([](char c, size_t) { return c == 0 || std::strchr("\\*/:?\"<>|", c) == nullptr; }); break;
    default: break;
  }
  if (f.beep) MessageBeep(MB_OK);
  if (!f.corrected) return TRUE;
  f.WriteBack();
  return FALSE;
}
