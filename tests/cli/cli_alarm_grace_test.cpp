// -s ALRM with a grace period: runcap sends ALRM to its own group and
// discards its own copy, which must not take the end of the grace period
// with it.  However short the grace, the KILL comes.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace cli {
namespace {

struct AlarmGraceCase {
  const char *name;
  std::vector<std::string> options;  // before -s ALRM -k GRACE
  const char *grace;
  double grace_seconds;
  int outcome;  // exit status, or -signal
};

// A grace period shorter than the handler's own run ends while the handler
// still holds ALRM, so that the timer's ALRM is pending when the group copy
// is discarded.
const AlarmGraceCase ALARM_GRACE_CASES[] = {
    {"OneMicrosecond", {}, "1e-6", 1e-6, -SIGKILL},
    {"ThirtyMicroseconds", {}, "3e-5", 3e-5, -SIGKILL},
    {"OneMillisecond", {}, "0.001", 0.001, -SIGKILL},
    {"FiftyMilliseconds", {}, "0.05", 0.05, -SIGKILL},
    {"VerboseOneMicrosecond", {"-v"}, "1e-6", 1e-6, -SIGKILL},
    // In the foreground no ALRM goes to the group, so nothing is discarded;
    // runcap survives the KILL and says 137.
    {"ForegroundOneMicrosecond", {"--foreground"}, "1e-6", 1e-6, 137},
    {"ForegroundFiftyMilliseconds", {"--foreground"}, "0.05", 0.05, 137},
};

void PrintTo(const AlarmGraceCase &c, std::ostream *os) {
  *os << c.name;
}

class AlarmGrace : public ::testing::TestWithParam<AlarmGraceCase> {};

// The command catches ALRM (and so outlives it) and tells when it is ready;
// an ALRM sent to runcap then stands for the expiry.
TEST_P(AlarmGrace, EndsInKillAfterTheGracePeriod) {
  const AlarmGraceCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::vector<std::string> runcap_options = c.options;
  runcap_options.insert(runcap_options.end(), {"-s", "ALRM", "-k", c.grace});
  RunOptions options;
  options.args = runcap_args(runcap_options, "60", record,
                             {"catch", "14", "ready", "sleep", "30"});
  options.deadline_seconds = 20;
  Child child(options);
  ASSERT_TRUE(wait_for_text(record, "command ready\n")) << read_file(record);
  double sent = now_seconds();
  child.send(SIGALRM);
  RunResult r = child.wait();
  double after_expiry = now_seconds() - sent;
  ASSERT_TRUE(ended_as(r, c.outcome));
  // After a grace long enough the command has seen its ALRM by the KILL.
  if (c.grace_seconds >= 0.05) {
    EXPECT_NE(read_file(record).find("command got 14\n"), std::string::npos)
        << read_file(record);
  }
  // The KILL comes after the grace period, and not long after it.
  EXPECT_GE(after_expiry, c.grace_seconds);
  EXPECT_LT(after_expiry, 10.0);
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmGrace,
                         ::testing::ValuesIn(ALARM_GRACE_CASES),
                         [](const auto &test) { return test.param.name; });

// The reproducer as it was reported, on the real timer: a shell that
// ignores ALRM is killed at about 0.1 s rather than running its 30 s.
TEST(AlarmGrace, RealTimerWithOneMicrosecondGrace) {
  RunOptions options;
  options.args = {"-s",  "ALRM", "-k", "1e-6",
                  "0.1", "sh",   "-c", "trap '' ALRM; sleep 30"};
  options.deadline_seconds = 20;
  RunResult r = run(options);
  ASSERT_TRUE(ended_as(r, -SIGKILL));
  EXPECT_LT(r.seconds, 10.0);
  EXPECT_TRUE(r.leftover.empty());
}

}  // namespace
}  // namespace cli
