// The common dialogs driven through the test driver over a fresh machine:
// open and save with filters, default extension and prompts, find
// (modeless, through the registered message), font, and the extended
// errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_root.h"
#include "ui/commdlg.h"
#include "ui/driver.h"
#include "ui/windows.h"

namespace drv = orb::ui::driver;
namespace cd = orb::ui::commdlg;

namespace {

void MakeFile(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  CloseHandle(h);
}

// A machine with C:\data holding a.log, b.txt, c.log and the folder sub.
struct Files : ::testing::Test {
  orb::test::TempMachineRoot root;
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA("C:\\data", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\data\\sub", nullptr));
    MakeFile("C:\\data\\a.log");
    MakeFile("C:\\data\\b.txt");
    MakeFile("C:\\data\\c.log");
    MakeFile("C:\\data\\sub\\d.log");
  }
};

constexpr char kFilter[] = "Log files (*.log)\0*.log\0Text files (*.txt)\0*.txt\0";

struct FileRun {
  OPENFILENAMEA ofn{};
  char file[MAX_PATH] = "";
  char title[MAX_PATH] = "";
  std::thread ui;
  std::atomic<int> result{-1};
  std::atomic<DWORD> error{0};
  HWND dlg = nullptr;

  FileRun(DWORD flags, const char* defExt = nullptr) {
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ofn.lpstrInitialDir = "C:\\data";
    ofn.lpstrDefExt = defExt;
    ofn.Flags = flags;
  }
  void Start(bool save) {
    ui = std::thread([this, save] {
      result = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
      error = CommDlgExtendedError();
    });
    dlg = drv::WaitForDialog();
  }
  int Join() {
    ui.join();
    return result.load();
  }
  void TypeName(const std::string& name) {
    HWND edit = drv::FindById(dlg, cd::kFileName);
    SetWindowTextA(edit, "");
    drv::FocusAndType(edit, name);
  }
  // Presses OK and answers the box it raises; returns the box's text.
  std::string OkExpectingBox(const std::string& answer) {
    std::thread press([this] { drv::Click(drv::FindById(dlg, IDOK)); });
    HWND box = drv::WaitForDialog(dlg, 30000);
    std::string text = box ? drv::MessageBoxText(box) : std::string();
    if (box) drv::AnswerMessageBox(box, answer);
    if (!box) {
      ADD_FAILURE() << "no box; the name reads \"" << drv::Text(drv::FindById(dlg, cd::kFileName)) << "\"";
      PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    }
    press.join();
    return text;
  }
};

TEST_F(Files, OpenListsByFilterRefusesAMissingFileAndReturnsTheChoice) {
  FileRun run(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
  run.Start(false);
  ASSERT_TRUE(run.dlg);
  EXPECT_EQ(drv::Text(run.dlg), "Open");
  EXPECT_EQ(drv::FindById(run.dlg, cd::kReadOnly), nullptr) << "OFN_HIDEREADONLY";
  EXPECT_EQ(drv::ListItems(drv::FindById(run.dlg, cd::kFileList)), (std::vector<std::string>{"a.log", "c.log"}));
  EXPECT_EQ(drv::ListItems(drv::FindById(run.dlg, cd::kFolderList)), (std::vector<std::string>{"[..]", "[sub]"}));
  EXPECT_EQ(drv::Text(drv::FindById(run.dlg, cd::kFolderLabel)), "c:\\data");
  EXPECT_EQ(drv::ListItems(drv::FindById(run.dlg, cd::kDrives)), (std::vector<std::string>{"c:"}));

  // The second filter shows the text files.
  ASSERT_TRUE(drv::SelectListItem(drv::FindById(run.dlg, cd::kFileTypes), "Text files (*.txt)"));
  EXPECT_EQ(drv::ListItems(drv::FindById(run.dlg, cd::kFileList)), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(drv::Text(drv::FindById(run.dlg, cd::kFileName)), "*.txt");

  // Into the sub-folder and back.
  HWND folders = drv::FindById(run.dlg, cd::kFolderList);
  ASSERT_TRUE(drv::DoubleClickListItem(folders, "[sub]"));
  EXPECT_EQ(drv::Text(drv::FindById(run.dlg, cd::kFolderLabel)), "c:\\data\\sub");
  EXPECT_EQ(drv::ListItems(drv::FindById(run.dlg, cd::kFileList)), (std::vector<std::string>{}));
  ASSERT_TRUE(drv::DoubleClickListItem(folders, "[..]"));
  EXPECT_EQ(drv::Text(drv::FindById(run.dlg, cd::kFolderLabel)), "c:\\data");

  // A file that does not exist is refused with a box; the dialog stays.
  run.TypeName("missing.txt");
  EXPECT_NE(run.OkExpectingBox("OK").find("File not found"), std::string::npos);
  EXPECT_TRUE(IsWindow(run.dlg));

  ASSERT_TRUE(drv::SelectListItem(drv::FindById(run.dlg, cd::kFileList), "b.txt"));
  EXPECT_EQ(drv::Text(drv::FindById(run.dlg, cd::kFileName)), "b.txt");
  drv::Click(drv::FindById(run.dlg, IDOK));
  EXPECT_EQ(run.Join(), TRUE);
  EXPECT_STREQ(run.file, "C:\\data\\b.txt");
  EXPECT_STREQ(run.title, "b.txt");
  EXPECT_EQ(run.ofn.nFileOffset, 8);
  EXPECT_EQ(run.ofn.nFileExtension, 10);
  EXPECT_EQ(run.ofn.nFilterIndex, 2u);
  EXPECT_EQ(run.error.load(), 0u);
}

TEST_F(Files, SaveAddsTheDefaultExtensionAndAsksBeforeReplacing) {
  FileRun run(OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, "log");
  run.Start(true);
  ASSERT_TRUE(run.dlg);
  EXPECT_EQ(drv::Text(run.dlg), "Save As");
  run.TypeName("a");
  EXPECT_EQ(run.OkExpectingBox("&No"), "C:\\data\\a.log already exists.\nDo you want to replace it?");
  EXPECT_TRUE(IsWindow(run.dlg));
  run.TypeName("new");
  drv::Click(drv::FindById(run.dlg, IDOK));
  EXPECT_EQ(run.Join(), TRUE);
  EXPECT_STREQ(run.file, "C:\\data\\new.log");
  EXPECT_EQ(run.ofn.Flags & OFN_EXTENSIONDIFFERENT, 0u);
}

TEST_F(Files, SaveIntoTooSmallABufferFailsWithTheSizeNeeded) {
  FileRun run(OFN_HIDEREADONLY);
  run.ofn.nMaxFile = 8;
  run.Start(true);
  ASSERT_TRUE(run.dlg);
  run.TypeName("long-name.txt");
  drv::Click(drv::FindById(run.dlg, IDOK));
  EXPECT_EQ(run.Join(), FALSE);
  EXPECT_EQ(run.error.load(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  WORD need;
  std::memcpy(&need, run.file, 2);
  EXPECT_EQ(need, std::strlen("C:\\data\\long-name.txt") + 1);
}

TEST_F(Files, CancelReturnsFalseWithoutError) {
  FileRun run(OFN_HIDEREADONLY);
  run.Start(false);
  ASSERT_TRUE(run.dlg);
  drv::Click(drv::FindById(run.dlg, IDCANCEL));
  EXPECT_EQ(run.Join(), FALSE);
  EXPECT_EQ(run.error.load(), 0u);
  EXPECT_STREQ(run.file, "");
}

// The list of file types shows a filter's name whole, one as long as the
// analyzer's log files': in the drop list beside its button (a scroll bar's
// width), inside its sunken edge with a pixel of margin each side.
TEST_F(Files, TheFileTypesShowTheirNamesWhole) {
  static constexpr char kLongFilter[] = "OrbScope log files (*.olf)\0*.olf\0Text files (*.txt)\0*.txt\0";
  FileRun run(OFN_HIDEREADONLY);
  run.ofn.lpstrFilter = kLongFilter;
  run.Start(false);
  ASSERT_TRUE(run.dlg);
  HWND types = drv::FindById(run.dlg, cd::kFileTypes);
  RECT r{};
  GetClientRect(types, &r);
  for (const char* name : {"OrbScope log files (*.olf)", "Text files (*.txt)"})
    EXPECT_LE(drv::TextWidth(types, name) + 2 + 2 + 2 + GetSystemMetrics(SM_CXVSCROLL), r.right) << name;
  // The columns keep their room: the drives beside the types, the buttons
  // to the right of both.
  RECT drives{}, ok{};
  GetWindowRect(types, &r);
  GetWindowRect(drv::FindById(run.dlg, cd::kDrives), &drives);
  GetWindowRect(drv::FindById(run.dlg, IDOK), &ok);
  EXPECT_LT(r.right, drives.left);
  EXPECT_LT(drives.right, ok.left);
  drv::Click(drv::FindById(run.dlg, IDCANCEL));
  EXPECT_EQ(run.Join(), FALSE);
}

// Records that are refused before any dialog shows, with their errors.
TEST(CommonDialogErrors, BadRecordsAreRefused) {
  char file[16] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn - 4;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = nullptr;
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
  ofn.lpstrFile = file;
  ofn.Flags = OFN_ENABLEHOOK;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_NOHOOK));

  LOGFONTA lf{};
  struct FontCase {
    DWORD flags;
    int min, max;
    DWORD error;
  } fonts[] = {
      {CF_PRINTERFONTS, 0, 0, CFERR_NOFONTS},
      {CF_SCREENFONTS | CF_LIMITSIZE, 20, 10, CFERR_MAXLESSTHANMIN},
      {CF_SCREENFONTS | CF_LIMITSIZE, 100, 200, CFERR_NOFONTS},
  };
  for (auto& c : fonts) {
    CHOOSEFONTA cf{};
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &lf;
    cf.Flags = c.flags;
    cf.nSizeMin = c.min;
    cf.nSizeMax = c.max;
    EXPECT_FALSE(ChooseFontA(&cf));
    EXPECT_EQ(CommDlgExtendedError(), c.error) << c.flags;
  }

  char what[8] = "";
  FINDREPLACEA fr{};
  fr.lStructSize = sizeof fr;
  fr.lpstrFindWhat = what;
  fr.wFindWhatLen = sizeof what;
  EXPECT_EQ(FindTextA(&fr), nullptr) << "no owner";
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_DIALOGFAILURE));

  EXPECT_EQ(GetFileTitleA("C:\\data\\report.log", what, sizeof what), 11) << "the size needed";
  EXPECT_EQ(GetFileTitleA("C:\\data\\a.log", what, sizeof what), 0);
  EXPECT_STREQ(what, "a.log");
}

// The find dialog's owner: a window that records what the dialog reports.
struct FindOwner {
  std::mutex mx;
  std::vector<std::pair<DWORD, std::string>> reports;
};
FindOwner* g_owner = nullptr;
UINT g_findMsg = 0;

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == g_findMsg && g_findMsg) {
    auto* fr = reinterpret_cast<FINDREPLACEA*>(lp);
    std::lock_guard<std::mutex> l(g_owner->mx);
    g_owner->reports.emplace_back(fr->Flags, fr->lpstrFindWhat);
    return 0;
  }
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(h, m, wp, lp);
}

TEST(FindDialog, ReportsEachSearchAndItsEndToTheOwner) {
  FindOwner owner;
  g_owner = &owner;
  g_findMsg = RegisterWindowMessageA(FINDMSGSTRING);
  char what[4] = "";
  FINDREPLACEA fr{};
  std::atomic<HWND> frame{nullptr}, find{nullptr};
  std::thread ui([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "FindOwner";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "FindOwner", "Viewer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    fr.lStructSize = sizeof fr;
    fr.hwndOwner = h;
    fr.Flags = FR_DOWN | FR_NOWHOLEWORD;
    fr.lpstrFindWhat = what;
    fr.wFindWhatLen = sizeof what;
    find = FindTextA(&fr);
    frame = h;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
      if (IsWindow(find) && IsDialogMessageA(find, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  HWND dlg = drv::WaitForWindow({-1, "", "Find"});
  ASSERT_TRUE(dlg);
  EXPECT_EQ(dlg, find.load());
  EXPECT_FALSE(drv::Enabled(drv::FindById(dlg, cd::kWholeWord))) << "FR_NOWHOLEWORD";
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, cd::kDown)), BST_CHECKED);
  HWND next = drv::FindById(dlg, IDOK);
  EXPECT_FALSE(drv::Enabled(next)) << "nothing to find yet";
  // The text is limited to the caller's buffer.
  drv::FocusAndType(drv::FindById(dlg, cd::kFindWhat), "abcdef");
  EXPECT_EQ(drv::Text(drv::FindById(dlg, cd::kFindWhat)), "abc");
  drv::Click(drv::FindById(dlg, cd::kMatchCase));
  drv::Click(drv::FindById(dlg, cd::kUp));
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, cd::kUp)), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(drv::FindById(dlg, cd::kDown)), BST_UNCHECKED);
  drv::Click(next);
  drv::Click(drv::FindById(dlg, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(dlg));
  {
    std::lock_guard<std::mutex> l(owner.mx);
    ASSERT_EQ(owner.reports.size(), 2u);
    EXPECT_EQ(owner.reports[0].first & (FR_FINDNEXT | FR_MATCHCASE | FR_DOWN | FR_DIALOGTERM),
              static_cast<DWORD>(FR_FINDNEXT | FR_MATCHCASE));
    EXPECT_EQ(owner.reports[0].second, "abc");
    EXPECT_EQ(owner.reports[1].first & (FR_FINDNEXT | FR_DIALOGTERM), static_cast<DWORD>(FR_DIALOGTERM));
  }
  PostMessageA(frame, WM_CLOSE, 0, 0);
  ui.join();
}

TEST(FontDialog, OffersFixedScreenFontsAndReturnsTheChoice) {
  LOGFONTA lf{};
  lf.lfHeight = -16;  // 12 points
  lf.lfWeight = FW_BOLD;
  std::strcpy(lf.lfFaceName, "courier new");
  CHOOSEFONTA cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_FORCEFONTEXIST | CF_NOSCRIPTSEL | CF_NOVERTFONTS |
             CF_INITTOLOGFONTSTRUCT;
  std::atomic<int> result{-1};
  std::thread ui([&] { result = ChooseFontA(&cf); });
  HWND dlg = drv::WaitForDialog();
  ASSERT_TRUE(dlg);
  HWND faces = drv::FindById(dlg, cd::kFaceList), styles = drv::FindById(dlg, cd::kStyleList),
       sizes = drv::FindById(dlg, cd::kSizeList);
  EXPECT_EQ(drv::ListItems(faces),
            (std::vector<std::string>{"Courier", "Courier New", "Fixedsys", "Lucida Console", "Terminal"}));
  auto selected = [](HWND list) {
    auto items = drv::ListItems(list);
    int i = drv::ListSelection(list);
    return i >= 0 ? items[static_cast<size_t>(i)] : std::string();
  };
  EXPECT_EQ(selected(faces), "Courier New");
  EXPECT_EQ(selected(styles), "Bold");
  EXPECT_EQ(selected(sizes), "12");
  ASSERT_TRUE(drv::SelectListItem(faces, "Terminal"));
  ASSERT_TRUE(drv::SelectListItem(styles, "Bold Italic"));
  ASSERT_TRUE(drv::SelectListItem(sizes, "14"));
  drv::Click(drv::FindById(dlg, IDOK));
  ui.join();
  EXPECT_EQ(result.load(), TRUE);
  EXPECT_STREQ(lf.lfFaceName, "Terminal");
  EXPECT_EQ(lf.lfHeight, -19);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfPitchAndFamily & 0x03, FIXED_PITCH);
  EXPECT_EQ(cf.iPointSize, 140);
  EXPECT_EQ(cf.nFontType, SCREEN_FONTTYPE | BOLD_FONTTYPE | ITALIC_FONTTYPE);
}

}  // namespace
