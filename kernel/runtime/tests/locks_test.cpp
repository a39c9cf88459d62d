// The scoped holders of the global lock and of fast mutexes.
#include "runtime/locks.h"
#include "runtime_fixture.h"

namespace orb::rtm::test {
namespace {

class LockHolderTest : public RuntimeTest {};

// Lock and UnLock answer with the depth the lock is held at.
TEST_F(LockHolderTest, TheGlobalLockIsHeldForTheScopeAndGivenBackOnce) {
  {
    GlobalLock held;
    EXPECT_EQ(Lock(), 2u);
    EXPECT_EQ(UnLock(), 1u);
    {
      GlobalLock nested;
      EXPECT_EQ(Lock(), 3u);
      EXPECT_EQ(UnLock(), 2u);
    }
    EXPECT_EQ(Lock(), 2u);
    EXPECT_EQ(UnLock(), 1u);
  }
  EXPECT_EQ(Lock(), 1u);
  EXPECT_EQ(UnLock(), 0u);
}

TEST_F(LockHolderTest, UnderLockRunsUnderTheLockAndGivesItBack) {
  ULONG depth = UnderLock([] {
    ULONG d = Lock();
    UnLock();
    return d;
  });
  EXPECT_EQ(depth, 2u);
  EXPECT_EQ(Lock(), 1u);
  EXPECT_EQ(UnLock(), 0u);
}

TEST_F(LockHolderTest, AFastMutexIsHeldForTheScope) {
  FAST_MUTEX m;
  ExInitializeFastMutex(&m);
  {
    FastMutexLock held(&m);
    EXPECT_EQ(m.Owner, KeGetCurrentThread());
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    EXPECT_FALSE(ExTryToAcquireFastMutex(&m));
  }
  EXPECT_EQ(m.Owner, nullptr);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ASSERT_TRUE(ExTryToAcquireFastMutex(&m));
  ExReleaseFastMutex(&m);
}

}  // namespace
}  // namespace orb::rtm::test
