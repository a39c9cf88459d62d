// The pipe client: without a call manager, a message that comes in pieces,
// the service closing the pipe, the client destroyed while its read waits,
// and the request it writes.
#include <gtest/gtest.h>

#include <memory>

#include "pipe_helpers.h"
#include "testsupport/machine_root.h"

namespace {

using Codes = std::vector<WORD>;

class PipeClientTest : public ::testing::Test {
 protected:
  orb::test::TempMachineRoot root;
  Recorder recorder;
};

TEST_F(PipeClientTest, WithoutACallManagerReportsTheOpenFailure) {
  PipeClient client(recorder.hwnd, kPipeMessage);
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.notices.size() == 3; }));
  EXPECT_EQ((Codes{kPipeStarted, kPipeFailure, kPipeClosed}), recorder.Codes());
  EXPECT_EQ(kCannotOpen, recorder.notices[1].detail);
  EXPECT_EQ(static_cast<LPARAM>(ERROR_FILE_NOT_FOUND), recorder.notices[1].lp);
  EXPECT_FALSE(client.RequestAll()) << "nothing to write to";
}

TEST_F(PipeClientTest, AMessageInPiecesArrivesWholeAndTheRequestIsWritten) {
  TestPipe server;
  ASSERT_TRUE(server.Ok());
  PipeClient client(recorder.hwnd, kPipeMessage);
  ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.Codes() == Codes({kPipeStarted, kPipeOpen}); }));
  EXPECT_EQ(reinterpret_cast<LPARAM>(&client), recorder.notices[1].lp);
  ASSERT_TRUE(server.Accept());
  std::vector<BYTE> first = Record(3, 4, 'I', "200", "0612345678", 0x92), last = Record(7, 1, 'O');
  // The first record in three pieces, with a round trip of the request
  // between them so that the reader meets each piece on its own.
  ASSERT_TRUE(server.Write({first.begin(), first.begin() + 1}));
  ASSERT_TRUE(client.RequestAll());
  EXPECT_EQ((std::vector<BYTE>{1, 3}), server.Read(2));
  ASSERT_TRUE(server.Write({first.begin() + 1, first.begin() + 20}));
  ASSERT_TRUE(client.RequestAll());
  EXPECT_EQ((std::vector<BYTE>{1, 3}), server.Read(2));
  ASSERT_TRUE(server.Write({first.begin() + 20, first.end()}));
  ASSERT_TRUE(server.Write(last));
  ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.messages.size() == 2; }));
  EXPECT_EQ(first, recorder.messages[0]);
  EXPECT_EQ(last, recorder.messages[1]);
  EXPECT_EQ((59 << 8) | 0x92, recorder.notices[2].detail);
  EXPECT_EQ((59 << 8) | 0x12, recorder.notices[3].detail);

  // The service closes the pipe: a failure, then closed.
  server.Close();
  ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.notices.back().code == kPipeClosed; }));
  Codes codes = recorder.Codes();
  ASSERT_EQ(6u, codes.size());
  EXPECT_EQ(kPipeFailure, codes[4]);
  WORD sub = recorder.notices[4].detail;
  EXPECT_TRUE(sub == kCannotRead || sub == kNoResult || sub == kBadLengthRead) << sub;
}

TEST_F(PipeClientTest, DestroyedWhileItsReadWaitsPostsOnlyClosed) {
  TestPipe server;
  ASSERT_TRUE(server.Ok());
  auto client = std::make_unique<PipeClient>(recorder.hwnd, kPipeMessage);
  ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.Codes() == Codes({kPipeStarted, kPipeOpen}); }));
  ASSERT_TRUE(server.Accept());
  // Half a message: the reader waits for the rest.
  ASSERT_TRUE(server.Write({59, 0x12, 1}));
  client.reset();
  ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.notices.size() >= 3; }));
  EXPECT_EQ((Codes{kPipeStarted, kPipeOpen, kPipeClosed}), recorder.Codes());
  EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
