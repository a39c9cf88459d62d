// The main window against a connection-status pipe served by the test: it
// lists the calls of each answer, and when the call manager goes away and
// comes back (a restart of its service) it opens the pipe again and goes on
// polling instead of quitting.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "modemview/frame.h"
#include "pipe_helpers.h"
#include "testsupport/machine_root.h"
#include "win32/module.h"

namespace {

// A call manager's pipe: every request for all busy calls is answered with
// the calls of `calls` (0x92 before the last, 0x12 for the last).
class FakeCallManager {
 public:
  explicit FakeCallManager(std::vector<BYTE> calls) : calls_(std::move(calls)) {
    server_ = std::make_unique<TestPipe>();
    ok_ = server_->Ok();
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeCallManager() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    // The disconnect ends the server's own pending read, and the client's.
    DisconnectNamedPipe(server_->pipe);
    thread_.join();
    server_->Close();
  }
  bool Ok() const { return ok_; }
  std::atomic<int> requests{0};

 private:
  void Serve() {
    if (!ok_ || !server_->Accept()) return;
    for (;;) {
      std::vector<BYTE> request = server_->Read(2);
      if (request.size() != 2) return;
      ++requests;
      for (size_t i = 0; i < calls_.size(); ++i)
        if (!server_->Write(Record(calls_[i], 4, 'I', "200", "", i + 1 < calls_.size() ? 0x92 : 0x12))) return;
    }
  }
  std::vector<BYTE> calls_;
  std::unique_ptr<TestPipe> server_;
  bool ok_ = false;
  std::thread thread_;
};

int Pump() {
  MSG m;
  int n = 0;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&m);
    ++n;
  }
  return n;
}

std::string StatusPart(HWND frame, int part) {
  char text[300] = "";
  SendMessageA(GetDlgItem(frame, kStatusBarId), SB_GETTEXTA, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
  return text;
}

TEST(ModemViewFrameTest, ListsTheCallsAndReconnectsWhenTheCallManagerRestarts) {
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("MVWenu.dll", ORB_MVW_RES);
  ASSERT_NE(nullptr, LoadResourceLibrary("%s", "MVW"));
  ASSERT_TRUE(RegisterMainClass("K511_Monitor_Class", 301, nullptr));
  auto manager = std::make_unique<FakeCallManager>(std::vector<BYTE>{3, 7});
  ASSERT_TRUE(manager->Ok());
  auto* frame = new ModemViewFrame(nullptr);
  ASSERT_TRUE(frame->Create(nullptr));
  ASSERT_TRUE(frame->StartPipeClient());
  HWND h = frame->Handle();
  ASSERT_TRUE(orb::test::Eventually([&] {
    Pump();
    return frame->List()->RowCount() == 2;
  }));
  EXPECT_TRUE(frame->Polling());
  EXPECT_EQ("2 connections", StatusPart(h, 0));
  EXPECT_EQ("Response complete.", StatusPart(h, 1));

  // The service stops: the rows go, the window stays and waits.
  manager.reset();
  ASSERT_TRUE(orb::test::Eventually([&] {
    Pump();
    return frame->Reconnecting() && frame->List()->RowCount() == 0;
  }));
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ("No connection", StatusPart(h, 0));
  // It comes back with one call: the window opens the pipe again and lists it.
  manager = std::make_unique<FakeCallManager>(std::vector<BYTE>{5});
  ASSERT_TRUE(manager->Ok());
  ASSERT_TRUE(orb::test::Eventually([&] {
    Pump();
    return frame->List()->RowCount() == 1;
  }));
  EXPECT_EQ(1, frame->Reconnects());
  EXPECT_FALSE(frame->Reconnecting());
  EXPECT_EQ(5, frame->List()->RowRecord(0)[kCallIndex]);
  EXPECT_EQ("1 connection", StatusPart(h, 0));

  DestroyWindow(h);
  delete frame;
  manager.reset();
  FreeResourceLibrary();
}

}  // namespace
