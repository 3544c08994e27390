// The headless hosts' loop: deferred calls by owner, timers, and the workers' synchronised calls.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KelvraBridgePollLoop.h"

namespace kelvra {
namespace {

TEST(BridgePollLoop, DeferredCallsRunInOrderAndGoWithTheirOwner) {
  TBridgePollLoop loop;
  std::vector<std::string> ran;
  // Both hold 0, so only their addresses tell the two owners apart.
  const int mine = 0;
  const int theirs = 0;
  loop.Defer(&mine, [&] { ran.push_back("a"); });
  loop.Defer(&theirs, [&] { ran.push_back("b"); });
  loop.Defer(&mine, [&] {
    ran.push_back("c");
    loop.Defer(&mine, [&] { ran.push_back("queued by c"); });
  });
  // Removal comes before the first turn, so "b" must not run while the calls queued around it keep
  // their order.
  loop.RemoveDeferred(&theirs);
  loop.Iterate(0);
  // A call queued by a call waits for the next turn.
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
  loop.Iterate(0);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "c", "queued by c"}));
}

TEST(BridgePollLoop, TimersTickUntilTheyDecline) {
  TBridgePollLoop loop;
  int ticks = 0;
  int removedTicks = 0;
  // Would go on ticking if it ran, so a failed removal shows in removedTicks.
  const uint64_t removed = loop.AddTimer(&loop, 1, [&] { return ++removedTicks > 0; });
  loop.RemoveTimer(removed);
  // Returns true at ticks 1 and 2 and false at 3, which ends the timer.
  loop.AddTimer(&loop, 1, [&] { return ++ticks < 3; });
  loop.RunUntil([&] { return ticks == 3; }, 5);
  // Further turns give a timer that ignored its false the chance to tick a fourth time.
  for (int i = 0; i < 5; ++i) loop.Iterate(2);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(removedTicks, 0);
}

TEST(BridgePollLoop, ServesSynchronisedCallsOfOtherThreads) {
  TBridgePollLoop loop;
  bool ranOnLoop = false;
  const std::thread::id loopThread = std::this_thread::get_id();
  std::thread worker([&] {
    EXPECT_TRUE(loop.SyncQueue().Synchronize(
        [&] { ranOnLoop = std::this_thread::get_id() == loopThread; }));
  });
  // The loop must turn before the join, since the worker's call is served from here.
  loop.RunUntil([&] { return ranOnLoop; });
  worker.join();
  EXPECT_TRUE(ranOnLoop);
}

TEST(BridgePollLoop, ReportsAReadableDescriptor) {
  TBridgePollLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(loop.Iterate(0, fds[0]));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // The byte is already in the pipe, so the longer timeout is just an upper bound.
  EXPECT_TRUE(loop.Iterate(1000, fds[0]));
  close(fds[1]);
  close(fds[0]);
}

}  // namespace
}  // namespace kelvra
