// The timer as armed in the real process: the POSIX timer's setting, the
// alarm fallback with its warnings, and the silent grace-period arming.
// The fault library makes the timer calls fail and traces what was asked.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace cli {
namespace {

// Runs runcap with the fault library; the probe takes the actions.
RunResult run_traced(const TempDir &dir, const std::string &inject,
                     std::vector<std::string> options,
                     const std::string &duration,
                     std::vector<std::string> actions, pid_t *runcap_pid) {
  RunSpec spec;
  spec.args = runcap_args(std::move(options), duration, dir.file("record"),
                          std::move(actions));
  spec.env = fault_env(inject, dir.file("trace"));
  spec.deadline_seconds = 30;
  Child child(spec);
  *runcap_pid = child.pid();
  return child.wait();
}

std::vector<std::string> calls_named(const std::vector<std::string> &calls,
                                     const std::vector<std::string> &names) {
  std::vector<std::string> kept;
  for (const std::string &call : calls) {
    std::string name = call.substr(0, call.find(' '));
    if (std::find(names.begin(), names.end(), name) != names.end())
      kept.push_back(call);
  }
  return kept;
}

const std::vector<std::string> TIMER_CALLS = {"timer_create", "timer_settime",
                                              "timer_delete", "alarm"};

// How the DURATION is armed: the POSIX timer's setting, or, where POSIX
// timers are missing (silently), alarm with the duration rounded up to
// whole seconds and saturated.
struct ArmingCase {
  const char *duration;
  const char *inject;
  std::vector<std::string> timer_calls;
};

const char *const NO_POSIX_TIMERS = "timer_create@1+=ENOSYS";

// Clock 0 is CLOCK_REALTIME; flags 0 make the value relative; the zero
// interval makes the timer fire once.
const ArmingCase ARMING_CASES[] = {
    {"2.5",
     "",
     {"timer_create 0 default", "timer_settime 0 2.500000000 0.000000000"}},
    {"1.5m",
     "",
     {"timer_create 0 default", "timer_settime 0 90.000000000 0.000000000"}},
    {"0.5d",
     "",
     {"timer_create 0 default", "timer_settime 0 43200.000000000 0.000000000"}},
    {"0x10",
     "",
     {"timer_create 0 default", "timer_settime 0 16.000000000 0.000000000"}},
    // A tiny duration still arms, a nanosecond later.
    {"1e-10",
     "",
     {"timer_create 0 default", "timer_settime 0 0.000000001 0.000000000"}},
    // 0 leaves the timer disarmed.
    {"0",
     "",
     {"timer_create 0 default", "timer_settime 0 0.000000000 0.000000000"}},
    {"inf",
     "",
     {"timer_create 0 default",
      "timer_settime 0 9223372036854775807.999999999 0.000000000"}},
    {"1e999",
     "",
     {"timer_create 0 default",
      "timer_settime 0 9223372036854775807.999999999 0.000000000"}},
    {"0.001", NO_POSIX_TIMERS, {"timer_create 0 default", "alarm 1"}},
    {"2", NO_POSIX_TIMERS, {"timer_create 0 default", "alarm 2"}},
    {"2.5", NO_POSIX_TIMERS, {"timer_create 0 default", "alarm 3"}},
    {"0", NO_POSIX_TIMERS, {"timer_create 0 default", "alarm 0"}},
    {"4294967294.5",
     NO_POSIX_TIMERS,
     {"timer_create 0 default", "alarm 4294967295"}},
    {"4294967295",
     NO_POSIX_TIMERS,
     {"timer_create 0 default", "alarm 4294967295"}},
    {"1e12", NO_POSIX_TIMERS, {"timer_create 0 default", "alarm 4294967295"}},
    {"inf", NO_POSIX_TIMERS, {"timer_create 0 default", "alarm 4294967295"}},
};

void PrintTo(const ArmingCase &c, std::ostream *os) {
  *os << c.duration << (*c.inject ? " without POSIX timers" : "");
}

class Arming : public ::testing::TestWithParam<ArmingCase> {};

TEST_P(Arming, AsksForTheRoundedUpSaturatedTime) {
  const ArmingCase &c = GetParam();
  TempDir dir;
  pid_t pid;
  RunResult r = run_traced(dir, c.inject, {}, c.duration, {"exit", "0"}, &pid);
  ASSERT_TRUE(r.exited()) << r.describe();
  // A nanosecond's limit expires before the command can exit.
  EXPECT_TRUE(r.exit_status() == 0 || r.exit_status() == 124) << r.describe();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(calls_named(traced_calls(dir.file("trace"), pid), TIMER_CALLS),
            c.timer_calls);
}

INSTANTIATE_TEST_SUITE_P(Durations, Arming, ::testing::ValuesIn(ARMING_CASES));

struct FallbackCase {
  const char *name;
  const char *inject;
  const char *warning;  // what runcap reports, "" for nothing
  std::vector<std::string> timer_calls;
};

// 0.2 lies just above two tenths, so its nanoseconds round up to 200000001.
const FallbackCase FALLBACK_CASES[] = {
    {"CreateNotSupported",
     "timer_create=ENOSYS",
     "",
     {"timer_create 0 default", "alarm 1"}},
    {"CreateFails",
     "timer_create=EAGAIN",
     "runcap: warning: timer_create: Resource temporarily unavailable\n",
     {"timer_create 0 default", "alarm 1"}},
    {"CreateNotPermitted",
     "timer_create=EPERM",
     "runcap: warning: timer_create: Operation not permitted\n",
     {"timer_create 0 default", "alarm 1"}},
    // A timer that cannot be set is deleted before the fallback.
    {"SetFails",
     "timer_settime=EINVAL",
     "runcap: warning: timer_settime: Invalid argument\n",
     {"timer_create 0 default", "timer_settime 0 0.200000001 0.000000000",
      "timer_delete", "alarm 1"}},
};

void PrintTo(const FallbackCase &c, std::ostream *os) {
  *os << c.name;
}

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(Fallback, WarnsAndStillExpiresOnTheWholeSecond) {
  const FallbackCase &c = GetParam();
  TempDir dir;
  pid_t pid;
  RunResult r = run_traced(dir, c.inject, {}, "0.2",
                           {"exit-on", "15", "0", "sleep", "30"}, &pid);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 124) << r.describe();
  EXPECT_EQ(r.err, c.warning);
  EXPECT_EQ(calls_named(traced_calls(dir.file("trace"), pid), TIMER_CALLS),
            c.timer_calls);
  // 0.2 seconds rounded up to the alarm's whole second.
  EXPECT_GE(r.seconds, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Cases, Fallback, ::testing::ValuesIn(FALLBACK_CASES),
                         [](const auto &test) { return test.param.name; });

// Armed from the handler, the grace period reports nothing, whatever fails.
struct GraceCase {
  const char *name;
  const char *inject;
  const char *warning;
  std::vector<std::string> timer_calls;
};

const GraceCase GRACE_CASES[] = {
    {"NoFaults",
     "",
     "",
     {"timer_create 0 default", "timer_settime 0 0.200000001 0.000000000",
      "timer_settime 0 0.300000000 0.000000000"}},
    // Without a timer of the first arming the grace period has the alarm.
    {"CreateAlwaysFails",
     "timer_create@1+=EAGAIN",
     "runcap: warning: timer_create: Resource temporarily unavailable\n",
     {"timer_create 0 default", "alarm 1", "alarm 1"}},
    {"GraceSetFails",
     "timer_settime@2=EINVAL",
     "",
     {"timer_create 0 default", "timer_settime 0 0.200000001 0.000000000",
      "timer_settime 0 0.300000000 0.000000000", "alarm 1"}},
};

void PrintTo(const GraceCase &c, std::ostream *os) {
  *os << c.name;
}

class Grace : public ::testing::TestWithParam<GraceCase> {};

TEST_P(Grace, IsArmedWithoutWarnings) {
  const GraceCase &c = GetParam();
  TempDir dir;
  pid_t pid;
  RunResult r = run_traced(dir, c.inject, {"-k", "0.3"}, "0.2",
                           {"catch", "15", "sleep", "30"}, &pid);
  ASSERT_TRUE(r.signaled()) << r.describe();
  EXPECT_EQ(r.term_signal(), SIGKILL);
  EXPECT_EQ(r.err, c.warning);
  EXPECT_EQ(calls_named(traced_calls(dir.file("trace"), pid), TIMER_CALLS),
            c.timer_calls);
  EXPECT_GE(r.seconds, 0.45);
}

INSTANTIATE_TEST_SUITE_P(Cases, Grace, ::testing::ValuesIn(GRACE_CASES),
                         [](const auto &test) { return test.param.name; });

}  // namespace
}  // namespace cli
