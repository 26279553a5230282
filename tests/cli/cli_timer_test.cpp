// The timer as armed in the real process: the time the DURATION and the
// grace period are armed with (the fault library traces the timer calls),
// the alarm fallback, and the few runs whose expiry comes from the timer
// itself rather than from an ALRM sent by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "harness.h"

namespace cli {
namespace {

using Armings = std::set<std::string>;

// What the timer calls that took effect asked for: a timer_settime with a
// time (flags, value, interval) or an alarm with a time.  Calls that set
// nothing (a zero time disarms) and calls made to fail are left out.
Armings armings(const std::vector<std::string> &calls) {
  Armings armed;
  for (const std::string &call : calls) {
    std::istringstream words(call);
    std::string name, first, value;
    words >> name >> first >> value;
    if ((name == "timer_settime" && value != "0.000000000") ||
        (name == "alarm" && first != "0"))
      armed.insert(call);
  }
  return armed;
}

std::string posix_timer(const std::string &value) {
  // Flags 0: relative to now; a zero interval: it fires once.
  return "timer_settime 0 " + value + " 0.000000000";
}

const char *const NO_POSIX_TIMERS = "timer_create=ENOSYS";
// Armed from the handler, once runcap sleeps in its wait loop.
const char *const GRACE_TIMER_FAILS =
    "timer_create:waiting,timer_settime:waiting";

// How the DURATION is armed: the POSIX timer's setting, or, where POSIX
// timers are missing (silently), alarm with the duration rounded up to
// whole seconds and saturated.
struct ArmingCase {
  const char *duration;
  const char *inject;
  Armings armed;
};

const ArmingCase ARMING_CASES[] = {
    {"2.5", "", {posix_timer("2.500000000")}},
    {"1.5m", "", {posix_timer("90.000000000")}},
    {"0.5d", "", {posix_timer("43200.000000000")}},
    {"0x10", "", {posix_timer("16.000000000")}},
    // A tiny duration still arms, a nanosecond later.
    {"1e-10", "", {posix_timer("0.000000001")}},
    // 0 arms nothing.
    {"0", "", {}},
    {"inf", "", {posix_timer("9223372036854775807.999999999")}},
    {"1e999", "", {posix_timer("9223372036854775807.999999999")}},
    {"0.001", NO_POSIX_TIMERS, {"alarm 1"}},
    {"2", NO_POSIX_TIMERS, {"alarm 2"}},
    {"2.5", NO_POSIX_TIMERS, {"alarm 3"}},
    {"0", NO_POSIX_TIMERS, {}},
    {"4294967294.5", NO_POSIX_TIMERS, {"alarm 4294967295"}},
    {"4294967295", NO_POSIX_TIMERS, {"alarm 4294967295"}},
    {"1e12", NO_POSIX_TIMERS, {"alarm 4294967295"}},
    {"inf", NO_POSIX_TIMERS, {"alarm 4294967295"}},
};

void PrintTo(const ArmingCase &c, std::ostream *os) {
  *os << c.duration << (*c.inject ? " without POSIX timers" : "");
}

class Arming : public ::testing::TestWithParam<ArmingCase> {};

TEST_P(Arming, AsksForTheRoundedUpSaturatedTime) {
  const ArmingCase &c = GetParam();
  TempDir dir;
  RunOptions options;
  options.args = runcap_args({}, c.duration, dir.file("record"), {"exit", "0"});
  options.env = fault_env(c.inject, dir.file("trace"));
  Child runcap(options);
  pid_t pid = runcap.pid();
  RunResult r = runcap.wait();
  // A nanosecond's limit expires before the command can exit.
  EXPECT_TRUE(ended_as(r, 0) || ended_as(r, 124));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(armings(traced_calls(dir.file("trace"), pid)), c.armed)
      << read_file(dir.file("trace"));
}

INSTANTIATE_TEST_SUITE_P(Durations, Arming, ::testing::ValuesIn(ARMING_CASES));

// The POSIX timer itself ends the run.
TEST(RealTimer, ExpiresAfterTheDuration) {
  TempDir dir;
  RunResult r =
      run_runcap(runcap_args({}, "0.3", dir.file("record"), {"sleep", "30"}));
  ASSERT_TRUE(ended_as(r, 124));
  EXPECT_GE(r.seconds, 0.3);
  EXPECT_LT(r.seconds, 25.0) << "the command was not ended";
  EXPECT_EQ(r.err, "");
}

struct FallbackCase {
  const char *name;
  const char *inject;
  const char *warning;  // what runcap reports, "" for nothing
  bool deletes_timer;   // the timer made but not set is deleted
};

const FallbackCase FALLBACK_CASES[] = {
    {"NoPosixTimers", NO_POSIX_TIMERS, "", false},
    {"SetFails", "timer_settime=EINVAL",
     "runcap: warning: timer_settime: Invalid argument\n", true},
};

void PrintTo(const FallbackCase &c, std::ostream *os) {
  *os << c.name;
}

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

// 0.2 seconds, rounded up to alarm's whole second, end the run.
TEST_P(Fallback, ExpiresOnTheWholeSecond) {
  const FallbackCase &c = GetParam();
  TempDir dir;
  RunOptions options;
  options.args = runcap_args({}, "0.2", dir.file("record"), {"sleep", "30"});
  options.env = fault_env(c.inject, dir.file("trace"));
  Child runcap(options);
  pid_t pid = runcap.pid();
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, 124));
  EXPECT_GE(r.seconds, 0.9);
  EXPECT_EQ(r.err, c.warning);
  std::vector<std::string> calls = traced_calls(dir.file("trace"), pid);
  EXPECT_EQ(armings(calls), Armings{"alarm 1"}) << read_file(dir.file("trace"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "timer_delete"),
            c.deletes_timer ? 1 : 0)
      << read_file(dir.file("trace"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Fallback, ::testing::ValuesIn(FALLBACK_CASES),
                         [](const auto &test) { return test.param.name; });

// The grace period, armed from the handler when the expiry (an ALRM sent
// once the command is ready) comes, ends the run by its own timer.
struct GraceCase {
  const char *name;
  const char *inject;
  Armings armed;
  double at_least_seconds;  // from the expiry to the end
};

const GraceCase GRACE_CASES[] = {
    {"PosixTimer",
     "",
     {posix_timer("60.000000000"), posix_timer("0.300000000")},
     0.3},
    {"AlarmFallback",
     GRACE_TIMER_FAILS,
     {posix_timer("60.000000000"), "alarm 1"},
     0.9},
};

void PrintTo(const GraceCase &c, std::ostream *os) {
  *os << c.name;
}

class Grace : public ::testing::TestWithParam<GraceCase> {};

TEST_P(Grace, EndsInKillByItsOwnTimer) {
  const GraceCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::string trace = dir.file("trace");
  RunOptions options;
  options.args = runcap_args({"-k", "0.3"}, "60", record,
                             {"catch", "15", "ready", "sleep", "30"});
  options.env = fault_env(c.inject, trace);
  Child runcap(options);
  pid_t pid = runcap.pid();
  ASSERT_TRUE(wait_for_ready(record));
  ASSERT_TRUE(wait_for_call(trace, pid, "sigsuspend")) << read_file(trace);
  double expired = now_seconds();
  runcap.send(SIGALRM);
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, -SIGKILL));
  EXPECT_GE(now_seconds() - expired, c.at_least_seconds);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(armings(traced_calls(trace, pid)), c.armed) << read_file(trace);
}

INSTANTIATE_TEST_SUITE_P(Cases, Grace, ::testing::ValuesIn(GRACE_CASES),
                         [](const auto &test) { return test.param.name; });

}  // namespace
}  // namespace cli
