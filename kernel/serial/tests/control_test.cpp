// The serial control requests: record sizes, statuses and the records read back.
#include "support.h"

namespace serialtest {
namespace {

constexpr NTSTATUS kInvalid = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kTooSmall = static_cast<NTSTATUS>(0xC0000023);

struct GetCase {
  const char* name;
  ULONG code;
  ULONG size;
};

// Every request that copies a record out: its size, and a buffer one byte
// short fails without transferring anything.
TEST_F(SerialTest, RecordsCopiedOutHaveTheirSizes) {
  Begin();
  Port* p = OpenPort();
  const GetCase cases[] = {
      {"GET_TIMEOUTS", 0x1B0020, 20},   {"GET_WAIT_MASK", 0x1B0040, 4},  {"GET_BAUD_RATE", 0x1B0050, 4},
      {"GET_LINE_CONTROL", 0x1B0054, 3}, {"GET_CHARS", 0x1B0058, 6},     {"GET_HANDFLOW", 0x1B0060, 16},
      {"GET_MODEMSTATUS", 0x1B0068, 4}, {"GET_COMMSTATUS", 0x1B006C, 20}, {"GET_PROPERTIES", 0x1B0074, 64},
      {"GET_DTRRTS", 0x1B0078, 4},      {"CONFIG_SIZE", 0x1B0080, 4},    {"GET_STATS", 0x1B008C, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ULONG info = 99;
    Bytes got;
    EXPECT_EQ(Ioctl(p, c.code, {}, c.size - 1, &got, &info), kTooSmall);
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(Ioctl(p, c.code, {}, c.size + 8, &got, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, c.size);
  }
}

struct SetCase {
  const char* name;
  ULONG code;
  ULONG size;
  NTSTATUS shortStatus;
};

TEST_F(SerialTest, RecordsTakenInNeedTheirSizes) {
  Begin();
  Port* p = OpenPort();
  const SetCase cases[] = {
      {"SET_BAUD_RATE", 0x1B0004, 4, kTooSmall},    {"SET_QUEUE_SIZE", 0x1B0008, 8, kTooSmall},
      {"SET_LINE_CONTROL", 0x1B000C, 3, kTooSmall}, {"IMMEDIATE_CHAR", 0x1B0018, 1, kTooSmall},
      {"SET_TIMEOUTS", 0x1B001C, 20, kTooSmall},    {"SET_WAIT_MASK", 0x1B0044, 4, kTooSmall},
      {"PURGE", 0x1B004C, 4, kInvalid},             {"SET_CHARS", 0x1B005C, 6, kTooSmall},
      {"SET_HANDFLOW", 0x1B0064, 16, kTooSmall},    {"LSRMST_INSERT", 0x1B007C, 1, kTooSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ioctl(p, c.code, Bytes(c.size - 1, 0), 0), c.shortStatus);
  }
  EXPECT_EQ(board_.Count(0, STD_DATA_REQ), 0u);  // no immediate character went out
}

TEST_F(SerialTest, SettingsStoredAndReadBack) {
  Begin();
  Port* p = OpenPort();
  Bytes got;
  // The initial records.
  ASSERT_EQ(Ioctl(p, 0x1B0020, {}, 20, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, (Bytes{20, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
  ASSERT_EQ(Ioctl(p, 0x1B0050, {}, 4, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, U32(56000));
  ASSERT_EQ(Ioctl(p, 0x1B0054, {}, 3, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, (Bytes{0, 0, 8}));
  ASSERT_EQ(Ioctl(p, 0x1B0058, {}, 6, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, (Bytes{0, 0, 0, 0, 0x11, 0x13}));
  ASSERT_EQ(Ioctl(p, 0x1B0060, {}, 16, &got), STATUS_SUCCESS);
  Bytes hf = U32(0);
  for (ULONG v : {0u, 16384u, 8192u}) {
    Bytes b = U32(v);
    hf.insert(hf.end(), b.begin(), b.end());
  }
  EXPECT_EQ(got, hf);

  // Baud rates: listed ones, user-defined ones; 0 is refused.
  EXPECT_EQ(Ioctl(p, 0x1B0004, U32(9600), 0), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(p, 0x1B0004, U32(12345), 0), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(p, 0x1B0004, U32(0), 0), kInvalid);
  ASSERT_EQ(Ioctl(p, 0x1B0050, {}, 4, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, U32(12345));

  // Line control: 7E1 taken, mark parity or 9 bits refused.
  EXPECT_EQ(Ioctl(p, 0x1B000C, {0, 2, 7}, 0), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(p, 0x1B000C, {0, 3, 7}, 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B000C, {0, 0, 9}, 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B000C, {3, 0, 8}, 0), kInvalid);
  ASSERT_EQ(Ioctl(p, 0x1B0054, {}, 3, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, (Bytes{0, 2, 7}));

  // Wait masks from 0x2000 up are refused.
  EXPECT_EQ(Ioctl(p, 0x1B0044, U32(0x2000), 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B0044, U32(0x1FFF), 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B0040, {}, 4, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, U32(0x1FFF));

  // Handflow checks.
  auto handflow = [](ULONG control, ULONG replace) {
    Bytes in;
    for (ULONG v : {control, replace, 100u, 50u}) {
      Bytes b = U32(v);
      in.insert(in.end(), b.begin(), b.end());
    }
    return in;
  };
  EXPECT_EQ(Ioctl(p, 0x1B0064, handflow(0x04, 0), 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B0064, handflow(0, 0x20), 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B0064, handflow(0x03, 0), 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B0064, handflow(0x02, 0xC3), 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B0060, {}, 16, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, handflow(0x02, 0xC3));

  // DTR under DTR handshake refused; RTS in any mode taken.
  EXPECT_EQ(Ioctl(p, 0x1B0024, {}, 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B0028, {}, 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B0030, {}, 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B0078, {}, 4, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, U32(0x02));
  EXPECT_EQ(board_.On(0).back().Data, (Bytes{0x13, 0x01, 0x02}));

  // The escape character may not be a flow character, in either order.
  EXPECT_EQ(Ioctl(p, 0x1B007C, {0x11}, 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B007C, {0xFE}, 0), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(p, 0x1B005C, {0, 0, 0, 0, 0xFE, 0x13}, 0), kInvalid);
  EXPECT_EQ(Ioctl(p, 0x1B005C, {1, 2, 3, 4, 0x11, 0x13}, 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B0058, {}, 6, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 0x11, 0x13}));
  EXPECT_EQ(Ioctl(p, 0x1B0064, handflow(0, 0x04), 0), STATUS_SUCCESS);
  EXPECT_EQ(Ioctl(p, 0x1B007C, {0xFD}, 0), kInvalid);  // error replacement on
  EXPECT_EQ(Ioctl(p, 0x1B007C, {0x00}, 0), STATUS_SUCCESS);

  // Requests without records; the private one; the rest not implemented.
  EXPECT_EQ(Ioctl(p, 0x1B002C, {}, 0), STATUS_SUCCESS);
  ULONG info = 9;
  EXPECT_EQ(Ioctl(p, 0x1B3E80, {}, 2, &got, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(Ioctl(p, 0x1B3E80, {}, 4, &got, &info), STATUS_SUCCESS);
  EXPECT_EQ(got, U32(0));
  for (ULONG code : {0x1B0070u, 0x1B0084u, 0x1B0088u, 0x1B0094u, 0x2A0004u}) {
    EXPECT_EQ(Ioctl(p, code, {}, 64), STATUS_NOT_IMPLEMENTED) << std::hex << code;
  }
}

// The handflow record as the serial interface lays it out (little-endian).
Bytes Handflow(ULONG control, ULONG replace, LONG xon, LONG xoff) {
  Bytes in;
  for (ULONG v : {control, replace, static_cast<ULONG>(xon), static_cast<ULONG>(xoff)}) {
    for (int shift = 0; shift < 32; shift += 8) in.push_back(static_cast<UCHAR>(v >> shift));
  }
  return in;
}

// The XON and XOFF limits are byte counts of the receive buffer: a negative
// one, or one beyond the buffer, is refused and the stored record kept.
TEST_F(SerialTest, HandflowLimitsCheckedAgainstTheReceiveBuffer) {
  Begin();
  Port* p = OpenPort();
  struct Case {
    LONG xon, xoff;
    NTSTATUS status;
  };
  const Case cases[] = {
      {100, 50, STATUS_SUCCESS},       {0, 0, STATUS_SUCCESS},        {32768, 32768, STATUS_SUCCESS},
      {32769, 0, kInvalid},            {0, 32769, kInvalid},          {-1, 0, kInvalid},
      {0, -1, kInvalid},               {0, INT32_MIN, kInvalid},      {INT32_MIN, 0, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xon << " " << c.xoff);
    ASSERT_EQ(Ioctl(p, 0x1B0064, Handflow(0, 0, 100, 50), 0), STATUS_SUCCESS);
    EXPECT_EQ(Ioctl(p, 0x1B0064, Handflow(0x01, 0x02, c.xon, c.xoff), 0), c.status);
    Bytes got;
    ASSERT_EQ(Ioctl(p, 0x1B0060, {}, 16, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, c.status == STATUS_SUCCESS ? Handflow(0x01, 0x02, c.xon, c.xoff) : Handflow(0, 0, 100, 50));
  }
  // A smaller receive buffer brings limits beyond it within it, so that the
  // record read back is taken again.
  Bytes sizes = U32(1024);
  Bytes out = U32(1024);
  sizes.insert(sizes.end(), out.begin(), out.end());
  ASSERT_EQ(Ioctl(p, 0x1B0064, Handflow(0x01, 0x02, 16384, 100), 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B0008, sizes, 0), STATUS_SUCCESS);
  Bytes got;
  ASSERT_EQ(Ioctl(p, 0x1B0060, {}, 16, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, Handflow(0x01, 0x02, 512, 100));
  EXPECT_EQ(Ioctl(p, 0x1B0064, got, 0), STATUS_SUCCESS);
}

TEST_F(SerialTest, PropertiesRecord) {
  Begin();
  Port* p = OpenPort();
  Bytes got;
  ASSERT_EQ(Ioctl(p, 0x1B0074, {}, 64, &got), STATUS_SUCCESS);
  auto u16 = [&](size_t at) { return static_cast<ULONG>(got[at] | got[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<ULONG>(got[at] | got[at + 1] << 8 | got[at + 2] << 16 | got[at + 3] << 24); };
  EXPECT_EQ(u16(0), 64u);
  EXPECT_EQ(u16(2), 2u);
  EXPECT_EQ(u32(4), 1u);
  EXPECT_EQ(u32(12), 32768u);
  EXPECT_EQ(u32(16), 32768u);
  EXPECT_EQ(u32(20), 0x10000000u);
  EXPECT_EQ(u32(24), 6u);
  EXPECT_EQ(u32(28), 0xF7u);
  EXPECT_EQ(u32(32), 0x52u);
  EXPECT_EQ(u32(36), 0x1007FFFFu);
  EXPECT_EQ(u16(40), 0x000Fu);
  EXPECT_EQ(u16(42), 0x0707u);
  EXPECT_EQ(u32(44), 32768u);
  EXPECT_EQ(u32(48), 32768u);
  // Accepted queue sizes become the current ones.
  Bytes sizes = U32(4096);
  Bytes out = U32(8192);
  sizes.insert(sizes.end(), out.begin(), out.end());
  ASSERT_EQ(Ioctl(p, 0x1B0008, sizes, 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B0074, {}, 64, &got), STATUS_SUCCESS);
  EXPECT_EQ(u32(44), 8192u);
  EXPECT_EQ(u32(48), 4096u);
}

TEST_F(SerialTest, QueueSizeBeyondTheMaximumTellsTheAdministrator) {
  Begin();
  Port* p = OpenPort();
  Bytes sizes = U32(1024);
  Bytes out = U32(65536);
  sizes.insert(sizes.end(), out.begin(), out.end());
  EXPECT_EQ(Ioctl(p, 0x1B0008, sizes, 0), kInvalid);
  EXPECT_TRUE(LoggedText(0xE800000E, "65536 bytes for port COM3 (max=32768)"));
  sizes = U32(40000);
  out = U32(1024);
  sizes.insert(sizes.end(), out.begin(), out.end());
  EXPECT_EQ(Ioctl(p, 0x1B0008, sizes, 0), kInvalid);
  EXPECT_TRUE(LoggedText(0xE800000F, "40000 bytes for port COM3 (max=32768)"));
  Bytes got;
  ASSERT_EQ(Ioctl(p, 0x1B0074, {}, 64, &got), STATUS_SUCCESS);
  EXPECT_EQ(got[44] | got[45] << 8, 32768);  // unchanged
}

TEST_F(SerialThreads, UserDefinedBaudPacesWrites) {
  Begin();
  Port* p = OpenPort();
  ASSERT_EQ(Ioctl(p, 0x1B0004, U32(12345), 0), STATUS_SUCCESS);
  Req w(1000, Bytes(1000, 0x55));
  ULONG info = 0;
  ASSERT_EQ(Write(p, &w.r, &info), STATUS_PENDING);
  // 1000 x 9000 / 12345 = 729 ms, less 16 = 713.
  Run(710);
  EXPECT_FALSE(w.IsDone());
  Run(10);
  ASSERT_TRUE(w.IsDone());
  EXPECT_EQ(w.Info(), 1000u);
}

TEST_F(SerialThreads, ParityEmulatedOnTransmitWhileCarrierIsOn) {
  Begin();
  Port* p = OpenPort();
  Signals(p, 0x09);  // CTS and DCD
  ASSERT_EQ(Ioctl(p, 0x1B000C, {0, 1, 7}, 0), STATUS_SUCCESS);  // 7O1
  Req w(3, {0x41, 0x43, 0xFF});
  ULONG info = 0;
  ASSERT_EQ(Write(p, &w.r, &info), STATUS_SUCCESS);
  // 0x41 has two ones: odd parity sets the bit; 0x43 three: it stays clear;
  // 0xFF is masked to 0x7F (seven ones).
  ASSERT_EQ(board_.Count(0, STD_DATA_REQ), 1u);
  EXPECT_EQ(board_.On(0).back().Data, (Bytes{0xC1, 0x43, 0x7F}));
  // The immediate character bypasses the queue with the same emulation.
  ASSERT_EQ(Ioctl(p, 0x1B0018, {0x41}, 0), STATUS_SUCCESS);
  EXPECT_EQ(board_.On(0).back().Code, STD_DATA_REQ);
  EXPECT_EQ(board_.On(0).back().Data, (Bytes{0xC1}));
}

TEST_F(SerialThreads, XoffAndBreakHoldTransmission) {
  Begin();
  Port* p = OpenPort();
  Signals(p, 0x01);
  ASSERT_EQ(Ioctl(p, 0x1B0038, {}, 0), STATUS_SUCCESS);  // SET_XOFF
  Bytes st;
  ASSERT_EQ(Ioctl(p, 0x1B006C, {}, 20, &st), STATUS_SUCCESS);
  EXPECT_EQ(st[4], 0x08);
  SetTimeouts(p, 0, 0, 0, 0, 1000);
  Req w(5, Bytes(5, 1));
  ULONG info = 0;
  ASSERT_EQ(Write(p, &w.r, &info), STATUS_PENDING);
  EXPECT_EQ(board_.Count(0, STD_DATA_REQ), 0u);
  ASSERT_EQ(Ioctl(p, 0x1B003C, {}, 0), STATUS_SUCCESS);  // SET_XON
  ASSERT_TRUE(w.IsDone());
  EXPECT_EQ(board_.Count(0, STD_DATA_REQ), 1u);
  ASSERT_EQ(Ioctl(p, 0x1B0010, {}, 0), STATUS_SUCCESS);  // BREAK_ON
  ASSERT_EQ(Ioctl(p, 0x1B006C, {}, 20, &st), STATUS_SUCCESS);
  EXPECT_EQ(st[4], 0x20);
  Req w2(5, Bytes(5, 2));
  ASSERT_EQ(Write(p, &w2.r, &info), STATUS_PENDING);
  ASSERT_EQ(Ioctl(p, 0x1B0014, {}, 0), STATUS_SUCCESS);  // BREAK_OFF
  ASSERT_TRUE(w2.IsDone());
  EXPECT_EQ(board_.Count(0, STD_DATA_REQ), 2u);
}

TEST_F(SerialTest, StatisticsCountAndClear) {
  Begin();
  Port* p = OpenPort();
  Data(p, Bytes(7, 1));
  Req w(5, Bytes(5, 2));
  ULONG info = 0;
  ASSERT_EQ(Write(p, &w.r, &info), STATUS_SUCCESS);
  Bytes s;
  ASSERT_EQ(Ioctl(p, 0x1B008C, {}, 24, &s), STATUS_SUCCESS);
  EXPECT_EQ(s[0], 7);
  EXPECT_EQ(s[4], 5);
  ASSERT_EQ(Ioctl(p, 0x1B0090, {}, 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B008C, {}, 24, &s), STATUS_SUCCESS);
  EXPECT_EQ(s, Bytes(24, 0));
}

TEST_F(SerialTest, WaitRefusedWithoutMaskAndReplacedByTheNext) {
  Begin();
  Port* p = OpenPort();
  ULONG info = 0;
  Req none(4);
  EXPECT_EQ(DeviceControl(p, 0x1B0048, &none.r, 0, &info), kInvalid);
  ASSERT_EQ(Ioctl(p, 0x1B0044, U32(0x0001), 0), STATUS_SUCCESS);
  EXPECT_EQ(board_.Count(0, DM_RS232_DCE_REQ), 0u);
  Req first(4);
  ASSERT_EQ(DeviceControl(p, 0x1B0048, &first.r, 0, &info), STATUS_PENDING);
  EXPECT_EQ(board_.Count(0, DM_RS232_DCE_REQ), 0u);  // no signal waited for
  Req second(4);
  ASSERT_EQ(DeviceControl(p, 0x1B0048, &second.r, 0, &info), STATUS_PENDING);
  ASSERT_TRUE(first.IsDone());
  EXPECT_EQ(first.Status(), STATUS_SUCCESS);
  EXPECT_EQ(first.Got(), U32(0));
  Data(p, {0x33});
  ASSERT_TRUE(second.IsDone());
  EXPECT_EQ(second.Got(), U32(0x0001));
}

}  // namespace
}  // namespace serialtest
