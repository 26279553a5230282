// The timer as armed in the real process: that the DURATION reaches the
// POSIX timer, or alarm where that timer cannot be had (the fault library
// traces the timer calls), and a few runs whose expiry comes from the timer
// itself rather than from an ALRM sent by the test.  The rounding and
// saturation of the values are unit-tested in tests/unit/timer_test.cpp;
// the grace period's timer in cli_grace_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace cli {
namespace {

const char *const NO_POSIX_TIMERS = "timer_create=ENOSYS";

struct ArmingCase {
  const char *name;
  const char *duration;
  const char *inject;
  std::vector<std::string> armed;  // timer_armings of runcap, in order
  // The command sleeps and the timer ends the run, after at least this
  // long; 0: the command exits at once and the run ends with it.
  double expires_after = 0;
  const char *warning = "";    // what runcap reports
  bool deletes_timer = false;  // the timer made but not set is deleted
};

const ArmingCase ARMING_CASES[] = {
    {"SuffixedDuration", "1.5m", "", {posix_timer_arming("90.000000000")}},
    // 0 sets no limit.
    {"Zero", "0", "", {}},
    {"Infinity",
     "inf",
     "",
     {posix_timer_arming("9223372036854775807.999999999")}},
    {"RealTimer", "0.3", "", {posix_timer_arming("0.300000000")}, 0.3},
    // Without POSIX timers (silently), alarm with whole seconds.
    {"AlarmRoundedUp", "2.5", NO_POSIX_TIMERS, {"alarm 3"}},
    {"AlarmSaturated", "inf", NO_POSIX_TIMERS, {"alarm 4294967295"}},
    {"AlarmExpires", "0.2", NO_POSIX_TIMERS, {"alarm 1"}, 0.9},
    // A timer that cannot be set: a warning, the timer deleted, and alarm.
    {"SetFails",
     "0.2",
     "timer_settime=EINVAL",
     {"alarm 1"},
     0.9,
     "runcap: warning: timer_settime: Invalid argument\n",
     true},
};

void PrintTo(const ArmingCase &c, std::ostream *os) {
  *os << c.name;
}

class Arming : public ::testing::TestWithParam<ArmingCase> {};

TEST_P(Arming, TheDurationReachesTheTimer) {
  const ArmingCase &c = GetParam();
  TempDir dir;
  std::vector<std::string> actions = {"exit", "0"};
  if (c.expires_after > 0) actions = {"sleep", "30"};
  RunOptions options;
  options.args = runcap_args({}, c.duration, dir.file("record"), actions);
  options.env = fault_env(c.inject, dir.file("trace"));
  Child runcap(options);
  pid_t pid = runcap.pid();
  RunResult r = runcap.wait();
  if (c.expires_after > 0) {
    ASSERT_TRUE(ended_as(r, 124));
    EXPECT_GE(r.seconds, c.expires_after);
    EXPECT_LT(r.seconds, 25.0) << "the command was not ended";
  } else {
    ASSERT_TRUE(ended_as(r, 0));
  }
  EXPECT_EQ(r.err, c.warning);
  std::vector<std::string> calls = traced_calls(dir.file("trace"), pid);
  EXPECT_EQ(timer_armings(calls), c.armed) << read_file(dir.file("trace"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "timer_delete"),
            c.deletes_timer ? 1 : 0)
      << read_file(dir.file("trace"));
}

INSTANTIATE_TEST_SUITE_P(Durations, Arming, ::testing::ValuesIn(ARMING_CASES),
                         [](const auto &test) { return test.param.name; });

// The limit runs from the launch, not from when runcap next gets to run
// after it: here the child executes the command only once runcap's ALRM is
// pending (the fault library waits for it, runcap waiting in the launch
// all that time), so the limit expires during the launch, and the command
// is ended as soon as it runs.  Armed after the launch, the timer would
// not have been running yet.
TEST(TimeLimit, RunsFromTheLaunch) {
  TempDir dir;
  RunOptions options;
  options.args = runcap_args({}, "0.5", dir.file("record"), {"sleep", "30"});
  options.env = fault_env("execvp:child?14", dir.file("trace"));
  RunResult r = Child(options).wait();
  ASSERT_TRUE(ended_as(r, 124));
  std::string trace = read_file(dir.file("trace"));
  EXPECT_NE(trace.find(" pending 14\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(" not pending 14\n"), std::string::npos) << trace;
  EXPECT_LT(r.seconds, 8.0) << "the command was not ended at once";
}

}  // namespace
}  // namespace cli
