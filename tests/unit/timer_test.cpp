// The timer module (src/timer.cpp): the conversion of seconds into a timer
// value and into alarm's whole seconds, and the arming itself.
#include "timer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct TimespecCase {
  double seconds;
  int64_t expected_seconds;
  int64_t expected_nanoseconds;
};

constexpr double INF = std::numeric_limits<double>::infinity();

constexpr TimespecCase TIMESPEC_CASES[] = {
    {0.0, 0, 0},
    {-0.0, 0, 0},
    {1.0, 1, 0},
    // Tiny positive durations round up to a nanosecond, never to a
    // disarming zero.
    {1e-10, 0, 1},
    // The double nearest 1e-9 lies just above it, and so rounds up to 2.
    {1e-9, 0, 2},
    {0.2, 0, 200000001},
    {0.3, 0, 300000000},
    {5e-324, 0, 1},
    {0.5, 0, 500000000},
    {1.5, 1, 500000000},
    // 0.1 is slightly above one tenth; formed in long double the excess
    // survives and rounds up.
    {0.1, 0, 100000001},
    // The rounded-up nanoseconds reach a whole second and carry.
    {2.9999999999999996, 3, 0},
    {-1.5, -2, 500000000},
    // A negative fraction truncates toward zero.
    {-1e-10, 0, 0},
    // The largest double below 2^63 is a whole number and fits.
    {9223372036854774784.0, 9223372036854774784, 0},
    {9223372036854775808.0, INT64_MAX, 999999999},
    {1e300, INT64_MAX, 999999999},
    {INF, INT64_MAX, 999999999},
    {-9223372036854774784.0, -9223372036854774784, 0},
    {-9223372036854775808.0, INT64_MIN, 0},
    {-INF, INT64_MIN, 0},
    {std::numeric_limits<double>::quiet_NaN(), INT64_MIN, 0},
    {-std::numeric_limits<double>::quiet_NaN(), INT64_MIN, 0},
};

class SecondsToTimespec : public ::testing::TestWithParam<TimespecCase> {};

TEST_P(SecondsToTimespec, GivesTheRoundedUpSaturatedValue) {
  const TimespecCase &c = GetParam();
  TimerValue value = seconds_to_timespec(c.seconds);
  EXPECT_EQ(static_cast<int64_t>(value.tv_sec), c.expected_seconds)
      << "seconds " << c.seconds;
  EXPECT_EQ(static_cast<int64_t>(value.tv_nsec), c.expected_nanoseconds)
      << "seconds " << c.seconds;
}

INSTANTIATE_TEST_SUITE_P(Table, SecondsToTimespec,
                         ::testing::ValuesIn(TIMESPEC_CASES));

// Whatever the input, the nanoseconds stay in range and the value never
// lies below the input by a nanosecond or more.
TEST(SecondsToTimespecSweep, NanosecondsInRangeAndNeverBelowInput) {
  for (int i = -2000; i <= 2000; i++) {
    double seconds = i * 0.0123456789;
    TimerValue value = seconds_to_timespec(seconds);
    ASSERT_GE(value.tv_nsec, 0) << seconds;
    ASSERT_LE(value.tv_nsec, 999999999) << seconds;
    long double back = static_cast<long double>(value.tv_sec) +
                       static_cast<long double>(value.tv_nsec) / 1e9L;
    ASSERT_GE(back, static_cast<long double>(seconds) - 1e-9L) << seconds;
    if (seconds > 0) {
      ASSERT_LT(back - seconds, 1e-9L) << seconds;
    }
  }
}

struct AlarmCase {
  double seconds;
  unsigned expected;
};

constexpr AlarmCase ALARM_CASES[] = {
    {0.0, 0},
    {-0.0, 0},
    // A positive fraction, however small, still arms: rounded up.
    {5e-324, 1},
    {0.001, 1},
    {0.2, 1},
    {1.0, 1},
    {2.0, 2},
    {2.5, 3},
    {2.0000000000000004, 3},
    {4294967294.0, 4294967294u},
    {4294967294.5, 4294967295u},
    // Saturated at the largest value alarm takes, never wrapped.
    {4294967295.0, 4294967295u},
    {4294967295.5, 4294967295u},
    {1e12, 4294967295u},
    {INF, 4294967295u},
    {-1e-10, 0},
    {-1.0, 0},
    {-INF, 0},
    {std::numeric_limits<double>::quiet_NaN(), 0},
    {-std::numeric_limits<double>::quiet_NaN(), 0},
};

class AlarmSeconds : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(AlarmSeconds, GivesTheRoundedUpSaturatedWholeSeconds) {
  const AlarmCase &c = GetParam();
  EXPECT_EQ(alarm_seconds(c.seconds), c.expected) << "seconds " << c.seconds;
}

INSTANTIATE_TEST_SUITE_P(Table, AlarmSeconds, ::testing::ValuesIn(ALARM_CASES));

// Blocks SIGALRM for one test and discards any left pending.
class ArmedTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    sigemptyset(&alarm_set_);
    sigaddset(&alarm_set_, SIGALRM);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &alarm_set_, &saved_), 0);
  }
  void TearDown() override {
    alarm(0);
    signal(SIGALRM, SIG_IGN);  // discards a pending SIGALRM
    signal(SIGALRM, SIG_DFL);
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  bool alarm_within(double seconds) {
    timespec limit = {static_cast<time_t>(seconds),
                      static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
    return sigtimedwait(&alarm_set_, nullptr, &limit) == SIGALRM;
  }
  sigset_t alarm_set_;
  sigset_t saved_;
};

TEST_F(ArmedTimer, ShortDurationDeliversAlarmWithoutReport) {
  testing::internal::CaptureStderr();
  arm_expiry_timer(0.01, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(alarm_within(30.0));
}

TEST_F(ArmedTimer, ZeroArmsNothing) {
  arm_expiry_timer(0.0, true);
  EXPECT_FALSE(alarm_within(0.3));
}

// The handler's re-arming sets the timer of the first arming again: what
// it was armed for is replaced, in both directions.
TEST_F(ArmedTimer, RearmReplacesTheKeptSetting) {
  arm_expiry_timer(1000.0, true);
  rearm_expiry_timer(0.01);
  EXPECT_TRUE(alarm_within(30.0));
  arm_expiry_timer(0.2, true);
  rearm_expiry_timer(0.0);
  EXPECT_FALSE(alarm_within(0.4));
}

}  // namespace
