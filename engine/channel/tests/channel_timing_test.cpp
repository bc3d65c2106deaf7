#include "engine/channel/channel_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine::channel {
namespace {

struct PauseCase {
  std::uint32_t previous;
  std::uint32_t stamp;
  int waiting;
  int expected;
};

TEST(FramePause, FollowsTimeStampsAndShortensWhenFramesPileUp) {
  const PauseCase cases[] = {
      {1000, 1040, 0, 40},          // 25 fps
      {1040, 1080, 0, 40},
      {1000, 1500, 0, 40},          // a jump above 400 ms
      {1000, 1400, 0, 400},         // 400 ms is still a pause
      {1040, 1000, 0, 40},          // backwards
      {1000, 1000, 0, 40},          // no step
      {1000, 1120, 8, 90},          // 120 ms with 8 waiting
      {1000, 1120, 5, 120},         // five waiting are not a pile-up
      {1000, 1080, 6, 60},          // above 60: 20 less
      {1000, 1040, 6, 30},          // above 30: 10 less
      {1000, 1030, 6, 30},          // 30 stays
      {0xFFFFFFF0u, 0x18u, 0, 40},  // the device clock wraps: a 40 ms step
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FramePauseMs(c.previous, c.stamp, 1, c.waiting), c.expected)
        << c.previous << " -> " << c.stamp << " with " << c.waiting << " waiting";
  }
}

TEST(FramePause, TimeUnitDividesTheStep) { EXPECT_EQ(FramePauseMs(0, 400, 10, 0), 40); }

TEST(PacingSleep, SettlesWithinOneFrameAheadAndWorksABacklogOff) {
  struct Case {
    int pause, elapsed, waiting, expected;
  } cases[] = {
      {40, 10, 0, 34},   // ring drained: a little longer, so frames gather
      {40, 10, 1, 34},
      {40, 40, 1, 0},
      {40, 10, 2, 26},   // one frame ahead: what the drained pace added, taken back
      {40, 37, 2, 0},
      {40, 10, 3, 10},   // two ahead: half the pause
      {40, 5, 5, 5},     // four ahead: a quarter
      {40, 1, 12, 2},    // a full ring drains at ten times the pace
      {40, 25, 3, 0},    // decoding took the shortened pause already
      {400, 0, 3, 200},  // long pauses shrink in proportion too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PacingSleepMs(c.pause, c.elapsed, c.waiting), c.expected)
        << c.pause << "/" << c.elapsed << "/" << c.waiting;
  }
}

TEST(RetryBackoff, OneStepPerEpisodeWrappingAfter24Seconds) {
  RetryBackoff backoff;
  std::vector<int> delays;
  for (int attempt = 0; attempt < 8; ++attempt) {
    backoff.OnAttempt();
    EXPECT_TRUE(backoff.OnFailure(1000u * attempt));
    // Both threads and the no-data timer report the same episode.
    EXPECT_FALSE(backoff.OnFailure(1000u * attempt + 5));
    EXPECT_EQ(backoff.last_failure_ms(), 1000u * attempt + 5);
    delays.push_back(backoff.delay_ms());
  }
  EXPECT_EQ(delays, (std::vector<int>{4000, 8000, 12000, 16000, 20000, 24000, 0, 4000}));
}

TEST(RetryBackoff, SuccessClearsTheDelay) {
  RetryBackoff backoff;
  backoff.OnAttempt();
  backoff.OnFailure(1);
  backoff.OnAttempt();
  backoff.OnFailure(2);
  ASSERT_EQ(backoff.delay_ms(), 8000);
  backoff.OnSuccess();
  EXPECT_EQ(backoff.delay_ms(), 0);
  EXPECT_TRUE(backoff.OnFailure(3));
  EXPECT_EQ(backoff.delay_ms(), 4000);
}

TEST(DecodeFailureWindow, FourWithinOneSecondGiveUp) {
  struct Case {
    std::vector<std::uint32_t> times;
    std::vector<bool> gives_up;
  } cases[] = {
      {{0, 100, 200}, {false, false, false}},
      {{0, 100, 200, 300}, {false, false, false, true}},
      {{0, 100, 200, 1001, 1100}, {false, false, false, false, false}},  // window restarted
      {{0, 1000, 1000, 1000}, {false, false, false, true}},              // 1000 ms is inside
      {{0, 1, 2, 3, 4, 5, 6, 7}, {false, false, false, true, false, false, false, true}},
  };
  for (const auto& c : cases) {
    DecodeFailureWindow window;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_EQ(window.OnFailure(c.times[i]), c.gives_up[i]) << "failure " << i;
    }
  }
}

TEST(HourlyFileChange, ChangesOncePerHourAtTheFirstMinutes) {
  struct Step {
    int minute;
    bool new_hour;
  };
  HourlyFileChange started_mid_hour;
  started_mid_hour.OnRecordingStarted(30);
  for (const Step& s : {Step{30, false}, Step{59, false}, Step{0, true}, Step{0, false},
                        Step{1, false}, Step{2, false}, Step{1, true}, Step{10, false},
                        Step{0, false}}) {
    EXPECT_EQ(started_mid_hour.IsNewHour(s.minute), s.new_hour) << "minute " << s.minute;
  }

  // A recording that starts at minute 00 keeps its file until the next hour.
  HourlyFileChange started_on_the_hour;
  started_on_the_hour.OnRecordingStarted(0);
  for (const Step& s : {Step{0, false}, Step{1, false}, Step{5, false}, Step{59, false},
                        Step{0, true}}) {
    EXPECT_EQ(started_on_the_hour.IsNewHour(s.minute), s.new_hour) << "minute " << s.minute;
  }
}

}  // namespace
}  // namespace engine::channel
