// The common dialogs: open and save over the machine's drives, find
// (modeless), font, and the extended error of the last dialog.
#include "ui/commdlg.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dlgbuild.h"
#include "internal.h"
#include "win32/machine_paths.h"

namespace orb::ui {

namespace {

namespace cd = orb::ui::commdlg;

thread_local DWORD t_error = 0;

// Wildcards * and ? without regard to case; "*.*" also takes names without a point.
bool WildMatch(const char* p, const char* s) {
  if (std::strcmp(p, "*.*") == 0) return true;
  while (*p) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      for (; *s; ++s)
        if (WildMatch(p, s)) return true;
      return false;
    }
    if (!*s) return false;
    if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s)))
      return false;
    ++p;
    ++s;
  }
  return *s == 0;
}

std::vector<std::string> SplitPatterns(const std::string& spec) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : spec) {
    if (c == ';') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else if (c != ' ') {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  if (out.empty()) out.push_back("*.*");
  return out;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool IsDirectory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '\\') return dir + name;
  return dir + "\\" + name;
}

std::string ParentOf(const std::string& full) {
  size_t slash = full.find_last_of('\\');
  if (slash == std::string::npos) return full;
  if (slash <= 2) return full.substr(0, 3);  // "C:\"
  return full.substr(0, slash);
}

std::string NameOf(const std::string& full) {
  size_t slash = full.find_last_of("\\/:");
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

bool ValidName(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || std::strchr("<>\"|?*", c)) return false;
  return !s.empty();
}

// The machine's drive letters, lower case.
std::vector<char> Drives() {
  std::vector<char> out;
  if (DIR* d = ::opendir(orb::machine::DrivesDirectory().c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() == 1 && std::isalpha(static_cast<unsigned char>(n[0])))
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(n[0]))));
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

int ShowBox(HWND owner, const std::string& text, UINT flags) {
  char caption[128] = "";
  GetWindowTextA(owner, caption, sizeof caption);
  return MessageBoxA(owner, text.c_str(), caption, flags);
}

// ------------------------------------------------------------ open and save

struct FileDialog {
  OPENFILENAMEA* ofn = nullptr;
  bool save = false;
  std::vector<std::pair<std::string, std::string>> filters;  // description, patterns
  int filter = 0;
  std::string pattern;  // the patterns in use (a typed wildcard replaces the filter's)
  std::string dir;      // full Windows path of the folder shown
  BOOL result = FALSE;
};

void ParseFilters(FileDialog& fd) {
  const char* p = fd.ofn->lpstrFilter;
  // At most 64 pairs of at most 1024 characters each are read.
  for (int i = 0; p && *p && i < 64; ++i) {
    std::string desc(p, strnlen(p, 1024));
    p += desc.size() + 1;
    if (!*p) {
      fd.filters.emplace_back(desc, "*.*");
      break;
    }
    std::string pat(p, strnlen(p, 1024));
    p += pat.size() + 1;
    fd.filters.emplace_back(desc, pat);
  }
}

void FillFolder(HWND h, FileDialog& fd) {
  SendDlgItemMessageA(h, cd::kFileList, LB_RESETCONTENT, 0, 0);
  SendDlgItemMessageA(h, cd::kFolderList, LB_RESETCONTENT, 0, 0);
  std::vector<std::string> pats = SplitPatterns(fd.pattern);
  if (fd.dir.size() > 3) SendDlgItemMessageA(h, cd::kFolderList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("[..]"));
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(JoinPath(fd.dir, "*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        std::string item = "[" + name + "]";
        SendDlgItemMessageA(h, cd::kFolderList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      } else {
        for (auto& pat : pats)
          if (WildMatch(pat.c_str(), name.c_str())) {
            SendDlgItemMessageA(h, cd::kFileList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
            break;
          }
      }
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  HWND label = GetDlgItem(h, cd::kFolderLabel);
  SetWindowTextA(label, FitToControl(label, Lower(fd.dir), true).c_str());
  char drive[4] = {Lower(fd.dir[0]), ':', 0, 0};
  SendDlgItemMessageA(h, cd::kDrives, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(drive));
}

bool ChangeFolder(HWND h, FileDialog& fd, const std::string& to) {
  std::string full;
  if (orb::machine::FullWindowsPath(to, full) != ERROR_SUCCESS || !IsDirectory(full)) return false;
  fd.dir = full;
  FillFolder(h, fd);
  return true;
}

// Writes the chosen path into the caller's record; false when it does not fit.
bool StoreResult(FileDialog& fd, const std::string& full, HWND h) {
  OPENFILENAMEA* o = fd.ofn;
  if (full.size() + 1 > o->nMaxFile) {
    t_error = FNERR_BUFFERTOOSMALL;
    // The size needed goes into the first two bytes, as callers expect.
    if (o->nMaxFile >= 2) {
      WORD need = static_cast<WORD>(std::min<size_t>(full.size() + 1, 0xFFFF));
      std::memcpy(o->lpstrFile, &need, 2);
    }
    return false;
  }
  CopyCut(o->lpstrFile, o->nMaxFile, full);
  size_t slash = full.find_last_of('\\');
  o->nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = full.find_last_of('.');
  o->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < o->nFileOffset ? 0 : dot + 1);
  if (o->lpstrFileTitle && o->nMaxFileTitle) CopyCut(o->lpstrFileTitle, o->nMaxFileTitle, full.substr(o->nFileOffset));
  o->nFilterIndex = static_cast<DWORD>(fd.filter + 1);
  o->Flags &= ~static_cast<DWORD>(OFN_READONLY | OFN_EXTENSIONDIFFERENT);
  if (!(o->Flags & OFN_HIDEREADONLY) && IsDlgButtonChecked(h, cd::kReadOnly)) o->Flags |= OFN_READONLY;
  if (o->lpstrDefExt && o->nFileExtension && Lower(full.substr(o->nFileExtension)) != Lower(o->lpstrDefExt))
    o->Flags |= OFN_EXTENSIONDIFFERENT;
  if (!(o->Flags & OFN_NOCHANGEDIR)) SetCurrentDirectoryA(ParentOf(full).c_str());
  return true;
}

// OK: a wildcard becomes the filter, a folder is entered, a file name is
// checked against the flags and ends the dialog.
void FileOk(HWND h, FileDialog& fd) {
  OPENFILENAMEA* o = fd.ofn;
  char buf[MAX_PATH * 2] = "";
  GetDlgItemTextA(h, cd::kFileName, buf, sizeof buf);
  std::string text = buf;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (text.empty()) {
    MessageBeep(0);
    return;
  }
  if (HasWildcard(NameOf(text)) && text.find_first_of("\\:") == std::string::npos) {
    fd.pattern = text;
    FillFolder(h, fd);
    return;
  }
  std::string full;
  bool absolute = text.size() >= 2 && (text[1] == ':' || text[0] == '\\');
  DWORD err = orb::machine::FullWindowsPath(absolute ? text : JoinPath(fd.dir, text), full);
  if (err == ERROR_SUCCESS && IsDirectory(full)) {
    ChangeFolder(h, fd, full);
    SetDlgItemTextA(h, cd::kFileName, fd.pattern.c_str());
    return;
  }
  if (!(o->Flags & OFN_NOVALIDATE) && (err != ERROR_SUCCESS || !ValidName(NameOf(full)))) {
    ShowBox(h, text + "\nThe file name is not valid.", MB_OK | MB_ICONWARNING);
    return;
  }
  if (o->lpstrDefExt && *o->lpstrDefExt && NameOf(full).find('.') == std::string::npos)
    full += "." + std::string(o->lpstrDefExt, strnlen(o->lpstrDefExt, 32));
  bool exists = Exists(full);
  if ((!fd.save || (o->Flags & OFN_PATHMUSTEXIST)) && !IsDirectory(ParentOf(full))) {
    ShowBox(h, full + "\nPath does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
    return;
  }
  if ((o->Flags & OFN_FILEMUSTEXIST) && !exists) {
    ShowBox(h, full + "\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
    return;
  }
  if (!fd.save && (o->Flags & OFN_CREATEPROMPT) && !exists &&
      ShowBox(h, full + "\nThis file does not exist.\nDo you want to create it?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (fd.save && (o->Flags & OFN_OVERWRITEPROMPT) && exists &&
      ShowBox(h, full + " already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  fd.result = StoreResult(fd, full, h) ? TRUE : FALSE;
  EndDialog(h, fd.result);
}

void FileInit(HWND h, FileDialog& fd) {
  for (auto& f : fd.filters)
    SendDlgItemMessageA(h, cd::kFileTypes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
  SendDlgItemMessageA(h, cd::kFileTypes, CB_SETCURSEL, static_cast<WPARAM>(fd.filter), 0);
  for (char d : Drives()) {
    char name[3] = {d, ':', 0};
    SendDlgItemMessageA(h, cd::kDrives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  if (fd.ofn->Flags & OFN_READONLY) CheckDlgButton(h, cd::kReadOnly, BST_CHECKED);
  FillFolder(h, fd);
  std::string initial;
  if (fd.ofn->lpstrFile && fd.ofn->nMaxFile) initial = std::string(fd.ofn->lpstrFile, strnlen(fd.ofn->lpstrFile, fd.ofn->nMaxFile));
  SetDlgItemTextA(h, cd::kFileName, initial.empty() ? fd.pattern.c_str() : NameOf(initial).c_str());
}

INT_PTR CALLBACK FileProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* fd = reinterpret_cast<FileDialog*>(GetWindowLongPtrA(h, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, lp);
    fd = reinterpret_cast<FileDialog*>(lp);
    FileInit(h, *fd);
  }
  if (!fd) return FALSE;
  OPENFILENAMEA* o = fd->ofn;
  if ((o->Flags & OFN_ENABLEHOOK) && o->lpfnHook &&
      o->lpfnHook(h, msg, wp, msg == WM_INITDIALOG ? reinterpret_cast<LPARAM>(o) : lp))
    return TRUE;
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg != WM_COMMAND) return FALSE;
  int id = LOWORD(wp), code = HIWORD(wp);
  switch (id) {
    case IDOK: FileOk(h, *fd); return TRUE;
    case IDCANCEL: EndDialog(h, FALSE); return TRUE;
    case IDHELP:
      if (o->hwndOwner) SendMessageA(o->hwndOwner, RegisterWindowMessageA(HELPMSGSTRING), reinterpret_cast<WPARAM>(h), reinterpret_cast<LPARAM>(o));
      return TRUE;
    case cd::kFileList: {
      int sel = static_cast<int>(SendDlgItemMessageA(h, id, LB_GETCURSEL, 0, 0));
      if (sel < 0) return TRUE;
      char name[MAX_PATH] = "";
      if (SendDlgItemMessageA(h, id, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) < MAX_PATH)
        SendDlgItemMessageA(h, id, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(name));
      if (code == LBN_SELCHANGE) SetDlgItemTextA(h, cd::kFileName, name);
      if (code == LBN_DBLCLK) {
        SetDlgItemTextA(h, cd::kFileName, name);
        FileOk(h, *fd);
      }
      return TRUE;
    }
    case cd::kFolderList:
      if (code == LBN_DBLCLK) {
        int sel = static_cast<int>(SendDlgItemMessageA(h, id, LB_GETCURSEL, 0, 0));
        char item[MAX_PATH + 2] = "";
        if (sel < 0 || SendDlgItemMessageA(h, id, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) >= MAX_PATH) return TRUE;
        SendDlgItemMessageA(h, id, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(item));
        std::string name(item);
        if (name.size() >= 2) name = name.substr(1, name.size() - 2);
        ChangeFolder(h, *fd, name == ".." ? ParentOf(fd->dir) : JoinPath(fd->dir, name));
      }
      return TRUE;
    case cd::kFileTypes:
      if (code == CBN_SELCHANGE) {
        int sel = static_cast<int>(SendDlgItemMessageA(h, id, CB_GETCURSEL, 0, 0));
        if (sel >= 0 && sel < static_cast<int>(fd->filters.size())) {
          fd->filter = sel;
          fd->pattern = fd->filters[static_cast<size_t>(sel)].second;
          FillFolder(h, *fd);
          char buf[MAX_PATH] = "";
          GetDlgItemTextA(h, cd::kFileName, buf, sizeof buf);
          if (!buf[0] || HasWildcard(buf)) SetDlgItemTextA(h, cd::kFileName, fd->pattern.c_str());
        }
      }
      return TRUE;
    case cd::kDrives:
      if (code == CBN_SELCHANGE) {
        int sel = static_cast<int>(SendDlgItemMessageA(h, id, CB_GETCURSEL, 0, 0));
        char name[8] = "";
        if (sel >= 0 && SendDlgItemMessageA(h, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0) < 4) {
          SendDlgItemMessageA(h, id, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(name));
          ChangeFolder(h, *fd, std::string(name) + "\\");
        }
      }
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL RunFileDialog(LPOPENFILENAMEA o, bool save) {
  t_error = 0;
  if (!o || o->lStructSize != sizeof(OPENFILENAMEA)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!o->lpstrFile || o->nMaxFile == 0) {
    t_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if ((o->Flags & OFN_ENABLEHOOK) && !o->lpfnHook) {
    t_error = CDERR_NOHOOK;
    return FALSE;
  }
  if (o->hwndOwner && !IsWindow(o->hwndOwner)) {
    t_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  FileDialog fd;
  fd.ofn = o;
  fd.save = save;
  ParseFilters(fd);
  if (o->nFilterIndex >= 1 && o->nFilterIndex <= fd.filters.size()) fd.filter = static_cast<int>(o->nFilterIndex) - 1;
  fd.pattern = fd.filters.empty() ? "*.*" : fd.filters[static_cast<size_t>(fd.filter)].second;
  // The first folder: the initial one, else the folder of the initial name,
  // else the current one.
  std::string initial = std::string(o->lpstrFile, strnlen(o->lpstrFile, o->nMaxFile));
  std::string full;
  if (o->lpstrInitialDir && orb::machine::FullWindowsPath(o->lpstrInitialDir, full) == ERROR_SUCCESS && IsDirectory(full))
    fd.dir = full;
  else if (initial.find('\\') != std::string::npos && orb::machine::FullWindowsPath(ParentOf(initial), full) == ERROR_SUCCESS &&
           IsDirectory(full))
    fd.dir = full;
  else
    fd.dir = orb::machine::CurrentDirectory();
  if (!IsDirectory(fd.dir)) fd.dir = "C:\\";

  std::string title = o->lpstrTitle ? std::string(o->lpstrTitle, strnlen(o->lpstrTitle, 256)) : save ? "Save As" : "Open";
  // Two columns, the names of files and their types on the left (wide
  // enough for a filter name such as "OrbScope log files (*.olf)"), the
  // folders and drives on the right, the buttons beside them.
  TemplateBuilder b(title, 270, 134, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER);
  b.Add(WC_STATIC, "File &name:", -1, SS_LEFT, 6, 6, 96, 9);
  b.Add(WC_EDIT, "", cd::kFileName, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 16, 96, 12);
  b.Add(WC_LISTBOX, "", cd::kFileList, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_SORT | LBS_NOTIFY, 6, 31, 96, 66);
  b.Add(WC_STATIC, "&Folders:", -1, SS_LEFT, 110, 6, 92, 9);
  b.Add(WC_STATIC, "", cd::kFolderLabel, SS_LEFT | SS_NOPREFIX, 110, 17, 92, 9);
  b.Add(WC_LISTBOX, "", cd::kFolderList, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY, 110, 31, 92, 66);
  b.Add(WC_STATIC, "List files of &type:", -1, SS_LEFT, 6, 101, 96, 9);
  b.Add(WC_COMBOBOX, "", cd::kFileTypes, WS_TABSTOP | CBS_DROPDOWNLIST, 6, 111, 96, 60);
  b.Add(WC_STATIC, "Dri&ves:", -1, SS_LEFT, 110, 101, 92, 9);
  b.Add(WC_COMBOBOX, "", cd::kDrives, WS_TABSTOP | CBS_DROPDOWNLIST, 110, 111, 92, 60);
  b.Add(WC_BUTTON, save ? "&Save" : "&Open", IDOK, WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 212, 6, 50, 14);
  b.Add(WC_BUTTON, "Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 212, 24, 50, 14);
  if (o->Flags & OFN_SHOWHELP) b.Add(WC_BUTTON, "&Help", IDHELP, WS_TABSTOP | BS_PUSHBUTTON, 212, 46, 50, 14);
  if (!(o->Flags & OFN_HIDEREADONLY))
    b.Add(WC_BUTTON, "&Read only", cd::kReadOnly, WS_TABSTOP | BS_AUTOCHECKBOX, 212, 68, 54, 12);
  INT_PTR r = DialogBoxIndirectParamA(nullptr, b.Get(), o->hwndOwner, FileProc, reinterpret_cast<LPARAM>(&fd));
  if (r < 0) {
    t_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  return r ? TRUE : FALSE;
}

// ------------------------------------------------------------ find

struct FindDialog {
  FINDREPLACEA* fr;
  UINT message;
};

void FindNotify(HWND h, FindDialog* fd, DWORD what) {
  FINDREPLACEA* fr = fd->fr;
  DWORD flags = fr->Flags & ~static_cast<DWORD>(FR_DOWN | FR_WHOLEWORD | FR_MATCHCASE | FR_FINDNEXT | FR_DIALOGTERM);
  if (IsDlgButtonChecked(h, cd::kDown) || ((fr->Flags & FR_DOWN) && !GetDlgItem(h, cd::kDown))) flags |= FR_DOWN;
  if (IsDlgButtonChecked(h, cd::kWholeWord)) flags |= FR_WHOLEWORD;
  if (IsDlgButtonChecked(h, cd::kMatchCase)) flags |= FR_MATCHCASE;
  fr->Flags = flags | what;
  if (what == FR_FINDNEXT) {
    char buf[1024] = "";
    GetDlgItemTextA(h, cd::kFindWhat, buf, sizeof buf);
    CopyCut(fr->lpstrFindWhat, fr->wFindWhatLen, buf);
  }
  if (IsWindow(fr->hwndOwner)) SendMessageA(fr->hwndOwner, fd->message, 0, reinterpret_cast<LPARAM>(fr));
}

INT_PTR CALLBACK FindProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* fd = reinterpret_cast<FindDialog*>(GetWindowLongPtrA(h, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(h, DWLP_USER, lp);
      fd = reinterpret_cast<FindDialog*>(lp);
      FINDREPLACEA* fr = fd->fr;
      std::string what(fr->lpstrFindWhat, strnlen(fr->lpstrFindWhat, fr->wFindWhatLen));
      SetDlgItemTextA(h, cd::kFindWhat, what.c_str());
      SendDlgItemMessageA(h, cd::kFindWhat, EM_LIMITTEXT, static_cast<WPARAM>(fr->wFindWhatLen - 1), 0);
      CheckDlgButton(h, cd::kWholeWord, (fr->Flags & FR_WHOLEWORD) ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(h, cd::kMatchCase, (fr->Flags & FR_MATCHCASE) ? BST_CHECKED : BST_UNCHECKED);
      CheckRadioButton(h, cd::kUp, cd::kDown, (fr->Flags & FR_DOWN) ? cd::kDown : cd::kUp);
      if (fr->Flags & FR_NOWHOLEWORD) EnableWindow(GetDlgItem(h, cd::kWholeWord), FALSE);
      if (fr->Flags & FR_NOMATCHCASE) EnableWindow(GetDlgItem(h, cd::kMatchCase), FALSE);
      if (fr->Flags & FR_NOUPDOWN) {
        EnableWindow(GetDlgItem(h, cd::kUp), FALSE);
        EnableWindow(GetDlgItem(h, cd::kDown), FALSE);
      }
      EnableWindow(GetDlgItem(h, IDOK), !what.empty());
      if ((fr->Flags & FR_ENABLEHOOK) && fr->lpfnHook) fr->lpfnHook(h, msg, wp, reinterpret_cast<LPARAM>(fr));
      return TRUE;
    }
    case WM_COMMAND:
      if (!fd) return FALSE;
      if ((fd->fr->Flags & FR_ENABLEHOOK) && fd->fr->lpfnHook && fd->fr->lpfnHook(h, msg, wp, lp)) return TRUE;
      switch (LOWORD(wp)) {
        case cd::kFindWhat:
          if (HIWORD(wp) == EN_CHANGE) EnableWindow(GetDlgItem(h, IDOK), GetWindowTextLengthA(GetDlgItem(h, cd::kFindWhat)) > 0);
          return TRUE;
        case IDOK:
          FindNotify(h, fd, FR_FINDNEXT);
          return TRUE;
        case IDCANCEL:
          FindNotify(h, fd, FR_DIALOGTERM);
          DestroyWindow(h);
          return TRUE;
        case IDHELP:
          if (IsWindow(fd->fr->hwndOwner))
            SendMessageA(fd->fr->hwndOwner, RegisterWindowMessageA(HELPMSGSTRING), reinterpret_cast<WPARAM>(h), reinterpret_cast<LPARAM>(fd->fr));
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NCDESTROY:
      delete fd;
      SetWindowLongPtrA(h, DWLP_USER, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

// ------------------------------------------------------------ font

struct Face {
  const char* name;
  bool fixed;
};
// The screen fonts of the window system: its fixed face under the names
// programs ask for, and its proportional face.
constexpr Face kFaces[] = {
    {"Courier", true},       {"Courier New", true}, {"Fixedsys", true}, {"Lucida Console", true},
    {"Terminal", true},      {"Arial", false},      {"MS Sans Serif", false}, {"System", false},
};
constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
constexpr const char* kStyles[] = {"Regular", "Italic", "Bold", "Bold Italic"};

struct FontDialog {
  CHOOSEFONTA* cf;
  HFONT sample = nullptr;
};

std::string SelectedText(HWND h, int id) {
  int sel = static_cast<int>(SendDlgItemMessageA(h, id, LB_GETCURSEL, 0, 0));
  if (sel < 0) return std::string();
  int len = static_cast<int>(SendDlgItemMessageA(h, id, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0));
  if (len < 0 || len > 255) return std::string();
  char buf[256] = "";
  SendDlgItemMessageA(h, id, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf));
  return buf;
}

// The LOGFONT of the current choice; false while a list has no selection.
bool ChosenFont(HWND h, LOGFONTA* lf, int* points, int* style) {
  std::string face = SelectedText(h, cd::kFaceList);
  int st = static_cast<int>(SendDlgItemMessageA(h, cd::kStyleList, LB_GETCURSEL, 0, 0));
  int size = static_cast<int>(SendDlgItemMessageA(h, cd::kSizeList, LB_GETCURSEL, 0, 0));
  if (face.empty() || st < 0 || size < 0) return false;
  int pts = static_cast<int>(SendDlgItemMessageA(h, cd::kSizeList, LB_GETITEMDATA, static_cast<WPARAM>(size), 0));
  bool fixed = false;
  for (auto& f : kFaces)
    if (face == f.name) fixed = f.fixed;
  *lf = LOGFONTA{};
  lf->lfHeight = -((pts * 96 + 36) / 72);
  lf->lfWeight = (st & 2) ? FW_BOLD : FW_NORMAL;
  lf->lfItalic = (st & 1) ? 1 : 0;
  lf->lfCharSet = ANSI_CHARSET;
  lf->lfPitchAndFamily = fixed ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS);
  CopyCut(lf->lfFaceName, LF_FACESIZE, face);
  *points = pts;
  *style = st;
  return true;
}

void UpdateSample(HWND h, FontDialog* fd) {
  LOGFONTA lf;
  int pts, st;
  bool ok = ChosenFont(h, &lf, &pts, &st);
  EnableWindow(GetDlgItem(h, IDOK), ok);
  if (!ok) return;
  HFONT f = CreateFontIndirectA(&lf);
  SendDlgItemMessageA(h, cd::kSample, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  if (fd->sample) DeleteObject(fd->sample);
  fd->sample = f;
}

void FontInit(HWND h, FontDialog* fd) {
  CHOOSEFONTA* cf = fd->cf;
  bool init = (cf->Flags & CF_INITTOLOGFONTSTRUCT) != 0;
  const LOGFONTA& lf = *cf->lpLogFont;
  std::string want = init ? Lower(std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE))) : std::string();
  int faceSel = 0, n = 0;
  for (auto& f : kFaces) {
    if ((cf->Flags & CF_FIXEDPITCHONLY) && !f.fixed) continue;
    SendDlgItemMessageA(h, cd::kFaceList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.name));
    if (Lower(f.name) == want) faceSel = n;
    ++n;
  }
  for (auto* s : kStyles) SendDlgItemMessageA(h, cd::kStyleList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  int wantPts = 10;
  if (init && lf.lfHeight < 0) wantPts = (-lf.lfHeight * 72 + 48) / 96;
  else if (init && lf.lfHeight > 0) wantPts = (lf.lfHeight * 72 + 48) / 96;
  int sizeSel = 0, best = 1 << 30, k = 0;
  for (int s : kSizes) {
    if ((cf->Flags & CF_LIMITSIZE) && (s < cf->nSizeMin || s > cf->nSizeMax)) continue;
    char txt[8];
    std::snprintf(txt, sizeof txt, "%d", s);
    int at = static_cast<int>(SendDlgItemMessageA(h, cd::kSizeList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(txt)));
    SendDlgItemMessageA(h, cd::kSizeList, LB_SETITEMDATA, static_cast<WPARAM>(at), s);
    if (std::abs(s - wantPts) < best) {
      best = std::abs(s - wantPts);
      sizeSel = k;
    }
    ++k;
  }
  int style = init ? ((lf.lfWeight >= FW_SEMIBOLD ? 2 : 0) | (lf.lfItalic ? 1 : 0)) : 0;
  SendDlgItemMessageA(h, cd::kFaceList, LB_SETCURSEL, static_cast<WPARAM>(faceSel), 0);
  SendDlgItemMessageA(h, cd::kStyleList, LB_SETCURSEL, static_cast<WPARAM>(style), 0);
  SendDlgItemMessageA(h, cd::kSizeList, LB_SETCURSEL, static_cast<WPARAM>(sizeSel), 0);
  UpdateSample(h, fd);
}

void FontOk(HWND h, FontDialog* fd) {
  CHOOSEFONTA* cf = fd->cf;
  LOGFONTA lf;
  int pts, st;
  if (!ChosenFont(h, &lf, &pts, &st)) {
    MessageBeep(0);
    return;
  }
  *cf->lpLogFont = lf;
  cf->iPointSize = pts * 10;
  cf->nFontType = static_cast<WORD>(SCREEN_FONTTYPE | ((st & 2) ? BOLD_FONTTYPE : REGULAR_FONTTYPE) |
                                    ((st & 1) ? ITALIC_FONTTYPE : 0));
  if ((cf->Flags & CF_USESTYLE) && cf->lpszStyle) CopyCut(cf->lpszStyle, LF_FACESIZE, kStyles[st]);
  EndDialog(h, TRUE);
}

INT_PTR CALLBACK FontProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* fd = reinterpret_cast<FontDialog*>(GetWindowLongPtrA(h, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, lp);
    fd = reinterpret_cast<FontDialog*>(lp);
    FontInit(h, fd);
  }
  if (!fd) return FALSE;
  CHOOSEFONTA* cf = fd->cf;
  if ((cf->Flags & CF_ENABLEHOOK) && cf->lpfnHook &&
      cf->lpfnHook(h, msg, wp, msg == WM_INITDIALOG ? reinterpret_cast<LPARAM>(cf) : lp))
    return TRUE;
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg != WM_COMMAND) return FALSE;
  switch (LOWORD(wp)) {
    case IDOK: FontOk(h, fd); return TRUE;
    case IDCANCEL: EndDialog(h, FALSE); return TRUE;
    case IDHELP:
      if (cf->hwndOwner) SendMessageA(cf->hwndOwner, RegisterWindowMessageA(HELPMSGSTRING), reinterpret_cast<WPARAM>(h), reinterpret_cast<LPARAM>(cf));
      return TRUE;
    case cd::kFaceList:
    case cd::kStyleList:
    case cd::kSizeList:
      if (HIWORD(wp) == LBN_SELCHANGE) UpdateSample(h, fd);
      if (HIWORD(wp) == LBN_DBLCLK) FontOk(h, fd);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

DWORD CommDlgExtendedError() { return t_error; }

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return RunFileDialog(ofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return RunFileDialog(ofn, true); }

short GetFileTitleA(LPCSTR file, LPSTR title, WORD max) {
  if (!file) return -1;
  std::string name = NameOf(std::string(file, strnlen(file, 4096)));
  if (name.empty() || !ValidName(name)) return -1;
  if (!title || max < name.size() + 1) return static_cast<short>(name.size() + 1);
  CopyCut(title, max, name);
  return 0;
}

HWND FindTextA(LPFINDREPLACEA fr) {
  t_error = 0;
  if (!fr || fr->lStructSize != sizeof(FINDREPLACEA)) {
    t_error = CDERR_STRUCTSIZE;
    return nullptr;
  }
  if (!fr->hwndOwner || !IsWindow(fr->hwndOwner)) {
    t_error = CDERR_DIALOGFAILURE;
    return nullptr;
  }
  if (!fr->lpstrFindWhat || fr->wFindWhatLen == 0) {
    t_error = FRERR_BUFFERLENGTHZERO;
    return nullptr;
  }
  if ((fr->Flags & FR_ENABLEHOOK) && !fr->lpfnHook) {
    t_error = CDERR_NOHOOK;
    return nullptr;
  }
  UINT message = RegisterWindowMessageA(FINDMSGSTRING);
  TemplateBuilder b("Find", 236, 62, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE);
  b.Add(WC_STATIC, "Fi&nd what:", -1, SS_LEFT, 4, 8, 42, 8);
  b.Add(WC_EDIT, "", cd::kFindWhat, WS_BORDER | WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, 47, 7, 128, 12);
  if (!(fr->Flags & FR_HIDEWHOLEWORD))
    b.Add(WC_BUTTON, "Match &whole word only", cd::kWholeWord, WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 4, 26, 100, 12);
  if (!(fr->Flags & FR_HIDEMATCHCASE))
    b.Add(WC_BUTTON, "Match &case", cd::kMatchCase, WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 4, 42, 64, 12);
  if (!(fr->Flags & FR_HIDEUPDOWN)) {
    // The frame comes after the buttons inside it, under them.
    b.Add(WC_BUTTON, "&Up", cd::kUp, WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 111, 38, 25, 12);
    b.Add(WC_BUTTON, "&Down", cd::kDown, BS_AUTORADIOBUTTON, 138, 38, 35, 12);
    b.Add(WC_BUTTON, "Direction", -1, BS_GROUPBOX | WS_GROUP, 107, 26, 68, 28);
  }
  b.Add(WC_BUTTON, "&Find Next", IDOK, WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 182, 5, 50, 14);
  b.Add(WC_BUTTON, "Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 182, 23, 50, 14);
  if (fr->Flags & FR_SHOWHELP) b.Add(WC_BUTTON, "&Help", IDHELP, WS_TABSTOP | BS_PUSHBUTTON, 182, 45, 50, 14);
  auto* fd = new FindDialog{fr, message};
  HWND h = CreateDialogIndirectParamA(nullptr, b.Get(), fr->hwndOwner, FindProc, reinterpret_cast<LPARAM>(fd));
  if (!h) {
    delete fd;
    t_error = CDERR_DIALOGFAILURE;
  }
  return h;
}

BOOL ChooseFontA(LPCHOOSEFONTA cf) {
  t_error = 0;
  if (!cf || cf->lStructSize != sizeof(CHOOSEFONTA)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!cf->lpLogFont) {
    t_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if ((cf->Flags & CF_ENABLEHOOK) && !cf->lpfnHook) {
    t_error = CDERR_NOHOOK;
    return FALSE;
  }
  // Only screen fonts exist: there are no printers.
  if (!(cf->Flags & CF_SCREENFONTS)) {
    t_error = CFERR_NOFONTS;
    return FALSE;
  }
  if ((cf->Flags & CF_LIMITSIZE) && cf->nSizeMax < cf->nSizeMin) {
    t_error = CFERR_MAXLESSTHANMIN;
    return FALSE;
  }
  if ((cf->Flags & CF_LIMITSIZE) &&
      std::none_of(std::begin(kSizes), std::end(kSizes), [&](int s) { return s >= cf->nSizeMin && s <= cf->nSizeMax; })) {
    t_error = CFERR_NOFONTS;
    return FALSE;
  }
  TemplateBuilder b("Font", 274, 138, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER);
  b.Add(WC_STATIC, "&Font:", -1, SS_LEFT, 6, 3, 94, 9);
  b.Add(WC_LISTBOX, "", cd::kFaceList, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY, 6, 13, 94, 76);
  b.Add(WC_STATIC, "Font st&yle:", -1, SS_LEFT, 108, 3, 64, 9);
  b.Add(WC_LISTBOX, "", cd::kStyleList, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY, 108, 13, 64, 76);
  b.Add(WC_STATIC, "&Size:", -1, SS_LEFT, 179, 3, 32, 9);
  b.Add(WC_LISTBOX, "", cd::kSizeList, WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY, 179, 13, 32, 76);
  b.Add(WC_STATIC, "AaBbYyZz", cd::kSample, SS_CENTER | SS_NOPREFIX, 12, 104, 193, 24);
  b.Add(WC_BUTTON, "Sample", -1, BS_GROUPBOX, 6, 92, 205, 40);
  b.Add(WC_BUTTON, "OK", IDOK, WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 218, 6, 50, 14);
  b.Add(WC_BUTTON, "Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 218, 23, 50, 14);
  if (cf->Flags & CF_SHOWHELP) b.Add(WC_BUTTON, "&Help", IDHELP, WS_TABSTOP | BS_PUSHBUTTON, 218, 45, 50, 14);
  FontDialog fd{cf, nullptr};
  INT_PTR r = DialogBoxIndirectParamA(nullptr, b.Get(), cf->hwndOwner, FontProc, reinterpret_cast<LPARAM>(&fd));
  if (fd.sample) DeleteObject(fd.sample);
  if (r < 0) {
    t_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  return r ? TRUE : FALSE;
}

}  // extern "C"
