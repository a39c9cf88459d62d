// The frame edit dialog's hex-edit fields, typed into as a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/frame_edit.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {
namespace {

class FrameEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(LoadResourceLibrary("ORBS"), nullptr); }
  static void TearDownTestSuite() { FreeResourceLibrary(); }
  void SetUp() override {
    parent = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                             nullptr);
    record = AllocTraceRecord(kTraceFrame, 0);
    ASSERT_NE(record, nullptr);
    record->sequence = 12;
    for (BYTE i = 0; i < 8; ++i) record->frame.object.bytes[i] = static_cast<BYTE>(0x10 + i);
    dialog = new FrameEditDialog(parent, record, nullptr);
    ASSERT_TRUE(dialog->Create(parent));
    data = dialog->Data()->Handle();
  }
  void TearDown() override {
    DestroyWindow(dialog->Handle());
    delete dialog;
    FreeTraceRecord(record);
    DestroyWindow(parent);
  }
  std::string Text() {
    char t[256] = "";
    GetWindowTextA(data, t, sizeof t);
    return t;
  }
  void Type(const std::string& s) {
    for (char c : s) SendMessageA(data, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 0);
  }
  void Key(UINT vk) { SendMessageA(data, WM_KEYDOWN, vk, 0); }
  void Caret(int at) { SendMessageA(data, EM_SETSEL, static_cast<WPARAM>(at), at); }
  std::pair<DWORD, DWORD> Selection() {
    DWORD a = 0, b = 0;
    SendMessageA(data, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
  }
  HWND parent = nullptr, data = nullptr;
  TraceRecord* record = nullptr;
  FrameEditDialog* dialog = nullptr;
};

TEST_F(FrameEditTest, TypingKeepsWholeCells) {
  char address[64] = "";
  GetWindowTextA(dialog->Address()->Handle(), address, sizeof address);
  EXPECT_STREQ(address, "10 11 12 13 14 15 16 17 ");
  char sequence[16] = "";
  GetDlgItemTextA(dialog->Handle(), 6068, sequence, sizeof sequence);
  EXPECT_STREQ(sequence, "12");

  Caret(0);
  Type("41");
  EXPECT_EQ(Text(), "41 ");
  EXPECT_EQ(dialog->Data()->ByteCount(), 1u);
  char count[64] = "";
  GetDlgItemTextA(dialog->Handle(), 6069, count, sizeof count);
  EXPECT_STREQ(count, "1 bytes held");
  Caret(0);
  Type("7");
  EXPECT_EQ(Text(), "07 41 ") << "a new cell in front";
  Caret(4);
  Type("5");
  EXPECT_EQ(Text(), "07 41 ") << "between a cell's digits nothing changes";
  Caret(3);
  Type("g");
  EXPECT_EQ(Text(), "07 41 ") << "not a hexadecimal digit";
  Type("\b");
  EXPECT_EQ(Text(), "41 ") << "backspace on the boundary after a cell removes it";
  Caret(0);
  Type("c");
  EXPECT_EQ(Text(), "0C 41 ");
}

TEST_F(FrameEditTest, KeysMoveByCellsAndOkSendsTheBytes) {
  Caret(0);
  Type("0741");
  EXPECT_EQ(Text(), "07 41 ");
  Caret(1);
  Key(VK_LEFT);
  EXPECT_EQ(Selection(), (std::pair<DWORD, DWORD>{0, 0})) << "left within the first cell";
  SendMessageA(data, WM_KEYDOWN, VK_SHIFT, 0);
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  SendMessageA(data, WM_KEYUP, VK_SHIFT, 0);
  EXPECT_EQ(Selection(), (std::pair<DWORD, DWORD>{0, 6})) << "two whole cells";
  Caret(0);
  Key(VK_DELETE);
  EXPECT_EQ(Text(), "41 ");
  BYTE bytes[4] = {};
  EXPECT_EQ(dialog->Data()->GetData(bytes, sizeof bytes), 1u);
  EXPECT_EQ(bytes[0], 0x41);
  TraceRecord* built = dialog->BuildRecord();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(+built->frame.storedLength, 1);
  EXPECT_EQ(+built->size, kTraceFrameHeaderSize + 1);
  EXPECT_EQ(TraceData(built)[0], 0x41);
  EXPECT_EQ(built->frame.object.bytes[7], 0x17);
  EXPECT_EQ(+built->sequence, 12u);
  std::free(built);
  // Every cell deleted: a record of no bytes.
  Key(VK_DELETE);
  EXPECT_EQ(Text(), "");
  built = dialog->BuildRecord();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(+built->frame.storedLength, 0);
  EXPECT_EQ(+built->size, kTraceFrameHeaderSize);
  std::free(built);
}

}  // namespace
}  // namespace orb::analyzer
