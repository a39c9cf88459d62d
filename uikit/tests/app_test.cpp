// Application services: the language's resource library, versions, system
// error texts, the message boxes with their captions and flags, dialogs run
// modally, and the message loop with its main window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "uikit/app.h"
#include "win32/version.h"

ORB_VERSION_RECORD("FileVersionNumbers=4.16.0.1200\n"
                   "OriginalFileName=KITAPP.EXE\n"
                   "LegalCopyright=Copyright \xA9 2026 Corvane\n"
                   "FileVersion=4.16.0.1200\n"
                   "FileDescription=Kit services test\n");

namespace {

struct Box {
  HWND owner;
  std::string text, caption;
  UINT flags;
};
std::vector<Box> g_boxes;
int g_answer = IDOK;

int RecordBox(HWND owner, const char* text, const char* caption, UINT flags) {
  g_boxes.push_back({owner, text, caption, flags});
  return g_answer;
}

struct BoxRecorder {
  BoxRecorder() {
    g_boxes.clear();
    SetMessageBoxProc(RecordBox);
  }
  ~BoxRecorder() { SetMessageBoxProc(nullptr); }
};

TEST(ResourceLibraryTest, AMissingLanguageFallsBackToEnglish) {
  BoxRecorder boxes;
  setenv("ORB_USER_LANGUAGE", "deu", 1);
  char language[8];
  GetLanguageAbbrev(language, sizeof language);
  EXPECT_STREQ("DEU", language);
  HINSTANCE h = LoadResourceLibrary("Kit%s", "Test");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(h, GetResourceInstance());
  char text[64];
  EXPECT_EQ(7, LoadText(IDS_UI_CONFIRM, text, sizeof text));
  EXPECT_STREQ("Confirm", text);
  EXPECT_EQ(0, LoadText(4242, text, sizeof text));
  EXPECT_STREQ("", text);
  EXPECT_EQ("Confirm", LoadedText(IDS_UI_CONFIRM));
  EXPECT_EQ("", LoadedText(4242));
  EXPECT_EQ(18, FormatText(text, 100, 3u, "board"));
  EXPECT_STREQ("3 item(s) in board", text);
  int major = 0, minor = 0;
  EXPECT_EQ(0, ReadFileVersion(h, &major, &minor));  // a library without a version
  EXPECT_EQ(-1, major);
  EXPECT_EQ(-1, minor);
  FreeResourceLibrary();
  EXPECT_TRUE(g_boxes.empty());

  EXPECT_EQ(nullptr, LoadResourceLibrary("Missing"));
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Critical Error", g_boxes[0].caption);
  EXPECT_EQ(0u, g_boxes[0].text.find("Cannot load resources from 'Missingenu.dll'. Application will not run (error #"))
      << g_boxes[0].text;
  FreeResourceLibrary();
  unsetenv("ORB_USER_LANGUAGE");
}

TEST(VersionTest, FileVersionGivesMajorAndMinor) {
  int major = 0, minor = 0;
  EXPECT_EQ(1, ReadFileVersion(nullptr, &major, &minor));
  EXPECT_EQ(4, major);
  EXPECT_EQ(16, minor);
}

TEST(SystemErrorTest, TheNumberIsAddedOnlyWhenItFits) {
  char text[64];
  EXPECT_EQ(17, FormatSystemError(5, text, 20));
  EXPECT_STREQ("Access is denied.", text);
  FormatSystemError(5, text, sizeof text);
  EXPECT_STREQ("Access is denied. (#00000005h)", text);
}

TEST(MessageBoxTest, KindsCarryTheirCaptionsAndFlags) {
  BoxRecorder boxes;
  HWND owner = CreateWindowExA(0, "static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  g_answer = IDYES;
  EXPECT_EQ(IDYES, ShowConfirm(nullptr, "Delete %s?", "line 2"));
  ShowConfirm(owner, 101, 7);
  ShowError(owner, "bad %u", 9u);
  ShowRetryCancel(nullptr, 65006, 12u);
  ASSERT_EQ(4u, g_boxes.size());
  EXPECT_EQ("Delete line 2?", g_boxes[0].text);
  EXPECT_EQ("Confirm", g_boxes[0].caption);
  EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL | MB_SETFOREGROUND), g_boxes[0].flags);
  EXPECT_EQ("Window 7", g_boxes[1].text);
  EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), g_boxes[1].flags);
  EXPECT_EQ(owner, g_boxes[1].owner);
  EXPECT_EQ("Error", g_boxes[2].caption);
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), g_boxes[2].flags);
  EXPECT_EQ("Out of memory (cannot allocate 12 bytes).", g_boxes[3].text);
  EXPECT_EQ(static_cast<UINT>(MB_RETRYCANCEL | MB_ICONQUESTION | MB_TASKMODAL | MB_SETFOREGROUND), g_boxes[3].flags);

  // A long text is cut to the box's 256 characters.
  ShowWarning(owner, "%s", std::string(400, 'w').c_str());
  EXPECT_EQ(256u, g_boxes.back().text.size());
  DestroyWindow(owner);
}

TEST(MessageBoxTest, ApiErrorShowsTheSystemTextAsItStands) {
  BoxRecorder boxes;
  SetLastError(2);
  ShowApiError(nullptr, IDS_UI_CANNOT_CREATE_WINDOW, "KitFrame");
  SetLastError(193);
  ShowApiError(nullptr, 0);
  ASSERT_EQ(2u, g_boxes.size());
  EXPECT_EQ("Cannot create window 'KitFrame': The system cannot find the file specified. (#00000002h)",
            g_boxes[0].text);
  EXPECT_EQ("Windows(TM) API Error", g_boxes[0].caption);
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), g_boxes[0].flags);
  EXPECT_EQ("%1 is not a valid Win32 application. (#000000c1h)", g_boxes[1].text);
}

struct ScriptedDialog : UiDialog {
  int validations = 0;
  int allowAt = 2;
  int nested = -1;
  bool deleteOnInit = false;
  UiButton* ok = nullptr;
  ScriptedDialog() : UiDialog(nullptr, 200, nullptr) {}
  void OnInitDialog() override {
    UiDialog::OnInitDialog();
    nested = DoModal();  // a second loop is refused
    PostMessageA(hwnd_, WM_COMMAND, deleteOnInit ? 999 : IDOK, 0);
  }
  int Validate() override {
    if (++validations < allowAt) {
      PostMessageA(hwnd_, WM_COMMAND, IDOK, 0);
      return 0;
    }
    return 1;
  }
  LRESULT OnCommand(UINT id, HWND control, WORD code) override {
    if (LOWORD(id) == 999) {
      delete this;  // ends the loop with IDCANCEL on the way out
      return 1;
    }
    return UiDialog::OnCommand(id, control, code);
  }
};

TEST(UiDialogTest, OkClosesOnlyWhenValidateAllowsIt) {
  auto* d = new ScriptedDialog;
  auto* ok = new UiButton(nullptr, IDOK, nullptr);
  d->AddChild(ok);
  EXPECT_EQ(IDOK, d->DoModal());
  EXPECT_EQ(2, d->validations);
  EXPECT_EQ(0, d->nested);
  EXPECT_FALSE(d->KitFlags() & UIF_MODAL);
  EXPECT_FALSE(ok->KitFlags() & (UIF_PARENTFONT | UIF_DIALOGUNITS | UIF_CREATECHILD));
  delete d;
}

TEST(UiDialogTest, DeletingTheDialogInsideItsLoopEndsItWithCancel) {
  auto* d = new ScriptedDialog;
  d->deleteOnInit = true;
  EXPECT_EQ(IDCANCEL, d->DoModal());  // d is gone: DoModal must not touch it again
}

// Notifications from controls whose ids are 1, 2, 6 and 7 (a notifying OK
// button taking the focus, an edit whose text changed) are not the commands
// with those ids: only the command itself closes the dialog.
struct NotifiedDialog : UiDialog {
  int validations = 0;
  bool reachedEnd = false;
  NotifiedDialog() : UiDialog(nullptr, 200, nullptr) {}
  void OnInitDialog() override {
    UiDialog::OnInitDialog();
    const std::pair<WORD, WORD> notes[] = {
        {IDOK, BN_SETFOCUS}, {IDOK, EN_CHANGE},      {IDCANCEL, BN_KILLFOCUS},
        {IDYES, EN_CHANGE},  {IDNO, BN_DOUBLECLICKED}, {IDCANCEL, EN_SETFOCUS}};
    for (auto [id, code] : notes)
      SendMessageA(hwnd_, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(hwnd_, id)));
    PostMessageA(hwnd_, WM_COMMAND, 999, 0);
  }
  int Validate() override {
    ++validations;
    return 1;
  }
  LRESULT OnCommand(UINT id, HWND control, WORD code) override {
    if (id == 999) {
      reachedEnd = true;
      EndDialog(hwnd_, 42);
      return 1;
    }
    return UiDialog::OnCommand(id, control, code);
  }
};

TEST(UiDialogTest, ControlNotificationsWithTheIdsOfOkOrCancelDoNotCloseIt) {
  NotifiedDialog d;
  EXPECT_EQ(42, d.DoModal());
  EXPECT_TRUE(d.reachedEnd);
  EXPECT_EQ(0, d.validations);
}

struct Main : UiWindow {
  static int deleted;
  int offered = 0;
  Main() : UiWindow(nullptr, "Main", nullptr) { style_ = WS_OVERLAPPEDWINDOW; }
  ~Main() override { ++deleted; }
  const char* ClassName() override { return "KitTestMain"; }
  int PreTranslate(MSG* msg) override {
    if (msg->message == WM_APP + 1) {
      ++offered;
      PostMessageA(hwnd_, WM_CLOSE, 0, 0);
      return 1;
    }
    return 0;
  }
};
int Main::deleted = 0;

TEST(MessageLoopTest, TheMainWindowEndsTheLoopAndIsDeleted) {
  ASSERT_NE(0, RegisterMainClass("KitTestMain", 0, nullptr));
  auto* main = new Main;
  ASSERT_EQ(1, ShowMainWindow(main, SW_SHOW));
  EXPECT_EQ(main, GetMainWindow());
  EXPECT_TRUE(main->KitFlags() & UIF_MAINWINDOW);
  PostMessageA(main->Handle(), WM_APP + 1, 0, 0);
  EXPECT_EQ(0, RunMessageLoop());
  EXPECT_EQ(1, Main::deleted);
  EXPECT_EQ(nullptr, GetMainWindow());
}

}  // namespace
