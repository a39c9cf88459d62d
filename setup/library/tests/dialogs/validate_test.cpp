// The field validator, kind by kind: what it removes, the limits and their
// messages, the beeps and where the caret goes.
#include "dlg_fixture.h"
#include "res/resource.h"
#include "ui/resources.h"

namespace {

using namespace dlgtest;

struct Case {
  DWORD flags;
  const char* input;
  BOOL valid;
  const char* text;     // what the field holds afterwards
  const char* message;  // the message box's text, "" for none
  int beeps;
  int caret;  // -1: not checked
};

const char kSub[] = "The only non numeric digit is 'P' \nat the beginning of this sub-address.";

const Case kCases[] = {
    // Kind 0: decimal digits, limits.
    {0, "12a3", FALSE, "123", "", 1, 2},
    {0, "123", TRUE, "123", "", 0, -1},
    {DLGFieldMax(0, 255), "256", FALSE, "25", "The highest value is : 255", 1, 2},
    {DLGFieldMax(0, 255), "255", TRUE, "255", "", 0, -1},
    {DLGFieldMax(0, 255), "99999999999999999999", FALSE, "9999999999999999999", "The highest value is : 255", 1, 19},
    {DLGFieldMin(0, 1), "0", FALSE, "1", "The lowest value is : 1.", 1, 0},
    {DLGFieldMin(0, 1), "", TRUE, "", "", 0, -1},
    {DLGFieldMin(0, 1) | DLG_FIELD_EMPTY, "", FALSE, "1", "The lowest value is : 1.", 1, 0},
    {DLGFieldMax(0, 255, 10, true), "5", FALSE, "10", "The lowest value is : 10.", 1, 0},
    {DLGFieldMax(0, 255, 10, true), "50", TRUE, "50", "", 0, -1},
    // Kind 1: hexadecimal digits, limits shown as 0x...
    {DLGFieldMax(1, 255), "1FF", FALSE, "1F", "The highest value is : 0xFF", 1, 2},
    {1, "1G2", FALSE, "12", "", 1, 1},
    {DLGFieldMin(1, 0x10), "F", FALSE, "10", "The lowest value is : 0x10.", 1, 0},
    {DLGFieldMax(1, 0xFFFF), "aBcD", TRUE, "aBcD", "", 0, -1},
    // Kinds 2 to 6 and 12: characters of a class.
    {2, "ab_1c", FALSE, "ab_c", "", 1, 3},
    {2, "abc", TRUE, "abc", "", 0, -1},
    {3, "a b-1", FALSE, "ab1", "", 1, 1},
    {4, "a \"b~", FALSE, "a b", "", 1, 2},
    {5, "A1 [", FALSE, "A1 ", "", 1, 3},
    {6, "file name?.txt", FALSE, "filename.txt", "", 1, 4},
    {6, "a!@#$%^&'().-_{}~\\b", TRUE, "a!@#$%^&'().-_{}~\\b", "", 0, -1},
    {12, "a\\b*c/d:e?f\"g<h>i|j", FALSE, "abcdefghij", "", 1, 1},
    {13, "any\\thing*", TRUE, "any\\thing*", "", 0, -1},
    // Kind 7: numbers joined by a separator.
    {DLGFieldList('.', 4, 255), "10.20.300.4", FALSE, "10.20.30.4", "The highest value is : 255", 1, 8},
    {DLGFieldList('.', 4, 255), "1.2.3.4.5", FALSE, "1.2.3.4", "", 1, 7},
    {DLGFieldList('.', 4, 255), "1a.2", FALSE, "1.2", "", 1, 1},
    {DLGFieldList('.', 4, 255), "1.2.3", TRUE, "1.2.3", "", 0, -1},
    // Kind 8: sub-addresses.
    {8, "", TRUE, "", "", 0, -1},
    {8, "p12", FALSE, "P12", "", 0, -1},
    {8, "P1x", FALSE, "P1", "", 1, 2},
    {8, "12345", FALSE, "1234", "", 1, 4},
    {8, "12a4", FALSE, "124", kSub, 1, 2},
    {8, "1234", TRUE, "1234", "", 0, -1},
    // Kinds 9 and 10: dates and times of three fields.
    {9, "1/2/2025/7", FALSE, "1/2/2025", "", 1, 8},
    {9, "1-2", FALSE, "12", "", 1, 1},
    {10, "10:20 PM", TRUE, "10:20 PM", "", 0, -1},
    {10, "10:2x", FALSE, "10:2", "", 1, 4},
    {10, "1:2:3:4", FALSE, "1:2:3", "", 1, 5},
    // Kind 11: numbers with wildcards by mode.
    {11, "12?*#", FALSE, "12", "", 1, 2},
    {11 | 0x10, "#12?*", TRUE, "#12?*", "", 0, -1},
    {11 | 0x10, "1#2", FALSE, "12", "", 1, 1},
    {11 | 0x20, "#1?", FALSE, "1?", "", 1, 0},
    {11 | 0x30, "ab#", TRUE, "ab#", "", 0, -1},
};

DLG_RECORD g_record;

TEST(FieldValidator, EveryKind) {
  HWND dlg = reinterpret_cast<HWND>(DLGRun(nullptr, IDD_LINE, &g_record, 0, 0));
  ASSERT_TRUE(dlg);
  HWND field = GetDlgItem(dlg, IDC_NUMBER);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("flags ") + std::to_string(c.flags) + " input \"" + c.input + "\"");
    SetWindowTextA(field, c.input);
    int beeps = orb::ui::BeepCount();
    Box box;
    if (c.message[0] != 0) {
      BoxAnswerer answer(dlg, field);
      EXPECT_EQ(DLGValidateField(dlg, IDC_NUMBER, EN_UPDATE, 0, c.flags), c.valid);
      box = answer.Join();
      EXPECT_EQ(box.caption, "WAN Adapters Setup");
      EXPECT_EQ(box.text, c.message);
      EXPECT_EQ(box.fieldShown, c.text) << "the field is corrected when the message tells why";
    } else {
      EXPECT_EQ(DLGValidateField(dlg, IDC_NUMBER, EN_UPDATE, 0, c.flags), c.valid);
    }
    char text[300] = "";
    GetWindowTextA(field, text, sizeof text);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(orb::ui::BeepCount() - beeps, c.beeps);
    if (c.caret >= 0) {
      DWORD s = 0, e = 0;
      SendMessageA(field, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
      EXPECT_EQ(static_cast<int>(s), c.caret);
      EXPECT_EQ(s, e);
      EXPECT_EQ(GetFocus(), field);
    }
  }
  DestroyWindow(dlg);
}

TEST(FieldValidator, EachLibraryItsOwnTexts) {
  HWND dlg = reinterpret_cast<HWND>(DLGRun(nullptr, IDD_LINE, &g_record, 0, 0));
  ASSERT_TRUE(dlg);
  // The profile editors' ids: their highest-value text here is the tooltip
  // text, which shows that the id came from the table set.
  DLGSetValidatorTexts({IDS_CAPTION, IDS_TIP_NAME, IDS_MINIMUM, IDS_SUBADDRESS});
  SetDlgItemTextA(dlg, IDC_NUMBER, "300");
  BoxAnswerer answer(dlg);
  EXPECT_FALSE(DLGValidateField(dlg, IDC_NUMBER, EN_UPDATE, 0, DLGFieldMax(0, 255)));
  EXPECT_EQ(answer.Join().text, "The name of the line");
  DLGSetValidatorTexts({IDS_CAPTION, IDS_MAXIMUM, IDS_MINIMUM, IDS_SUBADDRESS});
  // A control that does not exist is left alone.
  EXPECT_TRUE(DLGValidateField(dlg, 4242, EN_UPDATE, 0, 0));
  DestroyWindow(dlg);
}

}  // namespace

namespace {

// Another library's copy of the framework: templates and texts from its own
// resource library, under its own ids.
TEST(FieldValidator, TextsAndTemplatesOfAResourceLibrary) {
  HINSTANCE lib = orb::rc::LoadResourceModule(std::string(ORB_TEST_RESDIR) + "/SetupDlgTestenu.dll");
  ASSERT_TRUE(lib);
  HINSTANCE own = DLGModule();
  DLGSetModule(lib);
  DLGSetValidatorTexts({14000, 15013, 15014, 15041});
  DLG_RECORD record;
  HWND dlg = reinterpret_cast<HWND>(DLGRun(nullptr, IDD_EDITOR, &record, 0, 0));
  ASSERT_TRUE(dlg);
  EXPECT_EQ(drv::Text(dlg), "Timers");
  SetDlgItemTextA(dlg, IDC_NUMBER, "0");
  BoxAnswerer answer(dlg);
  EXPECT_FALSE(DLGValidateField(dlg, IDC_NUMBER, EN_UPDATE, 0, DLGFieldMin(0, 5)));
  Box b = answer.Join();
  EXPECT_EQ(b.caption, "Profiles editor");
  EXPECT_EQ(b.text, "The lowest value is: 5.");
  DestroyWindow(dlg);
  // The library's own dialog is not in the other module.
  EXPECT_EQ(DLGRun(nullptr, IDD_LINE, &record, 0, 0), 0);
  DLGSetModule(own);
  DLGSetValidatorTexts({IDS_CAPTION, IDS_MAXIMUM, IDS_MINIMUM, IDS_SUBADDRESS});
  orb::rc::FreeResourceModule(lib);
}

}  // namespace
