/*
 * Tests Event's manual-reset and auto-reset behaviour and which index WaitForAnyEvent returns. The
 * tests use zero, short, long and infinite timeouts, plus helper threads that set events later.
 * Zero-timeout waits act as polls. The last test counts voluntary context switches to show that
 * polls never sleep.
 */
#include "platform/win/event.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// Polls a condition for a bounded time; the bound is a safety net, never a speed claim.
template <typename Pred>
bool Eventually(Pred pred) {
  // 500 tries at 10 ms bound the wait near five seconds; pred is checked once more after the loop,
  // so the last try still counts.
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(EventReset::kManual);
  EXPECT_FALSE(e.Wait(0ms));
  e.Set();
  EXPECT_TRUE(e.Wait(0ms));
  EXPECT_TRUE(e.Wait(0ms));
  e.Reset();
  EXPECT_FALSE(e.Wait(10ms));
}

TEST(Event, AutoResetIsTakenByOneWait) {
  Event e(EventReset::kAuto, true);
  EXPECT_TRUE(e.Wait(0ms));
  // The initial set was consumed by the wait above, so the event is clear again.
  EXPECT_FALSE(e.Wait(10ms));
  e.Set();
  e.Set();  // two sets before a wait still release only one
  EXPECT_TRUE(e.Wait(0ms));
  EXPECT_FALSE(e.Wait(0ms));
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait) {
  Event e(EventReset::kAuto);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    e.Set();
  });
  EXPECT_TRUE(e.Wait(kInfinite));
  setter.join();
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event e(EventReset::kAuto);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (e.Wait(10s)) ++released;
    });
  }
  e.Set();
  ASSERT_TRUE(Eventually([&] { return released == 1; }));
  // Gives the second waiter time to be released wrongly before checking that the count is still 1.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(released, 1);
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 2);
}

TEST(Event, ManualResetReleasesEveryWaiter) {
  Event e(EventReset::kManual);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (e.Wait(10s)) ++released;
    });
  }
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 3);
}

TEST(WaitForAnyEvent, ReturnsLowestSetIndexAndTakesOnlyThatOne) {
  Event a(EventReset::kAuto), b(EventReset::kAuto), c(EventReset::kAuto);
  Event* events[] = {&a, &b, &c};
  b.Set();
  c.Set();
  // b and c are both set; the lowest index, 1, wins and only b is cleared, so c comes next.
  EXPECT_EQ(WaitForAnyEvent(events, 0ms), 1);
  EXPECT_EQ(WaitForAnyEvent(events, 0ms), 2);
  EXPECT_EQ(WaitForAnyEvent(events, 10ms), kWaitTimeout);
}

TEST(WaitForAnyEvent, ManualEventStaysSetAfterBeingReturned) {
  Event stop(EventReset::kManual), data(EventReset::kAuto);
  Event* events[] = {&stop, &data};
  stop.Set();
  EXPECT_EQ(WaitForAnyEvent(events, 0ms), 0);
  // A manual event is not cleared by being returned, so index 0 comes again.
  EXPECT_EQ(WaitForAnyEvent(events, 0ms), 0);
}

TEST(WaitForAnyEvent, WakesForALaterEventSetByAnotherThread) {
  Event a(EventReset::kAuto), b(EventReset::kAuto), c(EventReset::kManual);
  Event* events[] = {&a, &b, &c};
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    c.Set();
  });
  EXPECT_EQ(WaitForAnyEvent(events, kInfinite), 2);
  setter.join();
}

TEST(WaitForAnyEvent, ConcurrentSetsAreNeitherLostNorDoubled) {
  // A producer sets one of two auto-reset events per item and waits for the consumer to take it:
  // a set that falls between the consumer's scan and its sleep must still wake it.
  Event work(EventReset::kAuto), other(EventReset::kAuto), taken(EventReset::kAuto);
  Event* events[] = {&other, &work};
  constexpr int kItems = 2000;
  int counted[2] = {0, 0};
  std::thread consumer([&] {
    for (int i = 0; i < kItems; ++i) {
      const int index = WaitForAnyEvent(events, 10s);
      if (index == kWaitTimeout) return;
      ++counted[index];
      taken.Set();
    }
  });
  for (int i = 0; i < kItems; ++i) {
    (i % 3 == 0 ? other : work).Set();
    // Waiting for taken before the next set keeps at most one item pending, so a lost wakeup shows
    // as a timeout and a doubled one as a wrong count.
    ASSERT_TRUE(taken.Wait(10s));
  }
  consumer.join();
  // Items 0, 3, ..., 1998 go to other: (2000 + 2) / 3 = 667 of them.
  EXPECT_EQ(counted[0], (kItems + 2) / 3);
  EXPECT_EQ(counted[0] + counted[1], kItems);
}

TEST(WaitForAnyEvent, NegativeTimeoutIsAnImmediatePoll) {
  Event a(EventReset::kManual);
  Event* events[] = {&a};
  // A negative timeout never waits: it reports a timeout while the event is clear and index 0 once
  // it is set.
  EXPECT_EQ(WaitForAnyEvent(events, -5ms), kWaitTimeout);
  a.Set();
  EXPECT_EQ(WaitForAnyEvent(events, -5ms), 0);
}

long VoluntarySwitches() {
  rusage usage{};
  // RUSAGE_THREAD counts only the calling thread's switches, so other threads do not affect the
  // measurement.
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Stream threads poll their stop events once per frame: a poll must not put the thread to sleep.
TEST(WaitForAnyEvent, PollDoesNotGiveUpTheProcessor) {
  Event manual(EventReset::kManual);
  Event automatic(EventReset::kAuto);
  Event* events[] = {&manual, &automatic};
  const long before = VoluntarySwitches();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_FALSE(manual.Wait(0ms));
    ASSERT_EQ(WaitForAnyEvent(events, 0ms), kWaitTimeout);
  }
  // Under 10 switches across 2000 polls allows a few unrelated ones while ruling out a sleep per
  // poll.
  EXPECT_LT(VoluntarySwitches() - before, 10);
  automatic.Set();
  EXPECT_EQ(WaitForAnyEvent(events, 0ms), 1);
  EXPECT_EQ(WaitForAnyEvent(events, 0ms), kWaitTimeout);  // the auto-reset event was taken
}

}  // namespace
}  // namespace platform::win
