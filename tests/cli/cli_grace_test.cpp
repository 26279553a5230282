// The grace period (-k): the first handled signal of any kind, the expiry
// or one from outside, starts it, once, and at its end KILL goes to the
// command (and its group, which ends runcap too; in the foreground runcap
// survives and exits 137).  Its end comes from its own timer (a POSIX timer
// set again from the handler, or alarm), from an ALRM the test sends in its
// place, or from a DURATION due sooner.
//
// The command says when it is ready; the test then sends its signals, each
// once the command has recorded the one it waits for.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "harness.h"

namespace cli {
namespace {

std::string verbose_line(const std::string &name) {
  return "runcap: sending signal " + name + " to command '" SIGNAL_PROBE "'\n";
}

// A signal the test sends to runcap once the command has recorded `after`
// (0: once it is ready).
struct Send {
  int after;
  int sig;
};

const char *const NO_POSIX_TIMERS = "timer_create=ENOSYS";
// The timer calls of the handler, made once runcap sleeps in its wait loop,
// fail: the grace period falls back on alarm.
const char *const GRACE_TIMER_FAILS =
    "timer_create:waiting,timer_settime:waiting";

struct GraceCase {
  const char *name;
  std::vector<std::string> options = {};  // -k among them
  std::vector<std::string> actions = {};  // the probe's, before "ready"
  // In order; with none the DURATION's own timer starts the grace period.
  std::vector<Send> sends = {};
  const char *duration = "60";
  std::vector<int> ignored = {};  // by runcap's invoker
  // Rules for the fault library, which then traces runcap's timer calls,
  // and the armings they must show; null: no fault library.
  const char *inject = nullptr;
  std::vector<std::string> armed = {};
  int outcome = -SIGKILL;  // exit status, or -signal
  // What the command recorded, in order, when checked.
  std::optional<std::vector<int>> received = std::nullopt;
  const char *recorded = "";  // a line the record must hold, when given
  std::vector<std::string> reported = {};  // --verbose names, in order
  // From the first send (or the start) to the end, at least.
  double at_least = 0;
};

const GraceCase GRACE_CASES[] = {
    // The expiry, then the end of the grace period, each an ALRM from the
    // test.  The command records the TERM and the CONT that follows it and
    // lives on; at the end the group-wide KILL ends runcap too.
    {.name = "EndsInKill",
     .options = {"-v", "-k", "60"},
     .actions = {"catch", "15", "18"},
     .sends = {{0, SIGALRM}, {18, SIGALRM}},
     .received = {{15, 18}},
     .reported = {"TERM", "KILL"}},
    // Without the group no CONT is sent, and runcap survives to say 137.
    {.name = "Foreground",
     .options = {"-v", "--foreground", "-k", "60"},
     .actions = {"catch", "15", "18"},
     .sends = {{0, SIGALRM}, {15, SIGALRM}},
     .outcome = 137,
     .received = {{15}},
     .reported = {"TERM", "KILL"}},
    {.name = "ForegroundPreserved",
     .options = {"--foreground", "--preserve-status", "--kill-after=60"},
     .actions = {"catch", "15", "18"},
     .sends = {{0, SIGALRM}, {15, SIGALRM}},
     .outcome = 137,
     .received = {{15}}},
    // Signal 0 has the name EXIT and does nothing; CONT still follows.
    {.name = "SignalZero",
     .options = {"-v", "-s", "0", "-k", "60"},
     .actions = {"catch", "18"},
     .sends = {{0, SIGALRM}, {18, SIGALRM}},
     .received = {{18}},
     .reported = {"EXIT", "KILL"}},
    // ALRM as the signal: runcap's own copy is discarded, but ALRM is not
    // left ignored, so the end of the grace period still sends KILL.
    {.name = "AlarmAsTheSignal",
     .options = {"-v", "-s", "ALRM", "-k", "60"},
     .actions = {"catch", "14", "18"},
     .sends = {{0, SIGALRM}, {18, SIGALRM}},
     .received = {{14, 18}},
     .reported = {"ALRM", "KILL"}},
    // STOP is not sent to the group, which would stop runcap too: the
    // command is stopped, continued, and ended by the KILL.
    {.name = "StopAsTheSignal",
     .options = {"-v", "-s", "STOP", "-k", "60"},
     .actions = {"catch", "18"},
     .sends = {{0, SIGALRM}, {18, SIGALRM}},
     .received = {{18}},
     .reported = {"STOP", "KILL"}},

    // The grace period's own timer: the POSIX timer of the DURATION, set
    // again from the handler, or alarm's whole second where that fails.
    {.name = "OwnPosixTimer",
     .options = {"-k", "0.3"},
     .actions = {"catch", "15"},
     .sends = {{0, SIGALRM}},
     .inject = "",
     .armed = {posix_timer_arming("60.000000000"),
               posix_timer_arming("0.300000000")},
     .at_least = 0.3},
    {.name = "OwnAlarmFallback",
     .options = {"-k", "0.3"},
     .actions = {"catch", "15"},
     .sends = {{0, SIGALRM}},
     .inject = GRACE_TIMER_FAILS,
     .armed = {posix_timer_arming("60.000000000"), "alarm 1"},
     .at_least = 0.9},

    // -s ALRM: runcap sends ALRM to its own group and discards its own
    // copy, which must not take the end of the grace period with it.  A
    // grace period shorter than the handler's own run ends while the
    // handler still holds ALRM, so that the timer's ALRM is pending when
    // the group copy is discarded.  However short the grace, the KILL
    // comes.  After a grace long enough the command has seen its ALRM.
    {.name = "AlarmSignalOneMicrosecond",
     .options = {"-s", "ALRM", "-k", "1e-6"},
     .actions = {"catch", "14"},
     .sends = {{0, SIGALRM}},
     .at_least = 1e-6},
    {.name = "AlarmSignalThirtyMicroseconds",
     .options = {"-s", "ALRM", "-k", "3e-5"},
     .actions = {"catch", "14"},
     .sends = {{0, SIGALRM}},
     .at_least = 3e-5},
    {.name = "AlarmSignalOneMillisecond",
     .options = {"-s", "ALRM", "-k", "0.001"},
     .actions = {"catch", "14"},
     .sends = {{0, SIGALRM}},
     .at_least = 0.001},
    {.name = "AlarmSignalFiftyMilliseconds",
     .options = {"-s", "ALRM", "-k", "0.05"},
     .actions = {"catch", "14"},
     .sends = {{0, SIGALRM}},
     .recorded = "command got 14\n",
     .at_least = 0.05},
    {.name = "AlarmSignalVerboseOneMicrosecond",
     .options = {"-v", "-s", "ALRM", "-k", "1e-6"},
     .actions = {"catch", "14"},
     .sends = {{0, SIGALRM}},
     .reported = {"ALRM", "KILL"},
     .at_least = 1e-6},
    // In the foreground no ALRM goes to the group, so nothing is
    // discarded; runcap survives the KILL and says 137.
    {.name = "AlarmSignalForegroundOneMicrosecond",
     .options = {"--foreground", "-s", "ALRM", "-k", "1e-6"},
     .actions = {"catch", "14"},
     .sends = {{0, SIGALRM}},
     .outcome = 137,
     .at_least = 1e-6},
    {.name = "AlarmSignalForegroundFiftyMilliseconds",
     .options = {"--foreground", "-s", "ALRM", "-k", "0.05"},
     .actions = {"catch", "14"},
     .sends = {{0, SIGALRM}},
     .outcome = 137,
     .recorded = "command got 14\n",
     .at_least = 0.05},
    // The same on the real timer, with a command that inherits ALRM
    // ignored: killed at about 0.1 s rather than running its 30 s.
    {.name = "AlarmSignalRealTimer",
     .options = {"-s", "ALRM", "-k", "1e-6"},
     .duration = "0.1",
     .ignored = {SIGALRM},
     .at_least = 0.1},

    // A TERM from outside, which the command catches, starts the grace
    // period as the expiry would, and KILL follows.
    {.name = "TermFromOutside",
     .options = {"-v", "-k", "0.5"},
     .actions = {"catch", "15"},
     .sends = {{0, SIGTERM}},
     .received = {{15}},
     .reported = {"TERM", "KILL"},
     .at_least = 0.5},
    // The grace period does not put the time limit off: the DURATION, due
    // long before the grace period ends, brings the KILL.  (A real timer:
    // the DURATION must outlast the probe's start-up.)
    {.name = "TermFromOutsideDurationEndsFirst",
     .options = {"-v", "-k", "1000"},
     .actions = {"catch", "15"},
     .sends = {{0, SIGTERM}},
     .duration = "5",
     .received = {{15}},
     .reported = {"TERM", "KILL"}},

    // A second handled signal during the grace period (an INT from
    // outside) is passed on, and neither starts the grace period again nor
    // sets its timer anew: the KILL still comes when the first one ends.
    {.name = "SecondSignalKeepsTheEnd",
     .options = {"-v", "-k", "30"},
     .actions = {"catch", "2", "15"},
     .sends = {{0, SIGALRM}, {15, SIGINT}, {2, SIGALRM}},
     .inject = "",
     .armed = {posix_timer_arming("60.000000000"),
               posix_timer_arming("30.000000000")},
     .received = {{15, 2}},
     .reported = {"TERM", "INT", "KILL"}},
    {.name = "SecondSignalKeepsTheEndAlarmFallback",
     .options = {"-v", "-k", "30"},
     .actions = {"catch", "2", "15"},
     .sends = {{0, SIGALRM}, {15, SIGINT}, {2, SIGALRM}},
     .inject = NO_POSIX_TIMERS,
     .armed = {"alarm 60", "alarm 30"},
     .received = {{15, 2}},
     .reported = {"TERM", "INT", "KILL"}},
};

void PrintTo(const GraceCase &c, std::ostream *os) {
  *os << c.name;
}

class Grace : public ::testing::TestWithParam<GraceCase> {};

TEST_P(Grace, EndsInKill) {
  const GraceCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::string trace = dir.file("trace");
  std::vector<std::string> actions = c.actions;
  actions.insert(actions.end(), {"ready", "sleep", "30"});
  RunOptions options;
  options.args = runcap_args(c.options, c.duration, record, actions);
  options.ignored_signals = c.ignored;
  if (c.inject) options.env = fault_env(c.inject, trace);
  options.deadline_seconds = 30;
  Child runcap(options);
  pid_t pid = runcap.pid();
  double started = now_seconds();
  if (!c.sends.empty()) {
    ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
    // Rules for the wait loop hold from its first sigsuspend on.
    if (c.inject) {
      ASSERT_TRUE(wait_for_call(trace, pid, "sigsuspend")) << read_file(trace);
    }
  }
  for (size_t i = 0; i < c.sends.size(); i++) {
    const Send &send = c.sends[i];
    if (send.after) {
      ASSERT_TRUE(wait_for_text(
          record, "command got " + std::to_string(send.after) + "\n"))
          << read_file(record);
    }
    if (i == 0) started = now_seconds();
    runcap.send(send.sig);
  }
  RunResult r = runcap.wait();
  double took = now_seconds() - started;
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_GE(took, c.at_least);
  EXPECT_LT(took, c.at_least + 10.0);
  if (c.received) {
    EXPECT_EQ(signals_received(record), *c.received) << read_file(record);
  }
  if (*c.recorded) {
    EXPECT_NE(read_file(record).find(c.recorded), std::string::npos)
        << read_file(record);
  }
  std::string expected_err;
  for (const std::string &name : c.reported) expected_err += verbose_line(name);
  EXPECT_EQ(r.err, expected_err);
  if (c.inject) {
    EXPECT_EQ(timer_armings(traced_calls(trace, pid)), c.armed)
        << read_file(trace);
  }
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Grace, ::testing::ValuesIn(GRACE_CASES),
                         [](const auto &test) { return test.param.name; });

}  // namespace
}  // namespace cli
