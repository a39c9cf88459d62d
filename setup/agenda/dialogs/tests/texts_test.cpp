// The resource library's texts are the ones the workers format: the windows
// load captions from it, the workers take their texts from the setup's table.
#include "shown.h"
#include "agenda/restart.h"

namespace {

TEST(ShownTexts, TheResourceLibraryCarriesTheWorkersTexts) {
  shown::Resources res;
  ASSERT_TRUE(res.lib);
  const DWORD ids[] = {14033, 14034, 14035, 14041, 14044, 14045, 14046, 14048, 14050, 14055, 14056, 14057,
                       14058, 14059, 14060, 14061, 14062, 14063, 14064, 14065, 14067, 14068, 14071, 14077,
                       15014, 15015, 15016, 15030, 15031, 15038, 15052, 15053, 15054, 15056, 15057, 15058};
  for (DWORD id : ids) {
    char text[512] = "";
    EXPECT_GT(DLGLoadString(id, text, sizeof text), 0) << id;
    EXPECT_STREQ(text, PRGString(id)) << id;
  }
}

}  // namespace

namespace {

std::atomic<int> g_ran{0};
DWORD CountingWorker(PROGRESS_TASK* task) {
  ++g_ran;
  PRGEnd(task, 1);
  return 1;
}

// A module without the progress dialog's template: no worker runs, and a
// restart asked that way has not happened.
TEST(ShownTexts, WithoutItsTemplateTheProgressRunsNothing) {
  PROGRESS_TASK task = PRGTask(PRG_CAPTION_COPYING, PRG_ICON_ANIMATION, CountingWorker, nullptr);
  EXPECT_EQ(PRGShowProgress(nullptr, &task), 0u);
  EXPECT_EQ(g_ran.load(), 0);
  EXPECT_EQ(task.Thread, nullptr);
  CARD_SLOT slot{};
  slot.Card.Slot = 1;
  slot.ResetResult = 0;
  EXPECT_NE(RSTRestartCardShown(nullptr, &slot), 0u);
}

}  // namespace
