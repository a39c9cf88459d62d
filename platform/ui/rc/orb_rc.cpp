// orb_rc: compiles a resource script (already run through the C
// preprocessor) into a C++ source that holds the module's resource table.
//
//   orb_rc <input.i> <output.cpp> <program|library> [-I dir]... [-d depfile]
//
// Understood: STRINGTABLE, DIALOG and DIALOGEX with their controls, MENU and
// MENUEX, ACCELERATORS, BITMAP, ICON and RCDATA from files, VERSIONINFO, and
// LANGUAGE (ignored). TEXTINCLUDE, DESIGNINFO and unknown typed resources
// are skipped. Errors name the line and stop the build. A file named by a
// script is looked up beside that script (the preprocessor's line markers
// tell which script a line comes from), then in the -I folders.
//
// With -d, a make-style dependency file names everything the output was made
// from: every script and header the preprocessor read (its line markers name
// them) and every file a script named, so that editing an included script or
// one of its pictures makes the build compile the resources again.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytes/text_case.h"
#include "ui/winconst.h"

namespace {

struct Tok {
  enum Kind { End, Ident, Number, String, Punct } kind = End;
  std::string text;
  long long value = 0;
  int line = 0;
  std::string dir;  // folder of the script the token comes from (from the line markers), or empty
};

class Lexer {
 public:
  explicit Lexer(const std::string& src) : s_(src) {}
  // The files the preprocessor's line markers named, in their first order.
  const std::vector<std::string>& Sources() const { return sources_; }
  std::vector<Tok> All() {
    std::vector<Tok> out;
    for (;;) {
      Tok t = Next();
      out.push_back(t);
      if (t.kind == Tok::End) break;
    }
    return out;
  }

 private:
  Tok Next() {
    for (;;) {
      while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
        if (s_[i_] == '\n') ++line_;
        ++i_;
      }
      if (i_ < s_.size() && s_[i_] == '#') {  // line markers and stray preprocessor lines (#pragma)
        size_t end = s_.find('\n', i_);
        if (end == std::string::npos) end = s_.size();
        Marker(s_.substr(i_, end - i_));
        i_ = end;
        continue;
      }
      if (i_ + 1 < s_.size() && s_[i_] == '/' && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      break;
    }
    Tok t;
    t.line = line_;
    t.dir = dir_;
    if (i_ >= s_.size()) return t;
    char c = s_[i_];
    if (c == '"') {
      t.kind = Tok::String;
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) Fail(t.line, "unterminated string");
        char d = s_[i_++];
        if (d == '"') {
          if (i_ < s_.size() && s_[i_] == '"') {
            t.text += '"';
            ++i_;
            continue;
          }
          break;
        }
        if (d == '\\' && i_ < s_.size()) {
          char e = s_[i_++];
          switch (e) {
            case 'n': t.text += '\n'; break;
            case 't': t.text += '\t'; break;
            case 'r': t.text += '\r'; break;
            case 'a': t.text += '\b'; break;
            case '0': t.text += '\0'; break;
            case '\\': t.text += '\\'; break;
            case '"': t.text += '"'; break;
            case 'x': {
              int v = 0, n = 0;
              while (n < 2 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(s_[i_])) ? s_[i_] - '0' : (std::tolower(s_[i_]) - 'a' + 10));
                ++i_;
                ++n;
              }
              t.text += static_cast<char>(v);
              break;
            }
            default: t.text += '\\'; t.text += e; break;
          }
          continue;
        }
        if (d == '\n') ++line_;
        t.text += d;
      }
      return t;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      t.kind = Tok::Number;
      size_t start = i_;
      if (c == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
        i_ += 2;
        while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        t.value = static_cast<long long>(std::strtoull(s_.substr(start + 2, i_ - start - 2).c_str(), nullptr, 16));
      } else {
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        t.value = static_cast<long long>(std::strtoull(s_.substr(start, i_ - start).c_str(), nullptr, 10));
      }
      while (i_ < s_.size() && (s_[i_] == 'L' || s_[i_] == 'l' || s_[i_] == 'U' || s_[i_] == 'u')) ++i_;
      t.text = s_.substr(start, i_ - start);
      return t;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Tok::Ident;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '.')) t.text += s_[i_++];
      return t;
    }
    t.kind = Tok::Punct;
    t.text = std::string(1, c);
    ++i_;
    return t;
  }

 public:
  [[noreturn]] static void Fail(int line, const std::string& what) {
    std::fprintf(stderr, "orb_rc: line %d: %s\n", line, what.c_str());
    std::exit(1);
  }

 private:
  const std::string& s_;
  // A line marker of the preprocessor ('# 12 "dir/file.rc" 2'): the script
  // the next lines come from, whose folder holds the files it names.
  void Marker(const std::string& text) {
    size_t open = text.find('"'), close = text.rfind('"');
    if (open == std::string::npos || close <= open) return;
    std::string file = text.substr(open + 1, close - open - 1);
    if (file.empty() || file[0] == '<') return;
    size_t digit = text.find_first_not_of(" \t", 1);
    if (digit < open && std::isdigit(static_cast<unsigned char>(text[digit])) && seen_.insert(file).second)
      sources_.push_back(file);
    size_t slash = file.rfind('/');
    dir_ = slash == std::string::npos ? "." : file.substr(0, slash);
  }

  size_t i_ = 0;
  int line_ = 1;
  std::string dir_;
  std::set<std::string> seen_;
  std::vector<std::string> sources_;
};

using orb::bytes::Upper;

// A resource name: an integer id or a text name.
struct Name {
  bool isId = true;
  long long id = 0;
  std::string text;
};

struct Control {
  std::string cls, text;
  bool textIsId = false;
  long long textId = 0;
  long long id = 0, style = 0, exStyle = 0, helpId = 0;
  long long x = 0, y = 0, cx = 0, cy = 0;
};
struct Dialog {
  Name name;
  long long style = 0, exStyle = 0, x = 0, y = 0, cx = 0, cy = 0, helpId = 0;
  bool hasStyle = false;
  std::string caption, cls, font;
  bool hasCaption = false, hasFont = false, hasMenu = false;
  Name menu;
  long long points = 0, weight = 0, italic = 0;
  std::vector<Control> controls;
};
struct MenuItem {
  long long flags = 0, id = 0;
  std::string text;
};
struct Menu {
  Name name;
  std::vector<MenuItem> items;
};
struct Accel {
  long long fVirt = 0, key = 0, cmd = 0;
};
struct Accels {
  Name name;
  std::vector<Accel> entries;
};
struct Blob {
  Name name;
  std::vector<unsigned char> bytes;
};
struct Version {
  long long fv[4] = {0, 0, 0, 0}, pv[4] = {0, 0, 0, 0};
  long long flagsMask = 0, flags = 0, os = 0, type = 0, subtype = 0;
  std::string block = "040904b0";
  std::vector<std::pair<std::string, std::string>> strings;
  long long lang = 0x409, codepage = 1200;
  bool present = false;
};

class Parser {
 public:
  Parser(std::vector<Tok> toks, std::vector<std::string> dirs) : t_(std::move(toks)), dirs_(std::move(dirs)) {}
  // The files that BITMAP, ICON and RCDATA statements read, in their first order.
  const std::vector<std::string>& FilesRead() const { return readOrder_; }

  std::map<long long, std::string> strings;
  std::vector<Dialog> dialogs;
  std::vector<Menu> menus;
  std::vector<Accels> accels;
  std::vector<Blob> bitmaps, icons, rcdata;
  Version version;

  void Run() {
    while (Peek().kind != Tok::End) Statement();
  }

 private:
  const Tok& Peek(int k = 0) const { return t_[std::min(p_ + static_cast<size_t>(k), t_.size() - 1)]; }
  Tok Take() {
    Tok t = Peek();
    if (p_ < t_.size() - 1) ++p_;
    return t;
  }
  bool IsWord(const Tok& t, const char* w) const { return t.kind == Tok::Ident && Upper(t.text) == w; }
  bool IsPunct(const Tok& t, const char* p) const { return t.kind == Tok::Punct && t.text == p; }
  bool AcceptPunct(const char* p) {
    if (IsPunct(Peek(), p)) {
      Take();
      return true;
    }
    return false;
  }
  void Comma() { AcceptPunct(","); }
  bool IsBegin(const Tok& t) const { return IsPunct(t, "{") || IsWord(t, "BEGIN"); }
  bool IsEnd(const Tok& t) const { return IsPunct(t, "}") || IsWord(t, "END"); }
  void ExpectBegin() {
    if (!IsBegin(Peek())) Lexer::Fail(Peek().line, "BEGIN expected, found '" + Peek().text + "'");
    Take();
  }
  void SkipBlock() {
    ExpectBegin();
    int depth = 1;
    while (depth > 0) {
      Tok t = Take();
      if (t.kind == Tok::End) Lexer::Fail(t.line, "END expected");
      if (IsBegin(t)) ++depth;
      if (IsEnd(t)) --depth;
    }
  }
  void SkipOptions() {
    static const std::set<std::string> kOpts = {"DISCARDABLE", "PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED", "PURE", "IMPURE", "SHARED", "NONSHARED"};
    while (Peek().kind == Tok::Ident && kOpts.count(Upper(Peek().text))) Take();
  }

  // Integer expressions: | & + - ~ NOT and parentheses.
  long long Primary() {
    Tok t = Take();
    if (t.kind == Tok::Number) return t.value;
    if (IsPunct(t, "(")) {
      long long v = Expr();
      if (!AcceptPunct(")")) Lexer::Fail(t.line, "')' expected");
      return v;
    }
    if (IsPunct(t, "~")) return ~Primary();
    if (IsPunct(t, "-")) return -Primary();
    if (IsPunct(t, "+")) return Primary();
    if (IsPunct(t, "!")) return !Primary();
    Lexer::Fail(t.line, "number expected, found '" + t.text + "'");
  }
  long long Mul() {
    long long v = Primary();
    while (IsPunct(Peek(), "*") || IsPunct(Peek(), "/")) {
      bool mul = Take().text == "*";
      long long r = Primary();
      v = mul ? v * r : (r ? v / r : 0);
    }
    return v;
  }
  long long Add() {
    long long v = Mul();
    while (IsPunct(Peek(), "+") || IsPunct(Peek(), "-")) {
      bool add = Take().text == "+";
      long long r = Mul();
      v = add ? v + r : v - r;
    }
    return v;
  }
  long long And() {
    long long v = Add();
    while (IsPunct(Peek(), "&")) {
      Take();
      v &= Add();
    }
    return v;
  }
  long long Expr() {
    long long v = And();
    while (IsPunct(Peek(), "|")) {
      Take();
      v |= And();
    }
    return v;
  }
  // A style list: terms joined by "|", a term after NOT clears its bits.
  void Style(long long* set, long long* clear) {
    *set = 0;
    *clear = 0;
    for (;;) {
      bool neg = false;
      if (IsWord(Peek(), "NOT")) {
        Take();
        neg = true;
      }
      long long v = And();
      if (neg)
        *clear |= v;
      else
        *set |= v;
      if (!AcceptPunct("|")) break;
    }
  }
  long long StyleOn(long long base) {
    long long set, clear;
    Style(&set, &clear);
    return (base | set) & ~clear;
  }
  bool AtNumberStart() const {
    const Tok& t = Peek();
    return t.kind == Tok::Number || IsPunct(t, "(") || IsPunct(t, "-") || IsPunct(t, "~") || IsWord(t, "NOT");
  }

  Name ReadName() {
    Tok t = Peek();
    Name n;
    if (t.kind == Tok::Ident) {
      Take();
      n.isId = false;
      n.text = t.text;
    } else if (t.kind == Tok::String) {
      Take();
      n.isId = false;
      n.text = t.text;
    } else {
      n.id = Expr();
    }
    return n;
  }

  std::vector<unsigned char> ReadFile(const std::string& file, int line, const std::string& scriptDir) {
    std::vector<std::string> tries;
    if (!file.empty() && file[0] == '/') tries.push_back(file);
    if (!scriptDir.empty()) tries.push_back(scriptDir + "/" + file);
    for (auto& d : dirs_) tries.push_back(d + "/" + file);
    for (auto& path : tries) {
      std::ifstream f(path, std::ios::binary);
      if (!f) continue;
      if (read_.insert(path).second) readOrder_.push_back(path);
      return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    Lexer::Fail(line, "cannot read file '" + file + "'");
  }

  void Statement() {
    Tok first = Peek();
    if (IsWord(first, "STRINGTABLE")) {
      Take();
      StringTable();
      return;
    }
    if (IsWord(first, "LANGUAGE")) {
      Take();
      Expr();
      Comma();
      Expr();
      return;
    }
    Name name = ReadName();
    Tok kind = Take();
    std::string k = kind.kind == Tok::Ident ? Upper(kind.text) : kind.text;
    SkipOptions();
    if (k == "DIALOG" || k == "DIALOGEX") {
      DialogRes(name, k == "DIALOGEX");
    } else if (k == "MENU" || k == "MENUEX") {
      MenuRes(name, k == "MENUEX");
    } else if (k == "ACCELERATORS") {
      AccelRes(name);
    } else if (k == "BITMAP" || k == "ICON" || k == "RCDATA") {
      Blob b;
      b.name = name;
      if (Peek().kind == Tok::String) {
        Tok f = Take();
        b.bytes = ReadFile(f.text, f.line, f.dir);
      } else if (k == "RCDATA") {
        ExpectBegin();
        while (!IsEnd(Peek())) {
          if (Peek().kind == Tok::String) {
            for (char c : Take().text) b.bytes.push_back(static_cast<unsigned char>(c));
          } else {
            long long v = Expr();
            b.bytes.push_back(static_cast<unsigned char>(v & 0xFF));
            b.bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
          }
          Comma();
        }
        Take();
      } else {
        Lexer::Fail(kind.line, k + " needs a file name");
      }
      (k == "BITMAP" ? bitmaps : k == "ICON" ? icons : rcdata).push_back(b);
    } else if (k == "VERSIONINFO") {
      VersionRes();
    } else if (k == "TEXTINCLUDE" || k == "DESIGNINFO" || k == "GUIDELINES" || k == "TOOLBAR" || k == "DLGINIT" ||
               k == "AFX_DIALOG_LAYOUT") {
      while (!IsBegin(Peek()) && Peek().kind != Tok::End) Take();
      SkipBlock();
    } else if (kind.kind == Tok::Number || kind.kind == Tok::Ident) {
      // A resource of another type (manifest, cursor, ...): a file or a block.
      if (Peek().kind == Tok::String)
        Take();
      else
        SkipBlock();
    } else {
      Lexer::Fail(kind.line, "unknown statement '" + kind.text + "'");
    }
  }

  void StringTable() {
    SkipOptions();
    while (IsWord(Peek(), "LANGUAGE") || IsWord(Peek(), "CHARACTERISTICS") || IsWord(Peek(), "VERSION")) {
      bool lang = IsWord(Peek(), "LANGUAGE");
      Take();
      Expr();
      if (lang) {
        Comma();
        Expr();
      }
    }
    ExpectBegin();
    while (!IsEnd(Peek())) {
      int line = Peek().line;
      long long id = Expr();
      Comma();
      if (Peek().kind != Tok::String) Lexer::Fail(line, "string expected");
      std::string text = Take().text;
      while (Peek().kind == Tok::String) text += Take().text;  // adjacent strings join
      if (id < 0 || id > 65535) Lexer::Fail(line, "string id out of range");
      if (strings.count(id)) Lexer::Fail(line, "string id " + std::to_string(id) + " defined twice");
      strings[id] = text;
    }
    Take();
  }

  void DialogRes(const Name& name, bool ex) {
    Dialog d;
    d.name = name;
    d.x = Expr();
    Comma();
    d.y = Expr();
    Comma();
    d.cx = Expr();
    Comma();
    d.cy = Expr();
    if (ex && AcceptPunct(",")) d.helpId = Expr();
    for (;;) {
      Tok t = Peek();
      std::string w = Upper(t.text);
      if (t.kind != Tok::Ident || IsBegin(t)) break;
      Take();
      if (w == "STYLE") {
        d.style = StyleOn(0);
        d.hasStyle = true;
      } else if (w == "EXSTYLE") {
        d.exStyle = StyleOn(0);
      } else if (w == "CAPTION") {
        d.caption = Take().text;
        d.hasCaption = true;
      } else if (w == "CLASS") {
        d.cls = Take().text;
      } else if (w == "MENU") {
        d.menu = ReadName();
        d.hasMenu = true;
      } else if (w == "FONT") {
        d.points = Expr();
        Comma();
        d.font = Take().text;
        d.hasFont = true;
        if (AcceptPunct(",")) {
          d.weight = Expr();
          if (AcceptPunct(",")) {
            d.italic = Expr();
            if (AcceptPunct(",")) Expr();
          }
        }
      } else if (w == "LANGUAGE") {
        Expr();
        Comma();
        Expr();
      } else if (w == "CHARACTERISTICS" || w == "VERSION") {
        Expr();
      } else {
        Lexer::Fail(t.line, "unknown dialog option '" + t.text + "'");
      }
    }
    if (!d.hasStyle) d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    if (d.hasCaption) d.style |= WS_CAPTION;
    if (d.hasFont) d.style |= DS_SETFONT;
    ExpectBegin();
    while (!IsEnd(Peek())) d.controls.push_back(ControlStatement(ex));
    Take();
    dialogs.push_back(d);
  }

  Control ControlStatement(bool ex) {
    Tok kw = Take();
    std::string k = Upper(kw.text);
    Control c;
    struct Kind {
      const char* cls;
      long long style;
      bool text;
    };
    static const std::map<std::string, Kind> kKinds = {
        {"LTEXT", {"static", SS_LEFT | WS_GROUP, true}},
        {"RTEXT", {"static", SS_RIGHT | WS_GROUP, true}},
        {"CTEXT", {"static", SS_CENTER | WS_GROUP, true}},
        {"PUSHBUTTON", {"button", BS_PUSHBUTTON | WS_TABSTOP, true}},
        {"DEFPUSHBUTTON", {"button", BS_DEFPUSHBUTTON | WS_TABSTOP, true}},
        {"PUSHBOX", {"button", BS_PUSHBOX | WS_TABSTOP, true}},
        {"CHECKBOX", {"button", BS_CHECKBOX | WS_TABSTOP, true}},
        {"AUTOCHECKBOX", {"button", BS_AUTOCHECKBOX | WS_TABSTOP, true}},
        {"RADIOBUTTON", {"button", BS_RADIOBUTTON, true}},
        {"AUTORADIOBUTTON", {"button", BS_AUTORADIOBUTTON, true}},
        {"STATE3", {"button", BS_3STATE | WS_TABSTOP, true}},
        {"AUTO3STATE", {"button", BS_AUTO3STATE | WS_TABSTOP, true}},
        {"GROUPBOX", {"button", BS_GROUPBOX, true}},
        {"EDITTEXT", {"edit", ES_LEFT | WS_BORDER | WS_TABSTOP, false}},
        {"COMBOBOX", {"combobox", CBS_SIMPLE | WS_TABSTOP, false}},
        {"LISTBOX", {"listbox", LBS_NOTIFY | WS_BORDER, false}},
        {"SCROLLBAR", {"scrollbar", SBS_HORZ, false}},
    };
    const long long base = WS_CHILD | WS_VISIBLE;
    if (k == "CONTROL") {
      ControlText(c);
      Comma();
      c.id = Expr();
      Comma();
      Tok cls = Take();
      c.cls = cls.text;
      Comma();
      c.style = StyleOn(base);
      Comma();
      Rect(c);
      if (AcceptPunct(",")) {
        c.exStyle = StyleOn(0);
        if (AcceptPunct(",")) c.helpId = Expr();
      }
      return c;
    }
    if (k == "ICON") {
      Tok n = Peek();
      if (n.kind == Tok::String || n.kind == Tok::Ident) {
        c.text = Take().text;
      } else {
        c.textIsId = true;
        c.textId = Expr();
      }
      Comma();
      c.id = Expr();
      Comma();
      c.x = Expr();
      Comma();
      c.y = Expr();
      c.cls = "static";
      c.style = base | SS_ICON;
      if (AcceptPunct(",")) {
        c.cx = Expr();
        Comma();
        c.cy = Expr();
        if (AcceptPunct(",")) {
          c.style = StyleOn(c.style);
          if (AcceptPunct(",")) c.exStyle = StyleOn(0);
        }
      }
      return c;
    }
    auto it = kKinds.find(k);
    if (it == kKinds.end()) Lexer::Fail(kw.line, "unknown control '" + kw.text + "'");
    c.cls = it->second.cls;
    if (it->second.text) {
      ControlText(c);
      Comma();
    }
    c.id = Expr();
    Comma();
    Rect(c);
    c.style = base | it->second.style;
    if (AcceptPunct(",")) {
      c.style = StyleOn(c.style);
      if (AcceptPunct(",")) {
        c.exStyle = StyleOn(0);
        if (ex && AcceptPunct(",")) c.helpId = Expr();
      }
    }
    return c;
  }

  void ControlText(Control& c) {
    Tok t = Peek();
    if (t.kind == Tok::String) {
      c.text = Take().text;
    } else if (t.kind == Tok::Ident) {
      c.text = Take().text;  // a named image
    } else {
      c.textIsId = true;
      c.textId = Expr();
    }
  }

  void Rect(Control& c) {
    c.x = Expr();
    Comma();
    c.y = Expr();
    Comma();
    c.cx = Expr();
    Comma();
    c.cy = Expr();
  }

  void MenuRes(const Name& name, bool ex) {
    Menu m;
    m.name = name;
    MenuLevel(m, ex);
    menus.push_back(m);
  }

  void MenuLevel(Menu& m, bool ex) {
    ExpectBegin();
    size_t firstOfLevel = m.items.size();
    long long lastAtLevel = -1;
    while (!IsEnd(Peek())) {
      Tok kw = Take();
      std::string k = Upper(kw.text);
      MenuItem item;
      if (k == "MENUITEM") {
        if (IsWord(Peek(), "SEPARATOR")) {
          Take();
          item.flags = MF_SEPARATOR;
        } else {
          item.text = Take().text;
          if (AcceptPunct(",")) {
            if (!IsWord(Peek(), "CHECKED") && !IsWord(Peek(), "GRAYED") && !IsWord(Peek(), "INACTIVE") &&
                !IsWord(Peek(), "MENUBARBREAK") && !IsWord(Peek(), "MENUBREAK") && !IsWord(Peek(), "HELP"))
              item.id = Expr();
            if (ex) {  // MENUEX: id, type, state
              if (AcceptPunct(",")) item.flags |= Expr();
              if (AcceptPunct(",")) item.flags |= Expr();
            } else {
              while (AcceptPunct(",") || Peek().kind == Tok::Ident) {
                if (IsEnd(Peek()) || IsWord(Peek(), "MENUITEM") || IsWord(Peek(), "POPUP")) break;
                std::string o = Upper(Take().text);
                if (o == "CHECKED") item.flags |= MF_CHECKED;
                else if (o == "GRAYED") item.flags |= MF_GRAYED;
                else if (o == "INACTIVE") item.flags |= MF_DISABLED;
                else if (o == "MENUBARBREAK") item.flags |= MF_MENUBARBREAK;
                else if (o == "MENUBREAK") item.flags |= MF_MENUBREAK;
                else if (o == "HELP") item.flags |= MF_HELP;
                else Lexer::Fail(kw.line, "unknown menu option '" + o + "'");
              }
            }
          }
        }
        lastAtLevel = static_cast<long long>(m.items.size());
        m.items.push_back(item);
      } else if (k == "POPUP") {
        item.text = Take().text;
        item.flags = MF_POPUP;
        while (AcceptPunct(",")) {
          if (Peek().kind == Tok::Number) {
            Expr();
            continue;
          }
          std::string o = Upper(Take().text);
          if (o == "GRAYED") item.flags |= MF_GRAYED;
          else if (o == "INACTIVE") item.flags |= MF_DISABLED;
          else if (o == "HELP") item.flags |= MF_HELP;
          else if (o == "MENUBARBREAK") item.flags |= MF_MENUBARBREAK;
        }
        lastAtLevel = static_cast<long long>(m.items.size());
        m.items.push_back(item);
        MenuLevel(m, ex);
      } else {
        Lexer::Fail(kw.line, "MENUITEM or POPUP expected");
      }
    }
    Take();
    if (lastAtLevel >= 0)
      m.items[static_cast<size_t>(lastAtLevel)].flags |= MF_END;
    else
      Lexer::Fail(Peek().line, "empty menu");
    (void)firstOfLevel;
  }

  void AccelRes(const Name& name) {
    Accels a;
    a.name = name;
    ExpectBegin();
    while (!IsEnd(Peek())) {
      Tok ev = Take();
      Accel e;
      bool ascii = true;
      long long key = 0;
      bool ctrlChar = false;
      if (ev.kind == Tok::String) {
        if (ev.text.size() == 2 && ev.text[0] == '^') {
          key = std::toupper(static_cast<unsigned char>(ev.text[1])) - '@';
          ctrlChar = true;
        } else if (ev.text.size() == 1) {
          key = static_cast<unsigned char>(ev.text[0]);
        } else {
          Lexer::Fail(ev.line, "bad accelerator key");
        }
      } else {
        --p_;
        key = Expr();
      }
      Comma();
      e.cmd = Expr();
      while (AcceptPunct(",")) {
        std::string o = Upper(Take().text);
        if (o == "VIRTKEY") ascii = false;
        else if (o == "ASCII") ascii = true;
        else if (o == "NOINVERT") e.fVirt |= FNOINVERT;
        else if (o == "ALT") e.fVirt |= FALT;
        else if (o == "SHIFT") e.fVirt |= FSHIFT;
        else if (o == "CONTROL") e.fVirt |= FCONTROL;
        else Lexer::Fail(ev.line, "unknown accelerator option '" + o + "'");
      }
      if (!ascii) e.fVirt |= FVIRTKEY;
      if (!ascii && ctrlChar) Lexer::Fail(ev.line, "\"^\" keys are ASCII");
      e.key = key;
      a.entries.push_back(e);
    }
    Take();
    accels.push_back(a);
  }

  void VersionRes() {
    version.present = true;
    while (!IsBegin(Peek())) {
      Tok t = Take();
      std::string w = Upper(t.text);
      auto four = [&](long long* v) {
        for (int i = 0; i < 4; ++i) {
          v[i] = Expr();
          if (i < 3 && !AcceptPunct(",")) break;
        }
      };
      if (w == "FILEVERSION") four(version.fv);
      else if (w == "PRODUCTVERSION") four(version.pv);
      else if (w == "FILEFLAGSMASK") version.flagsMask = Expr();
      else if (w == "FILEFLAGS") version.flags = Expr();
      else if (w == "FILEOS") version.os = Expr();
      else if (w == "FILETYPE") version.type = Expr();
      else if (w == "FILESUBTYPE") version.subtype = Expr();
      else Lexer::Fail(t.line, "unknown version field '" + t.text + "'");
    }
    VersionBlock(0);
  }

  void VersionBlock(int depth) {
    ExpectBegin();
    while (!IsEnd(Peek())) {
      Tok kw = Take();
      std::string k = Upper(kw.text);
      if (k == "BLOCK") {
        std::string name = Take().text;
        if (depth == 1) version.block = name;
        VersionBlock(depth + 1);
      } else if (k == "VALUE") {
        std::string key = Take().text;
        Comma();
        if (key == "Translation") {
          version.lang = Expr();
          Comma();
          version.codepage = Expr();
          while (AcceptPunct(",")) Expr();
        } else {
          std::string v;
          while (Peek().kind == Tok::String) v += Take().text;
          while (!v.empty() && v.back() == '\0') v.pop_back();
          version.strings.push_back({key, v});
        }
      } else {
        Lexer::Fail(kw.line, "BLOCK or VALUE expected");
      }
    }
    Take();
  }

  std::vector<Tok> t_;
  std::vector<std::string> dirs_;
  std::set<std::string> read_;
  std::vector<std::string> readOrder_;
  size_t p_ = 0;
};

std::string Quote(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c == '\n') {
      o += "\\n";
    } else if (c == '\t') {
      o += "\\t";
    } else if (c == '\r') {
      o += "\\r";
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

std::string NameFields(const Name& n) {
  if (n.isId) return std::to_string(n.id & 0xFFFF) + ", nullptr";
  return "0, " + Quote(n.text);
}

std::string U(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llxu", static_cast<unsigned long long>(v) & 0xFFFFFFFFull);
  return buf;
}

std::string Emit(const Parser& p, bool library) {
  std::ostringstream o;
  o << "// Generated by orb_rc from the module's resource script.\n";
  o << "#include \"ui/resources.h\"\n\nnamespace {\n\n";
  if (!p.strings.empty()) {
    o << "const PairEntry kStrings[] = {\n";
    for (auto& [id, t] : p.strings) o << "    {" << id << ", " << Quote(t) << "},\n";
    o << "    PairTableEnd(),\n};\n";
  }
  for (size_t i = 0; i < p.dialogs.size(); ++i) {
    const Dialog& d = p.dialogs[i];
    if (!d.controls.empty()) {
      o << "const DLGITEMTEMPLATE_ORB kDialog" << i << "Items[] = {\n";
      for (const Control& c : d.controls) {
        o << "    {" << Quote(c.cls) << ", " << (c.textIsId ? "nullptr" : Quote(c.text)) << ", "
          << (c.textIsId ? (c.textId & 0xFFFF) : 0) << ", " << U(c.id & 0xFFFF) << ", " << U(c.style) << ", "
          << U(c.exStyle) << ", " << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << ", " << U(c.helpId)
          << "},\n";
      }
      o << "};\n";
    }
  }
  if (!p.dialogs.empty()) {
    o << "const orb::rc::DialogRes kDialogs[] = {\n";
    for (size_t i = 0; i < p.dialogs.size(); ++i) {
      const Dialog& d = p.dialogs[i];
      std::string menu = "nullptr";
      if (d.hasMenu) menu = d.menu.isId ? "reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(" + std::to_string(d.menu.id & 0xFFFF) + "))" : Quote(d.menu.text);
      o << "    {" << NameFields(d.name) << ", {" << U(d.style) << ", " << U(d.exStyle) << ", " << d.x << ", " << d.y
        << ", " << d.cx << ", " << d.cy << ", " << (d.hasCaption ? Quote(d.caption) : "nullptr") << ", "
        << (d.cls.empty() ? "nullptr" : Quote(d.cls)) << ", " << menu << ", "
        << (d.hasFont ? Quote(d.font) : "nullptr") << ", " << d.points << ", " << d.weight << ", " << d.italic << ", "
        << U(d.helpId) << ", " << d.controls.size() << ", "
        << (d.controls.empty() ? std::string("nullptr") : "kDialog" + std::to_string(i) + "Items") << "}},\n";
    }
    o << "};\n";
  }
  for (size_t i = 0; i < p.menus.size(); ++i) {
    o << "const orb::rc::MenuEntry kMenu" << i << "[] = {\n";
    for (auto& it : p.menus[i].items)
      o << "    {" << U(it.flags) << ", " << (it.id & 0xFFFF) << ", "
        << ((it.flags & MF_SEPARATOR) ? std::string("nullptr") : Quote(it.text)) << "},\n";
    o << "};\n";
  }
  if (!p.menus.empty()) {
    o << "const orb::rc::MenuRes kMenus[] = {\n";
    for (size_t i = 0; i < p.menus.size(); ++i)
      o << "    {" << NameFields(p.menus[i].name) << ", kMenu" << i << ", " << p.menus[i].items.size() << "},\n";
    o << "};\n";
  }
  for (size_t i = 0; i < p.accels.size(); ++i) {
    o << "const orb::rc::AccelEntry kAccel" << i << "[] = {\n";
    for (auto& e : p.accels[i].entries) o << "    {" << e.fVirt << ", " << (e.key & 0xFFFF) << ", " << (e.cmd & 0xFFFF) << "},\n";
    o << "};\n";
  }
  if (!p.accels.empty()) {
    o << "const orb::rc::AccelRes kAccels[] = {\n";
    for (size_t i = 0; i < p.accels.size(); ++i)
      o << "    {" << NameFields(p.accels[i].name) << ", kAccel" << i << ", " << p.accels[i].entries.size() << "},\n";
    o << "};\n";
  }
  auto blobs = [&](const std::vector<Blob>& list, const char* tag) {
    for (size_t i = 0; i < list.size(); ++i) {
      o << "const unsigned char k" << tag << "Data" << i << "[] = {";
      const auto& b = list[i].bytes;
      for (size_t k = 0; k < b.size(); ++k) o << (k % 24 == 0 ? "\n    " : "") << static_cast<int>(b[k]) << ",";
      if (b.empty()) o << "0";
      o << "\n};\n";
    }
    if (!list.empty()) {
      o << "const orb::rc::BlobRes k" << tag << "[] = {\n";
      for (size_t i = 0; i < list.size(); ++i)
        o << "    {" << NameFields(list[i].name) << ", k" << tag << "Data" << i << ", " << list[i].bytes.size() << "},\n";
      o << "};\n";
    }
  };
  blobs(p.bitmaps, "Bitmaps");
  blobs(p.icons, "Icons");
  blobs(p.rcdata, "Rcdata");
  if (p.version.present) {
    const Version& v = p.version;
    if (!v.strings.empty()) {
      o << "const orb::rc::VersionString kVersionStrings[] = {\n";
      for (auto& [k, val] : v.strings) o << "    {" << Quote(k) << ", " << Quote(val) << "},\n";
      o << "};\n";
    }
    o << "const orb::rc::VersionRes kVersion = {" << U((v.fv[0] << 16) | (v.fv[1] & 0xFFFF)) << ", "
      << U((v.fv[2] << 16) | (v.fv[3] & 0xFFFF)) << ", " << U((v.pv[0] << 16) | (v.pv[1] & 0xFFFF)) << ", "
      << U((v.pv[2] << 16) | (v.pv[3] & 0xFFFF)) << ", " << U(v.flagsMask) << ", " << U(v.flags) << ", " << U(v.os)
      << ", " << U(v.type) << ", " << U(v.subtype) << ", " << Quote(v.block) << ", "
      << (v.strings.empty() ? "nullptr" : "kVersionStrings") << ", " << v.strings.size() << ", " << (v.lang & 0xFFFF)
      << ", " << (v.codepage & 0xFFFF) << "};\n";
  }
  auto ref = [&](bool any, const char* n, size_t count) {
    return any ? std::string(n) + ", " + std::to_string(count) : std::string("nullptr, 0");
  };
  o << "\n}  // namespace\n\n";
  std::string table = "{\"module\", " + ref(!p.strings.empty(), "kStrings", p.strings.size()) + ", " +
                      ref(!p.menus.empty(), "kMenus", p.menus.size()) + ", " +
                      ref(!p.dialogs.empty(), "kDialogs", p.dialogs.size()) + ", " +
                      ref(!p.accels.empty(), "kAccels", p.accels.size()) + ", " +
                      ref(!p.bitmaps.empty(), "kBitmaps", p.bitmaps.size()) + ", " +
                      ref(!p.icons.empty(), "kIcons", p.icons.size()) + ", " +
                      ref(!p.rcdata.empty(), "kRcdata", p.rcdata.size()) + ", " +
                      (p.version.present ? "&kVersion" : "nullptr") + "}";
  if (library) {
    // A resource library: the loader finds the table by this symbol.
    o << "extern \"C\" __attribute__((visibility(\"default\"))) const orb::rc::ResourceTable orb_resource_table = "
      << table << ";\n";
  } else {
    o << "namespace {\nconst orb::rc::ResourceTable kTable = " << table << ";\n";
    o << "struct Registrar {\n  Registrar() { orb::rc::RegisterResourceTable(&kTable, &kTable); }\n"
         "  ~Registrar() { orb::rc::UnregisterResourceTable(&kTable); }\n} registrar;\n}  // namespace\n";
  }
  return o.str();
}

// A make rule "<target>: <file> ..." with absolute paths; spaces, '#' and
// '$' in a path are escaped the way make reads them.
std::string DepRule(const std::string& target, const std::vector<std::string>& files) {
  auto esc = [](const std::string& path) {
    std::string e;
    for (char c : path) {
      if (c == ' ' || c == '#') e += '\\';
      if (c == '$') e += '$';
      e += c;
    }
    return e;
  };
  auto abs = [](const std::string& p) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
  };
  std::string o = esc(abs(target)) + ":";
  for (auto& f : files) o += " \\\n  " + esc(abs(f));
  return o + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: orb_rc <input.i> <output.cpp> <program|library> [-I dir]... [-d depfile]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "orb_rc: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string mode = argv[3];
  if (mode != "program" && mode != "library") {
    std::fprintf(stderr, "orb_rc: mode must be program or library\n");
    return 2;
  }
  std::vector<std::string> dirs;
  std::string depfile;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "-I") dirs.push_back(argv[i + 1]);
    if (std::string(argv[i]) == "-d") depfile = argv[i + 1];
  }
  Lexer lx(src);
  Parser p(lx.All(), dirs);
  p.Run();
  std::string out = Emit(p, mode == "library");
  std::ofstream f(argv[2], std::ios::binary);
  f << out;
  f.close();
  if (!f) return 1;
  if (!depfile.empty()) {
    std::vector<std::string> files = lx.Sources();
    files.insert(files.end(), p.FilesRead().begin(), p.FilesRead().end());
    std::ofstream d(depfile, std::ios::binary);
    d << DepRule(argv[2], files);
    d.close();
    if (!d) {
      std::fprintf(stderr, "orb_rc: cannot write %s\n", depfile.c_str());
      return 1;
    }
  }
  return 0;
}
