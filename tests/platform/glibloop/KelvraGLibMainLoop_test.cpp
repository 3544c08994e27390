#include "KelvraGLibMainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kelvra {
namespace {

// Iterates the default main context until done() or the turns run out.
template <typename F>
bool IterateUntil(F done, int turns = 2000) {
  while (!done() && turns-- > 0) g_main_context_iteration(nullptr, TRUE);
  return done();
}

TEST(GLibMainLoop, DropsTheDeferredCallsOfOneOwnerOnly) {
  TGLibMainLoop loop;
  std::vector<std::string> ran;
  int a = 0, b = 0;
  loop.Defer(&a, [&] { ran.push_back("a1"); });
  loop.Defer(&b, [&] { ran.push_back("b1"); });
  loop.Defer(&a, [&] { ran.push_back("a2"); });
  loop.RemoveDeferred(&a);
  loop.Defer(&a, [&] { ran.push_back("a3"); });
  ASSERT_TRUE(IterateUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"b1", "a3"}), ran);
}

TEST(GLibMainLoop, TimersRunUntilTheyEndOrAreRemoved) {
  TGLibMainLoop loop;
  int ticks = 0, selfRemoved = 0;
  loop.AddTimer(this, 1, [&] { return ++ticks < 3; });
  uint64_t id = 0;
  id = loop.AddTimer(this, 1, [&] {
    ++selfRemoved;
    loop.RemoveTimer(id);  // removing itself from inside its own tick is safe
    return false;
  });
  ASSERT_TRUE(IterateUntil([&] { return ticks == 3 && selfRemoved == 1; }));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(3, ticks);
  EXPECT_EQ(1, selfRemoved);
}

TEST(GLibMainLoop, RunsTheWorkersSynchronisedCalls) {
  TGLibMainLoop loop;
  // Set inside the call itself: the main loop sees it as soon as the call has run there.
  std::atomic<bool> ranOnOwner{false};
  std::atomic<bool> delivered{false};
  std::thread worker([&] {
    delivered = loop.SyncQueue().Synchronize([&] { ranOnOwner = loop.SyncQueue().IsOwnerThread(); });
  });
  EXPECT_TRUE(IterateUntil([&] { return ranOnOwner.load(); }));
  worker.join();
  EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace kelvra
