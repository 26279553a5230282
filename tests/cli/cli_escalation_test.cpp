// Which signals reach the command and its process group, in which order,
// what --verbose says about them, and what the command inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "harness.h"

namespace cli {
namespace {

// The distinct signals the record shows for tag, in ascending order.  The
// order of arrival is not kept: a signal sent to the command and then to
// its group may come once or twice, and when several are pending the
// kernel starts their handlers nested, so the last to be delivered is the
// first to write.  The order of sending is checked on runcap's own calls.
std::vector<int> received(const std::string &record, const std::string &tag) {
  std::vector<int> sigs;
  for (const std::string &line : split_lines(read_file(record))) {
    std::string prefix = tag + " got ";
    if (line.rfind(prefix, 0) != 0) continue;
    sigs.push_back(std::atoi(line.c_str() + prefix.size()));
  }
  std::sort(sigs.begin(), sigs.end());
  sigs.erase(std::unique(sigs.begin(), sigs.end()), sigs.end());
  return sigs;
}

size_t count_lines(const std::string &record, const std::string &line) {
  std::vector<std::string> lines = split_lines(read_file(record));
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string verbose_line(const std::string &name) {
  return "runcap: sending signal " + name + " to command '" SIGNAL_PROBE "'\n";
}

struct EscalationCase {
  const char *name;
  std::vector<std::string> options;
  std::vector<std::string> actions;   // before the probe's final sleep
  std::vector<int> received;          // by the command, ascending
  std::vector<std::string> reported;  // --verbose names, in order
  int outcome;                        // exit status, or -signal
  double at_least_seconds;
};

// Exits 0 on the first signal of the usual candidates.
const std::vector<std::string> EXIT_ON_ANY = {
    "exit-on", "1",  "0", "exit-on", "2",  "0", "exit-on", "3",  "0",
    "exit-on", "10", "0", "exit-on", "12", "0", "exit-on", "15", "0"};

std::vector<std::string> with(std::vector<std::string> a,
                              std::vector<std::string> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const EscalationCase ESCALATION_CASES[] = {
    {"DefaultIsTerm", {}, EXIT_ON_ANY, {15}, {}, 124, 0.25},
    {"ShortName", {"-s", "INT"}, EXIT_ON_ANY, {2}, {}, 124, 0.25},
    {"LowerCaseName", {"-s", "hup"}, EXIT_ON_ANY, {1}, {}, 124, 0.25},
    {"PrefixedName", {"-s", "SIGUSR1"}, EXIT_ON_ANY, {10}, {}, 124, 0.25},
    {"Number", {"-s", "12"}, EXIT_ON_ANY, {12}, {}, 124, 0.25},
    {"ExitStatusNumber", {"-s", "130"}, EXIT_ON_ANY, {2}, {}, 124, 0.25},
    {"LongOption", {"--signal=QUIT"}, EXIT_ON_ANY, {3}, {}, 124, 0.25},
    {"LastSignalWins",
     {"-s", "INT", "-s", "HUP"},
     EXIT_ON_ANY,
     {1},
     {},
     124,
     0.25},
    {"VerboseTerm", {"-v"}, EXIT_ON_ANY, {15}, {"TERM"}, 124, 0.25},
    {"VerboseInt", {"-v", "-s", "INT"}, EXIT_ON_ANY, {2}, {"INT"}, 124, 0.25},
    // The command ignores TERM in effect (it only records it); CONT follows
    // the TERM, and after the grace period the group-wide KILL ends runcap.
    {"GraceEndsInKill",
     {"-v", "-k", "0.5"},
     {"catch", "15", "18"},
     {15, 18},
     {"TERM", "KILL"},
     -SIGKILL,
     0.75},
    // Without the group no CONT is sent, and runcap survives to say 137.
    {"GraceInForeground",
     {"-v", "--foreground", "-k", "0.5"},
     {"catch", "15", "18"},
     {15},
     {"TERM", "KILL"},
     137,
     0.75},
    {"GraceInForegroundPreserved",
     {"--foreground", "--preserve-status", "--kill-after=0.5"},
     {"catch", "15", "18"},
     {15},
     {},
     137,
     0.75},
    // Signal 0 has the name EXIT and does nothing; CONT still follows.
    {"SignalZero",
     {"-v", "-s", "0", "-k", "0.3"},
     {"catch", "18"},
     {18},
     {"EXIT", "KILL"},
     -SIGKILL,
     0.5},
    // Sending CHLD to the group must not leave runcap deaf to the
    // command's end: the command outlives the expiry and exits by itself.
    // ALRM as the signal: runcap's own copy is discarded, but ALRM is not
    // left ignored, so the grace period still ends in KILL.
    {"AlarmAsTheSignalStillEscalates",
     {"-v", "-s", "ALRM", "-k", "0.3"},
     {"catch", "14", "18"},
     {14, 18},
     {"ALRM", "KILL"},
     -SIGKILL,
     0.5},
    // STOP is not sent to the group, which would stop runcap too: the
    // command is stopped, continued, and ended by the KILL.
    {"StopAsTheSignalDoesNotStopRuncap",
     {"-v", "-s", "STOP", "-k", "0.3"},
     {"catch", "18"},
     {18},
     {"STOP", "KILL"},
     -SIGKILL,
     0.5},
    {"ChldAsTheSignal",
     {"-s", "CHLD"},
     {"catch", "17", "sleep", "1", "exit", "0"},
     {17},
     {},
     124,
     1.0},
};

void PrintTo(const EscalationCase &c, std::ostream *os) {
  *os << c.name;
}

class Escalation : public ::testing::TestWithParam<EscalationCase> {};

TEST_P(Escalation, CommandGetsTheSignalsInOrder) {
  const EscalationCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args =
      runcap_args(c.options, "0.3", record, with(c.actions, {"sleep", "30"}));
  spec.deadline_seconds = 25;
  RunResult r = run(spec);
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_EQ(received(record, "command"), c.received) << read_file(record);
  std::string expected_err;
  for (const std::string &name : c.reported) expected_err += verbose_line(name);
  EXPECT_EQ(r.err, expected_err);
  EXPECT_GE(r.seconds, c.at_least_seconds);
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Escalation,
                         ::testing::ValuesIn(ESCALATION_CASES),
                         [](const auto &test) { return test.param.name; });

// A real-time signal is named relative to the range the C library reports.
TEST(EscalationRealTime, RtminPlusOneIsSentAndNamed) {
  TempDir dir;
  std::string record = dir.file("record");
  int sig = SIGRTMIN + 1;
  RunResult r = run_runcap(
      runcap_args({"-v", "-s", "RTMIN+1"}, "0.3", record,
                  {"exit-on", std::to_string(sig), "0", "sleep", "30"}));
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 124);
  EXPECT_EQ(received(record, "command"), std::vector<int>{sig});
  EXPECT_EQ(r.err, verbose_line("RTMIN+1"));
}

TEST(ProcessGroup, DescendantsAreSignalledInTheDefaultMode) {
  TempDir dir;
  std::string record = dir.file("record");
  RunResult r = run_runcap(runcap_args(
      {}, "0.5", record,
      {"catch", "18", "exit-on", "15", "0", "descendant", "sleep", "30"}));
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 124);
  // The descendant may still be busy dying when runcap has ended.
  EXPECT_TRUE(wait_for_text(record, "descendant got 15\n", 10))
      << read_file(record);
  // CONT follows the TERM, but the command may have run its handler and
  // exited before the CONT was sent.
  std::vector<int> got = received(record, "command");
  EXPECT_TRUE(got == std::vector<int>{15} || got == (std::vector<int>{15, 18}))
      << read_file(record);
  EXPECT_TRUE(r.leftover.empty()) << "descendant left running";
}

TEST(ProcessGroup, DescendantsAreLeftAloneInForeground) {
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args = runcap_args(
      {"--foreground"}, "0.5", record,
      {"catch", "18", "exit-on", "15", "0", "descendant", "sleep", "30"});
  spec.settle_seconds = 0;
  RunResult r = run(spec);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 124);
  EXPECT_EQ(received(record, "command"), std::vector<int>{15});
  EXPECT_EQ(received(record, "descendant"), std::vector<int>{});
  EXPECT_EQ(r.leftover.size(), 1u) << "the descendant should still run";
}

TEST(ProcessGroup, StoppedCommandIsContinuedAndEnded) {
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args =
      runcap_args({}, "0.3", record,
                  {"catch", "18", "exit-on", "15", "0", "stop", "sleep", "30"});
  spec.deadline_seconds = 25;
  RunResult r = run(spec);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 124);
  EXPECT_EQ(received(record, "command"), (std::vector<int>{15, 18}))
      << read_file(record);
}

// In the foreground nothing continues a stopped command: only KILL ends it.
TEST(ProcessGroup, StoppedCommandInForegroundNeedsKill) {
  TempDir dir;
  std::string record = dir.file("record");
  RunResult r = run_runcap(runcap_args(
      {"--foreground", "-k", "0.5"}, "0.3", record,
      {"catch", "18", "exit-on", "15", "0", "stop", "sleep", "30"}));
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 137);
  EXPECT_EQ(received(record, "command"), std::vector<int>{});
  EXPECT_EQ(count_lines(record, "command resumed"), 0u);
}

struct ForwardCase {
  int sig;             // sent to runcap
  bool command_exits;  // the command catches it and exits 5, else dies of it
  const char *chosen;  // the -s operand, or null
};

void PrintTo(const ForwardCase &c, std::ostream *os) {
  *os << c.sig;
}

class Forwarding : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(Forwarding, SignalIsPassedOnNotCountedAsExpiry) {
  const ForwardCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::string sig = std::to_string(c.sig);
  std::vector<std::string> actions;
  if (c.command_exits)
    actions = {"exit-on", sig, "5"};
  else
    actions = {"die-on", sig};
  actions.insert(actions.end(), {"ready", "sleep", "30"});
  std::vector<std::string> options;
  if (c.chosen) options = {"-s", c.chosen};
  RunSpec spec;
  spec.args = runcap_args(options, "60", record, actions);
  spec.cwd = dir.path();  // where a core image of the command would go
  Child child(spec);
  ASSERT_TRUE(wait_for_text(record, "command ready\n")) << read_file(record);
  child.send(c.sig);
  RunResult r = child.wait();
  EXPECT_EQ(received(record, "command"), std::vector<int>{c.sig});
  if (c.command_exits) {
    ASSERT_TRUE(r.exited()) << r.describe();
    EXPECT_EQ(r.exit_status(), 5);
  } else {
    // Not expired: runcap ends itself by the command's signal.
    ASSERT_TRUE(r.signaled()) << r.describe();
    EXPECT_EQ(r.term_signal(), c.sig);
    EXPECT_FALSE(r.core_dumped());
  }
  EXPECT_LT(r.seconds, 50.0);
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Forwarding,
    ::testing::Values(ForwardCase{SIGTERM, false, nullptr},
                      ForwardCase{SIGTERM, true, nullptr},
                      ForwardCase{SIGINT, false, nullptr},
                      ForwardCase{SIGINT, true, nullptr},
                      ForwardCase{SIGHUP, false, nullptr},
                      ForwardCase{SIGQUIT, false, nullptr},
                      ForwardCase{SIGQUIT, true, nullptr},
                      // The chosen signal is handled like the others.
                      ForwardCase{SIGUSR1, false, "USR1"},
                      ForwardCase{SIGUSR1, true, "USR1"}),
    [](const auto &test) {
      return "Signal" + std::to_string(test.param.sig) +
             (test.param.command_exits ? "Caught" : "Fatal");
    });

// A signal runcap does not handle is not passed on: it ends runcap.
TEST(Forwarding, UnhandledSignalIsNotPassedOn) {
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args =
      runcap_args({}, "60", record, {"catch", "10", "ready", "sleep", "30"});
  spec.settle_seconds = 0;  // the orphaned command is left; the harness ends it
  Child child(spec);
  ASSERT_TRUE(wait_for_text(record, "command ready\n"));
  child.send(SIGUSR1);
  RunResult r = child.wait();
  ASSERT_TRUE(r.signaled()) << r.describe();
  EXPECT_EQ(r.term_signal(), SIGUSR1);
  EXPECT_EQ(received(record, "command"), std::vector<int>{});
}

TEST(Forwarding, AlarmFromOutsideCountsAsExpiry) {
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args = runcap_args({"-s", "INT"}, "60", record,
                          {"exit-on", "2", "0", "ready", "sleep", "30"});
  Child child(spec);
  ASSERT_TRUE(wait_for_text(record, "command ready\n"));
  child.send(SIGALRM);
  RunResult r = child.wait();
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 124);
  EXPECT_EQ(received(record, "command"), std::vector<int>{SIGINT});
}

// Any handled signal starts the grace period, not only the expiry.
TEST(Forwarding, SignalFromOutsideStartsTheGracePeriod) {
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args = runcap_args({"-v", "-k", "0.5"}, "60", record,
                          {"catch", "15", "ready", "sleep", "30"});
  Child child(spec);
  ASSERT_TRUE(wait_for_text(record, "command ready\n"));
  child.send(SIGTERM);
  RunResult r = child.wait();
  ASSERT_TRUE(r.signaled()) << r.describe();
  EXPECT_EQ(r.term_signal(), SIGKILL);
  EXPECT_LT(r.seconds, 40.0);
  EXPECT_EQ(r.err, verbose_line("TERM") + verbose_line("KILL"));
}

class SecondTerm : public ::testing::TestWithParam<bool> {};

// In the default mode runcap ignores TERM once it has passed one on to its
// group; in the foreground every TERM goes to the command.  HUP, sent
// after the second TERM, makes the command exit.
TEST_P(SecondTerm, IsDiscardedInTheDefaultModeAndForwardedInForeground) {
  bool foreground = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  std::vector<std::string> options;
  if (foreground) options.push_back("--foreground");
  spec.args = runcap_args(
      options, "60", record,
      {"catch", "15", "18", "exit-on", "1", "0", "ready", "sleep", "30"});
  Child child(spec);
  ASSERT_TRUE(wait_for_text(record, "command ready\n"));
  child.send(SIGTERM);
  ASSERT_TRUE(wait_for_text(record, "command got 15\n")) << read_file(record);
  // In the default mode the group copy of the first TERM may still be on its
  // way.  runcap sends CONT after it: once the command has the CONT, the
  // copy has been delivered or merged, and at most the command's own
  // handler for it is left to run.
  if (!foreground) {
    ASSERT_TRUE(wait_for_text(record, "command got 18\n")) << read_file(record);
  }
  usleep(200000);
  size_t after_first = count_lines(record, "command got 15");
  child.send(SIGTERM);
  if (foreground) {
    double deadline = now_seconds() + 30;
    while (count_lines(record, "command got 15") <= after_first &&
           now_seconds() < deadline)
      usleep(5000);
    EXPECT_EQ(count_lines(record, "command got 15"), after_first + 1);
  }
  // Standard signals are delivered lowest number first, so once the
  // command has HUP, runcap has dealt with the second TERM.
  child.send(SIGHUP);
  ASSERT_TRUE(wait_for_text(record, "command got 1\n")) << read_file(record);
  RunResult r = child.wait();
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 0);
  if (!foreground) {
    EXPECT_EQ(count_lines(record, "command got 15"), after_first);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SecondTerm, ::testing::Bool(),
                         [](const auto &test) {
                           return test.param ? "Foreground" : "Default";
                         });

uint64_t bit(int sig) {
  return uint64_t{1} << (sig - 1);
}

uint64_t status_mask(const std::string &record, const std::string &field) {
  for (const std::string &line : split_lines(read_file(record))) {
    std::string prefix = "command " + field + ":";
    if (line.rfind(prefix, 0) == 0)
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 16);
  }
  ADD_FAILURE() << field << " not recorded";
  return ~uint64_t{0};
}

struct InheritCase {
  const char *name;
  std::vector<int> blocked;  // by the invoker
  std::vector<int> ignored;  // by the invoker
  uint64_t expected_blocked;
  uint64_t expected_ignored;
};

const InheritCase INHERIT_CASES[] = {
    // Nothing of what runcap blocks for its wait, nor its own ignoring of
    // TTIN and TTOU, reaches the command.
    {"Clean", {}, {}, 0, 0},
    // The invoker's mask is passed on, less CHLD; ALRM is unblocked only in
    // runcap itself, after the fork.
    {"InvokersMask",
     {SIGUSR1, SIGCHLD, SIGALRM},
     {},
     bit(SIGUSR1) | bit(SIGALRM),
     0},
    // Ignored signals are passed on, except TTIN and TTOU, which go back to
    // their defaults; a terminating one stays ignored for runcap as well.
    {"InvokersIgnored",
     {},
     {SIGUSR2, SIGTTIN, SIGTTOU, SIGPIPE, SIGTERM},
     0,
     bit(SIGUSR2) | bit(SIGPIPE) | bit(SIGTERM)},
};

void PrintTo(const InheritCase &c, std::ostream *os) {
  *os << c.name;
}

class Inheritance : public ::testing::TestWithParam<InheritCase> {};

TEST_P(Inheritance, CommandSeesOnlyTheInvokersState) {
  const InheritCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args = runcap_args({}, "30", record, {"status"});
  spec.blocked_signals = c.blocked;
  spec.ignored_signals = c.ignored;
  RunResult r = run(spec);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(status_mask(record, "SigBlk"), c.expected_blocked)
      << read_file(record);
  EXPECT_EQ(status_mask(record, "SigIgn"), c.expected_ignored)
      << read_file(record);
}

INSTANTIATE_TEST_SUITE_P(Cases, Inheritance, ::testing::ValuesIn(INHERIT_CASES),
                         [](const auto &test) { return test.param.name; });

pid_t recorded_pgid(const std::string &record) {
  for (const std::string &line : split_lines(read_file(record))) {
    size_t at = line.find(" pgid ");
    if (line.rfind("command pid ", 0) == 0 && at != std::string::npos)
      return std::atoi(line.c_str() + at + 6);
  }
  ADD_FAILURE() << "pgid not recorded";
  return -1;
}

// Started inside the test's own process group, runcap leaves it for a group
// of its own, which the command joins; in the foreground both stay.
TEST(Inheritance, CommandRunsInRuncapsGroupUnlessForeground) {
  for (bool foreground : {false, true}) {
    TempDir dir;
    std::string record = dir.file("record");
    RunSpec spec;
    std::vector<std::string> options;
    if (foreground) options.push_back("--foreground");
    spec.args = runcap_args(options, "30", record, {"status"});
    spec.new_group = false;
    Child child(spec);
    pid_t runcap_pid = child.pid();
    RunResult r = child.wait();
    ASSERT_EQ(r.exit_status(), 0) << r.describe();
    EXPECT_EQ(recorded_pgid(record), foreground ? getpgrp() : runcap_pid)
        << (foreground ? "foreground" : "default");
  }
}

}  // namespace
}  // namespace cli
