// Failing system calls, made to fail by the fault library at points named
// by what the call does, and the few orders of calls that decide an
// outcome: the handler's sends, core images off before the re-raise, and
// the handled signals held across fork.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "harness.h"

namespace cli {
namespace {

// The signals runcap handles by default, as the fault library writes a set:
// HUP, INT, QUIT, ALRM, TERM and CHLD.
const std::string HANDLED = "1,2,3,14,15,17";

// Fault points.  The invoker's mask is empty in these tests, so "SETMASK -"
// is the command's mask being put in place in the child.
const std::string FORK = "fork";
const std::string HOLD = "sigprocmask(BLOCK " + HANDLED + "):start";
const std::string RELEASE_IN_CHILD = "sigprocmask(SETMASK -):child";
const std::string EVERY_SIGPROCMASK = "sigprocmask";
const std::string EVERY_WAIT = "waitpid";
const std::string WAIT_AFTER_SLEEPING = "waitpid:waiting";
const std::string CORE_OFF = "prctl(4 0)";  // PR_SET_DUMPABLE, 0
const std::string EXEC = "execvp:child";
const std::string OWN_GROUP = "setpgid(0 0)";
const std::string EVERY_KILL = "kill";
const std::string EVERY_TIMER_CREATE = "timer_create";
const std::string EVERY_TIMER_SETTIME = "timer_settime";
// Armed from the handler, once runcap sleeps in its wait loop.
const std::string GRACE_TIMER = "timer_create:waiting,timer_settime:waiting";
// The handlers' installation, each of its kinds of call.
const std::string CHLD_HANDLER = "sigaction(17 HANDLER*):start";
const std::string ALRM_HANDLER = "sigaction(14 HANDLER*):start";
const std::string INHERITED_QUERY = "sigaction(15 query):start";
const std::string TTIN_IGNORED = "signal(21 IGN):start";

std::string warning(const char *what, const char *error_text) {
  return std::string("runcap: warning: ") + what + ": " + error_text + "\n";
}

const std::string SIGPROCMASK_EINVAL =
    warning("sigprocmask", "Invalid argument");
const std::string NO_SIGNAL_HANDLING =
    "runcap: cannot set up signal handling: Invalid argument\n";

// What the test does once the command is ready and runcap sleeps in its
// wait loop: signal runcap, signal the command, or wait until the command
// has recorded a signal.
enum class Do { kSignalRuncap, kSignalCommand, kAwaitCommandGot };
struct Step {
  Do what;
  int sig;
};
const Step ALARM = {Do::kSignalRuncap, SIGALRM};  // stands for the expiry
const Step END_COMMAND = {Do::kSignalCommand, SIGUSR1};  // "exit-on 10 CODE"
const Step AWAIT_TERM = {Do::kAwaitCommandGot, SIGTERM};

struct FaultCase {
  const char *name;
  std::string inject;
  std::vector<std::string> options;
  std::vector<std::string> actions;  // of the probe, after "status"
  std::vector<Step> steps;
  std::string err;  // exactly, or see err_repeats
  int outcome;      // exit status, or -signal
  // The number of failing calls is runcap's business: err is the given
  // line, once or more.
  bool err_repeats = false;
};

const FaultCase FAULT_CASES[] = {
    {"ForkFails",
     FORK + "=EAGAIN",
     {},
     {"exit", "0"},
     {},
     "runcap: fork system call failed: Resource temporarily unavailable\n",
     125},
    {"WaitFails",
     EVERY_WAIT + "=ECHILD",
     {},
     {"exit", "0"},
     {},
     "runcap: error waiting for command: No child processes\n",
     125},
    // Unable to wait, runcap ends what it started rather than leave it
    // running unsupervised: the command, which ignores TERM, and what it
    // started in runcap's group (the harness finds nothing left of it).
    {"WaitFailsCommandIsEnded",
     EVERY_WAIT + "=EIO",
     {"-k", "0.1"},
     {"catch", "15", "descendant", "ready", "sleep", "30"},
     {},
     "runcap: error waiting for command: Input/output error\n",
     125},
    {"WaitFailsCommandIsEndedForeground",
     EVERY_WAIT + "=EIO",
     {"--foreground", "-k", "0.1"},
     {"catch", "15", "ready", "sleep", "30"},
     {},
     "runcap: error waiting for command: Input/output error\n",
     125},
    // The run had expired when the wait failed: 124 wins.
    {"WaitFailsAfterExpiry",
     WAIT_AFTER_SLEEPING + "=EINTR",
     {},
     {"ready", "sleep", "30"},
     {ALARM},
     "runcap: error waiting for command: Interrupted system call\n",
     124},
    // The command could not be timed or signalled as it must: runcap
    // starts nothing.  A failed CHLD handler would leave a command that
    // exits at once to the time limit, a failed ALRM one runcap to die of
    // its own timer.
    {"ChldHandlerFails",
     CHLD_HANDLER,
     {},
     {"exit", "3"},
     {},
     NO_SIGNAL_HANDLING,
     125},
    {"AlrmHandlerFails",
     ALRM_HANDLER,
     {},
     {"exit", "3"},
     {},
     NO_SIGNAL_HANDLING,
     125},
    {"InheritedQueryFails",
     INHERITED_QUERY,
     {},
     {"exit", "3"},
     {},
     NO_SIGNAL_HANDLING,
     125},
    {"TtinIgnoreFails",
     TTIN_IGNORED,
     {},
     {"exit", "3"},
     {},
     NO_SIGNAL_HANDLING,
     125},
    // Without the handled signals held, a handler could run in the middle
    // of the start, and the wait could miss the command's end.
    {"HoldFails", HOLD, {}, {"exit", "3"}, {}, NO_SIGNAL_HANDLING, 125},
    {"EverySigprocmaskFails",
     EVERY_SIGPROCMASK,
     {},
     {"exit", "3"},
     {},
     NO_SIGNAL_HANDLING,
     125},
    // Putting the command's mask in place fails in the child: it lets go
    // of the handled signals one by one, so that the command still starts
    // with the invoker's mask (checked for every case below).
    {"ReleaseFailsInChild",
     RELEASE_IN_CHILD,
     {},
     {"exit", "3"},
     {},
     SIGPROCMASK_EINVAL,
     3},
    // Without core images disabled runcap does not raise the signal.
    {"CoreOffFails",
     CORE_OFF + "=EPERM",
     {},
     {"raise", "15"},
     {},
     warning("disabling core dumps failed", "Operation not permitted"),
     128 + SIGTERM},
    {"ExecDenied",
     EXEC + "=EACCES",
     {},
     {"exit", "0"},
     {},
     "runcap: failed to run command '" SIGNAL_PROBE "': Permission denied\n",
     126},
    {"ExecBadFormat",
     EXEC + "=ENOEXEC",
     {},
     {"exit", "0"},
     {},
     "runcap: failed to run command '" SIGNAL_PROBE "': Exec format error\n",
     126},
    {"ExecNotFound",
     EXEC + "=ENOENT",
     {},
     {"exit", "0"},
     {},
     "runcap: failed to run command '" SIGNAL_PROBE
     "': No such file or directory\n",
     127},
    // The timer for the DURATION: a warning, then the alarm fallback; a
    // platform without POSIX timers falls back silently.
    {"TimerCreateFails",
     EVERY_TIMER_CREATE + "=EAGAIN",
     {},
     {"exit", "3"},
     {},
     warning("timer_create", "Resource temporarily unavailable"),
     3},
    {"NoPosixTimers",
     EVERY_TIMER_CREATE + "=ENOSYS",
     {},
     {"exit", "3"},
     {},
     "",
     3},
    {"TimerSetFails",
     EVERY_TIMER_SETTIME + "=EINVAL",
     {},
     {"exit", "3"},
     {},
     warning("timer_settime", "Invalid argument"),
     3},
    // Armed from the handler, the grace period reports nothing, whatever
    // fails; the next ALRM still sends KILL.
    {"GraceTimerFails",
     GRACE_TIMER,
     {"-k", "60"},
     {"catch", "15", "ready", "sleep", "30"},
     {ALARM, AWAIT_TERM, ALARM},
     "",
     -SIGKILL},
    {"EveryTimerCreateFailsWithGrace",
     EVERY_TIMER_CREATE + "=EAGAIN",
     {"-k", "60"},
     {"catch", "15", "ready", "sleep", "30"},
     {ALARM, AWAIT_TERM, ALARM},
     warning("timer_create", "Resource temporarily unavailable"),
     -SIGKILL},
    // runcap already leads its group (the harness made it a leader), so a
    // refused setpgid changes nothing.
    {"OwnGroupFailsAsLeader",
     OWN_GROUP + "=EPERM",
     {},
     {"exit", "4"},
     {},
     "",
     4},
    // The results of kill are not examined.
    {"KillFails",
     EVERY_KILL + "=EPERM",
     {},
     {"exit-on", "10", "4", "ready", "sleep", "30"},
     {ALARM, END_COMMAND},
     "",
     124},
};

void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << c.name;
}

uint64_t recorded_mask(const std::string &record, const std::string &field) {
  for (const std::string &line : split_lines(read_file(record))) {
    std::string prefix = "command " + field + ":";
    if (line.rfind(prefix, 0) == 0)
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 16);
  }
  return 0;
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, GivesTheMessageAndStatusOfTheTable) {
  const FaultCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::string trace = dir.file("trace");
  std::vector<std::string> actions = {"status"};
  actions.insert(actions.end(), c.actions.begin(), c.actions.end());
  RunOptions spec;
  spec.args = runcap_args(c.options, "60", record, actions);
  spec.env = fault_env(c.inject, trace);
  spec.cwd = dir.path();
  spec.deadline_seconds = 30;
  Child runcap(spec);
  if (!c.steps.empty()) {
    ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
    ASSERT_TRUE(wait_for_call(trace, runcap.pid(), "sigsuspend"))
        << read_file(trace);
  }
  for (const Step &step : c.steps) {
    switch (step.what) {
      case Do::kSignalRuncap:
        runcap.send(step.sig);
        break;
      case Do::kSignalCommand:
        // The command is runcap's child and in this test's run.
        kill(recorded_pid(record), step.sig);
        break;
      case Do::kAwaitCommandGot:
        ASSERT_TRUE(wait_for_text(
            record, "command got " + std::to_string(step.sig) + "\n"))
            << read_file(record);
        break;
    }
  }
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, c.outcome));
  if (c.err_repeats) {
    ASSERT_FALSE(r.err.empty());
    std::string repeated;
    while (repeated.size() < r.err.size()) repeated += c.err;
    EXPECT_EQ(r.err, repeated);
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  // Whatever failed, the command started with the invoker's (empty) mask,
  // or, where runcap could not set itself up, not at all.
  if (c.err == NO_SIGNAL_HANDLING) {
    EXPECT_EQ(read_file(record), "");
  } else if (c.outcome < 125 || c.outcome > 127) {
    // (a command that could not be started or was ended by runcap at
    // once may not have got as far as to look)
    EXPECT_NE(recorded_pid(record), -1) << read_file(record);
  }
  EXPECT_EQ(recorded_mask(record, "SigBlk"), 0u) << read_file(record);
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Fault, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto &test) { return test.param.name; });

// runcap started inside its caller's process group, by a shell that then
// says whether it survived.  The fault library is given to runcap alone.
RunResult run_in_callers_group(const std::string &inject,
                               const std::vector<std::string> &words,
                               const std::string &wrapper = "") {
  RunOptions spec;
  spec.program = "/bin/sh";
  spec.argv0 = "sh";
  spec.args = {"-c",
               wrapper +
                   " env LD_PRELOAD=\"$P\" FAULT_INJECT=\"$F\" \"$@\"; "
                   "echo survived $?",
               "sh", runcap_binary()};
  spec.args.insert(spec.args.end(), words.begin(), words.end());
  for (auto &[name, value] : fault_env(inject)) {
    if (name == "LD_PRELOAD")
      spec.env["P"] = value;
    else if (name == "FAULT_INJECT")
      spec.env["F"] = value;
    else
      spec.env[name] = value;
  }
  spec.deadline_seconds = 30;
  return run(spec);
}

// A sandbox that refuses setpgid leaves runcap in its caller's group, where
// a group-wide signal would end the caller too: runcap says so and signals
// the command alone, as with --foreground.
TEST(OwnGroup, RefusedSetpgidSignalsOnlyTheCommand) {
  TempDir dir;
  std::string record = dir.file("record");
  RunResult r = run_in_callers_group(
      OWN_GROUP + "=EPERM",
      runcap_args({}, "0.2", record, {"status", "catch", "18", "sleep", "30"}));
  ASSERT_TRUE(ended_as(r, 0)) << r.describe();
  EXPECT_EQ(r.out, "survived 124\n");
  EXPECT_EQ(r.err,
            runcap_binary() +
                ": warning: cannot make a process group of its own; only "
                "COMMAND will be signalled: Operation not permitted\n");
  // TERM reached the command (which died of it), and no CONT was sent.
  EXPECT_EQ(signals_received(record), std::vector<int>{}) << read_file(record);
  EXPECT_TRUE(r.leftover.empty());
}

// A session leader cannot change its group, so its setpgid fails, but it
// leads a group of its own already: no warning, and the group is signalled.
TEST(OwnGroup, SessionLeaderNeedsNoNewGroup) {
  TempDir dir;
  std::string record = dir.file("record");
  RunResult r = run_in_callers_group(
      "",
      runcap_args(
          {}, "0.2", record,
          {"status", "exit-on", "15", "0", "descendant", "sleep", "30"}),
      "setsid -w");
  ASSERT_TRUE(ended_as(r, 0)) << r.describe();
  EXPECT_EQ(r.out, "survived 124\n");
  EXPECT_EQ(r.err, "");
  // The descendant, in runcap's group, got the TERM too.
  EXPECT_TRUE(wait_for_text(record, "descendant got 15\n", 10))
      << read_file(record);
}

// A TERM that arrives after fork has failed finds no command: it ends runcap
// at once, and nothing is sent anywhere (least of all to process -1).
TEST(StartUpSignal, AfterForkFailureEndsRuncap) {
  TempDir dir;
  std::string trace = dir.file("trace");
  RunOptions spec;
  spec.args = runcap_args({}, "30", dir.file("record"), {"exit", "0"});
  // TERM comes while runcap holds its signals for the fork, and is handled
  // when it lets go after the failure.
  spec.env = fault_env(
      FORK + "=EAGAIN," + HOLD + "^15," + EVERY_KILL + "=EPERM", trace);
  RunResult r = run(spec);
  ASSERT_TRUE(ended_as(r, 128 + SIGTERM));
  for (const std::string &line : split_lines(read_file(trace)))
    EXPECT_EQ(line.find(" kill "), std::string::npos) << line;
}

// The limit is armed before the launch: when fork fails after a DURATION
// so short that it has expired, its ALRM is runcap's own, dropped with the
// timer, and the status is the failure's, not a death by ALRM.  One from
// outside would still end runcap, as above.
TEST(StartUpSignal, OwnExpiryBeforeForkFailureIsDropped) {
  TempDir dir;
  RunOptions spec;
  spec.args = runcap_args({}, "0.000000001", dir.file("record"), {"exit", "0"});
  spec.env = fault_env(FORK + "=EAGAIN", "");
  RunResult r = run(spec);
  EXPECT_TRUE(ended_as(r, 125)) << r.describe();
  EXPECT_EQ(r.err,
            "runcap: fork system call failed: Resource temporarily "
            "unavailable\n");
}

// A signal that arrives just after fork has made the command is passed on
// to it: runcap does not end and leave the command running unsupervised.
class ForkWindow : public ::testing::TestWithParam<bool> {};

TEST_P(ForkWindow, SignalIsPassedOnToTheNewCommand) {
  bool foreground = GetParam();
  TempDir dir;
  std::string trace = dir.file("trace");
  RunOptions spec;
  std::vector<std::string> options;
  if (foreground) options.push_back("--foreground");
  std::string record = dir.file("record");
  spec.args = runcap_args(options, "30", record, {"status", "sleep", "30"});
  spec.env = fault_env(FORK + "^1", trace);
  Child child(spec);
  pid_t pid = child.pid();
  RunResult r = child.wait();
  // The command had HUP before or after it was executed, and died of it.
  EXPECT_TRUE(ended_as(r, -SIGHUP)) << r.describe();
  // What was held across the start stays with runcap: the command, if it
  // got as far as to look, started with the invoker's (empty) mask.
  if (recorded_pid(record) != -1) {
    EXPECT_EQ(recorded_mask(record, "SigBlk"), 0u) << read_file(record);
  }
  EXPECT_TRUE(r.leftover.empty()) << "the command was left running";
  std::vector<pid_t> others = traced_other_pids(trace, pid);
  ASSERT_EQ(others.size(), 1u) << read_file(trace);
  std::vector<std::string> calls = traced_calls(trace, pid);
  std::string forwarded = "kill " + std::to_string(others[0]) + " 1";
  EXPECT_NE(std::find(calls.begin(), calls.end(), forwarded), calls.end())
      << read_file(trace);
}

INSTANTIATE_TEST_SUITE_P(Modes, ForkWindow, ::testing::Bool(),
                         [](const auto &test) {
                           return test.param ? "Foreground" : "Default";
                         });

// A signal that arrives while the main flow prints a warning is handled
// after the warning, so that the --verbose report does not run inside the
// message lookup, quoting or standard error the warning is using.
TEST(StartUpSignal, VerboseReportWaitsForTheWarning) {
  TempDir dir;
  RunOptions spec;
  spec.args = runcap_args({"-v"}, "30", dir.file("record"),
                          {"exit-on", "15", "0", "sleep", "30"});
  // TERM just before the warning's text is looked up.
  spec.env = fault_env(EVERY_TIMER_CREATE +
                       "=EAGAIN,dcgettext(warning: timer_create)!15");
  RunResult r = run(spec);
  ASSERT_FALSE(r.timed_out) << r.describe();
  EXPECT_EQ(r.err,
            "runcap: warning: timer_create: Resource temporarily unavailable\n"
            "runcap: sending signal TERM to command '" SIGNAL_PROBE "'\n");
}

// A command that ends between a look that found it running and the sleep
// that follows: its CHLD is held until that sleep, which it ends at once.
TEST(WaitLoop, ChildEndingBeforeTheSleepIsNotMissed) {
  TempDir dir;
  RunOptions spec;
  spec.args = runcap_args({}, "60", dir.file("record"), {"exit", "7"});
  spec.env = fault_env("sigsuspend@1~");
  spec.deadline_seconds = 20;
  RunResult r = run(spec);
  ASSERT_TRUE(ended_as(r, 7));
  EXPECT_EQ(r.err, "");
}

bool sanitized() {
  return RUNCAP_SANITIZED != 0;
}

// The --verbose report is made in the handler from what was looked up and
// quoted at start-up: even a command word too long for the quoting slot's
// static buffer costs no allocation once runcap sleeps in the wait loop,
// where the handler runs.
TEST(VerboseReport, HandlerDoesNotAllocate) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer owns the allocator";
  TempDir dir;
  std::string long_name = dir.file(std::string(250, 'p'));
  // Longer, quoted, than the 256 bytes of the quoting slot's own buffer.
  ASSERT_GT(long_name.size() + 2, 256u);
  ASSERT_EQ(symlink(SIGNAL_PROBE, long_name.c_str()), 0);
  std::string record = dir.file("record");
  std::string trace = dir.file("trace");
  RunOptions spec;
  std::vector<std::string> args =
      runcap_args({"-v"}, "60", record, {"ready", "sleep", "30"});
  args[std::find(args.begin(), args.end(), SIGNAL_PROBE) - args.begin()] =
      long_name;
  spec.args = args;
  spec.env = fault_env("", trace);
  spec.env["FAULT_TRACE_ALLOC"] = "1";
  Child runcap(spec);
  pid_t pid = runcap.pid();
  ASSERT_TRUE(wait_for_ready(record));
  ASSERT_TRUE(wait_for_call(trace, pid, "sigsuspend")) << read_file(trace);
  runcap.send(SIGALRM);
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, 124));
  EXPECT_EQ(r.err,
            "runcap: sending signal TERM to command '" + long_name + "'\n");
  std::vector<std::string> calls = traced_calls(trace, pid);
  auto sleeping = std::find_if(
      calls.begin(), calls.end(),
      [](const std::string &call) { return call.rfind("sigsuspend", 0) == 0; });
  ASSERT_NE(sleeping, calls.end()) << read_file(trace);
  // The quoted word with its two marks and NUL, made before the wait: the
  // long name did take the allocating path.
  std::string quoted_block = "malloc " + std::to_string(long_name.size() + 3);
  EXPECT_NE(std::find(calls.begin(), sleeping, quoted_block), sleeping)
      << read_file(trace);
  for (auto call = sleeping; call != calls.end(); ++call)
    for (const char *request :
         {"malloc ", "calloc ", "realloc ", "reallocarray "})
      EXPECT_NE(call->rfind(request, 0), 0u) << *call;
}

// A signal operand of a length nothing else asks for, so that the request
// for its copy (the operand and its NUL) can be named.
const std::string ODD_SIGNAL(41, 'q');
const std::string OPERAND_COPY = "malloc(42)";

RunResult run_with_alloc_faults(const std::string &inject) {
  RunOptions spec;
  spec.args = {"-s", ODD_SIGNAL, "5", "true"};
  spec.env = fault_env(inject);
  return run(spec);
}

TEST(Memory, ExhaustionIsReportedWithStatus125) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer owns the allocator";
  RunResult r = run_with_alloc_faults("alloc");
  ASSERT_TRUE(ended_as(r, 125));
  EXPECT_EQ(r.err, "runcap: memory exhausted\n");
}

// Only the request named fails: before the operand is copied runcap has
// reported nothing, and without the fault it reports the bad operand.
TEST(Memory, FailingCopyOfTheOperandIsExhaustion) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer owns the allocator";
  RunResult plain = run_with_alloc_faults("");
  ASSERT_TRUE(ended_as(plain, 125));
  ASSERT_EQ(
      plain.err.rfind("runcap: '" + ODD_SIGNAL + "': invalid signal\n", 0), 0u)
      << plain.err;

  RunResult r = run_with_alloc_faults(OPERAND_COPY);
  ASSERT_TRUE(ended_as(r, 125));
  EXPECT_EQ(r.err, "runcap: memory exhausted\n");
}

// The sends of the handler, in order: the command, then its group, then
// CONT to both; KILL at the end of the grace period the same way, without
// CONT.  In the foreground only the command, and no CONT.  These are all
// the kill calls runcap makes; "C" is the command's id.
struct SendCase {
  const char *name;
  std::vector<std::string> options;
  std::vector<std::string> sends;
  int outcome;
};

const SendCase SEND_CASES[] = {
    {"Default",
     {"-k", "60"},
     {"kill C 15", "kill 0 15", "kill C 18", "kill 0 18", "kill C 9",
      "kill 0 9"},
     -SIGKILL},
    {"Foreground",
     {"--foreground", "-k", "60"},
     {"kill C 15", "kill C 9"},
     128 + SIGKILL},
};

void PrintTo(const SendCase &c, std::ostream *os) {
  *os << c.name;
}

// The kill calls in calls, the command's id written C.
std::vector<std::string> sends_of(const std::vector<std::string> &calls,
                                  pid_t command) {
  std::vector<std::string> sends;
  const std::string to_command = "kill " + std::to_string(command) + " ";
  for (const std::string &call : calls) {
    if (call.rfind(to_command, 0) == 0)
      sends.push_back("kill C " + call.substr(to_command.size()));
    else if (call.rfind("kill ", 0) == 0)
      sends.push_back(call);
  }
  return sends;
}

class HandlerSends : public ::testing::TestWithParam<SendCase> {};

TEST_P(HandlerSends, GoToTheCommandThenTheGroupThenCont) {
  const SendCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::string trace = dir.file("trace");
  RunOptions spec;
  spec.args =
      runcap_args(c.options, "60", record,
                  {"status", "catch", "15", "18", "ready", "sleep", "30"});
  spec.env = fault_env("", trace);
  Child runcap(spec);
  pid_t pid = runcap.pid();
  ASSERT_TRUE(wait_for_ready(record));
  runcap.send(SIGALRM);
  ASSERT_TRUE(wait_for_text(record, "command got 15\n")) << read_file(record);
  runcap.send(SIGALRM);  // the end of the grace period
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_EQ(sends_of(traced_calls(trace, pid), recorded_pid(record)), c.sends)
      << read_file(trace);
}

INSTANTIATE_TEST_SUITE_P(Modes, HandlerSends, ::testing::ValuesIn(SEND_CASES),
                         [](const auto &test) { return test.param.name; });

// A command that dies of a signal is followed by runcap, which turns its
// own core images off before it raises the signal.
TEST(Reraise, CoreImagesAreTurnedOffBeforeTheRaise) {
  TempDir dir;
  std::string trace = dir.file("trace");
  RunOptions spec;
  spec.args = runcap_args({}, "60", dir.file("record"), {"raise", "11"});
  spec.env = fault_env("", trace);
  Child runcap(spec);
  pid_t pid = runcap.pid();
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, -SIGSEGV));
  std::vector<std::string> calls = traced_calls(trace, pid);
  auto core_off = std::find(calls.begin(), calls.end(), "prctl 4 0");
  auto raised = std::find(calls.begin(), calls.end(), "raise 11");
  ASSERT_NE(raised, calls.end()) << read_file(trace);
  EXPECT_LT(core_off, raised) << read_file(trace);
}

}  // namespace
}  // namespace cli
