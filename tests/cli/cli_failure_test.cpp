// Failing system calls, made to fail by the fault library, and the order of
// runcap's calls as the library traced them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "harness.h"

namespace cli {
namespace {

std::string warning(const char *what, const char *error_text) {
  return std::string("runcap: warning: ") + what + ": " + error_text + "\n";
}

const std::string SIGPROCMASK_EINVAL =
    warning("sigprocmask", "Invalid argument");

struct FailureCase {
  const char *name;
  const char *inject;
  std::vector<std::string> options;
  const char *duration;
  std::vector<std::string> actions;
  std::string err;
  int outcome;  // exit status, or -signal
  // runcap and the child both report: error() writes a line in pieces, so
  // the two lines may interleave, and only the bytes written are compared.
  bool two_writers = false;
};

const FailureCase FAILURE_CASES[] = {
    {"ForkFails",
     "fork=EAGAIN",
     {},
     "30",
     {"exit", "0"},
     "runcap: fork system call failed: Resource temporarily unavailable\n",
     125},
    {"ForkOutOfMemory",
     "fork=ENOMEM",
     {},
     "30",
     {"exit", "0"},
     "runcap: fork system call failed: Cannot allocate memory\n",
     125},
    {"WaitFails",
     "waitpid=ECHILD",
     {},
     "30",
     {"exit", "0"},
     "runcap: error waiting for command: No child processes\n",
     125},
    // The run had expired when the wait failed: 124 wins.
    {"WaitFailsAfterExpiry",
     "waitpid@2=EINTR",
     {},
     "0.3",
     {"sleep", "30"},
     "runcap: error waiting for command: Interrupted system call\n",
     124},
    {"UnblockChldFails",
     "sigprocmask@1=EINVAL",
     {},
     "30",
     {"exit", "3"},
     SIGPROCMASK_EINVAL,
     3},
    // Letting go of the signals held across the fork fails in runcap and
    // in the child alike; both still unblock them.
    {"ReleaseAfterForkFails",
     "sigprocmask@3=EINVAL",
     {},
     "30",
     {"exit", "3"},
     SIGPROCMASK_EINVAL + SIGPROCMASK_EINVAL,
     3,
     true},
    {"ReleaseAfterForkFailsExpiry",
     "sigprocmask@3=EINVAL",
     {},
     "0.3",
     {"exit-on", "15", "0", "sleep", "30"},
     SIGPROCMASK_EINVAL + SIGPROCMASK_EINVAL,
     124,
     true},
    {"UnblockAlrmFails",
     "sigprocmask@4=EINVAL",
     {},
     "0.3",
     {"sleep", "30"},
     SIGPROCMASK_EINVAL,
     124},
    // The wait still sleeps, and still wakes for CHLD and ALRM.
    {"BlockingFailsCommandExits",
     "sigprocmask@5=EINVAL",
     {},
     "30",
     {"sleep", "0.2", "exit", "3"},
     SIGPROCMASK_EINVAL,
     3},
    {"BlockingFailsExpiry",
     "sigprocmask@5=EINVAL",
     {},
     "0.3",
     {"sleep", "30"},
     SIGPROCMASK_EINVAL,
     124},
    {"EverySigprocmaskFails",
     "sigprocmask@1+=EINVAL",
     {},
     "0.3",
     {"sleep", "30"},
     SIGPROCMASK_EINVAL + SIGPROCMASK_EINVAL + SIGPROCMASK_EINVAL,
     124},
    // Without core dumps disabled runcap does not raise the signal.
    {"PrctlFails",
     "prctl=EPERM",
     {},
     "30",
     {"raise", "15"},
     warning("disabling core dumps failed", "Operation not permitted"),
     128 + SIGTERM},
    {"ExecDenied",
     "execvp=EACCES",
     {},
     "30",
     {"exit", "0"},
     "runcap: failed to run command '" SIGNAL_PROBE "': Permission denied\n",
     126},
    {"ExecBadFormat",
     "execvp=ENOEXEC",
     {},
     "30",
     {"exit", "0"},
     "runcap: failed to run command '" SIGNAL_PROBE "': Exec format error\n",
     126},
    {"ExecNotFound",
     "execvp=ENOENT",
     {},
     "30",
     {"exit", "0"},
     "runcap: failed to run command '" SIGNAL_PROBE
     "': No such file or directory\n",
     127},
    // Results that runcap does not examine.
    {"SetpgidFails", "setpgid=EPERM", {}, "30", {"exit", "4"}, "", 4},
    {"KillFails",
     "kill@1+=EPERM",
     {"-k", "0.2"},
     "0.2",
     {"sleep", "0.6", "exit", "4"},
     "",
     124},
};

void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, IsReportedWithTheStatusOfTheTable) {
  const FailureCase &c = GetParam();
  TempDir dir;
  RunSpec spec;
  spec.args = runcap_args(c.options, c.duration, dir.file("record"), c.actions);
  spec.env = fault_env(c.inject);
  spec.cwd = dir.path();
  spec.deadline_seconds = 30;
  RunResult r = run(spec);
  ASSERT_TRUE(ended_as(r, c.outcome));
  if (c.two_writers) {
    std::string got = r.err;
    std::string want = c.err;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << r.err;
  } else {
    EXPECT_EQ(r.err, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const auto &test) { return test.param.name; });

// When blocking for the wait fails, the signals the invoker left unblocked
// still reach the handler while runcap sleeps.
TEST(Failure, BlockingFailsTermStillForwarded) {
  TempDir dir;
  std::string record = dir.file("record");
  RunSpec spec;
  spec.args = runcap_args({}, "60", record, {"ready", "sleep", "30"});
  spec.env = fault_env("sigprocmask@5=EINVAL");
  Child child(spec);
  ASSERT_TRUE(wait_for_text(record, "command ready\n"));
  child.send(SIGTERM);
  RunResult r = child.wait();
  ASSERT_TRUE(r.signaled()) << r.describe();
  EXPECT_EQ(r.term_signal(), SIGTERM);
  EXPECT_EQ(r.err, SIGPROCMASK_EINVAL);
  EXPECT_LT(r.seconds, 50.0);
}

// A TERM that arrives after fork has failed finds no command: it ends runcap
// at once, and nothing is sent anywhere (least of all to process -1).
TEST(StartUpSignal, AfterForkFailureEndsRuncap) {
  TempDir dir;
  std::string trace = dir.file("trace");
  RunSpec spec;
  spec.args = runcap_args({}, "30", dir.file("record"), {"exit", "0"});
  // TERM comes while runcap holds its signals for the fork, and is handled
  // when it lets go after the failure.
  spec.env = fault_env("fork=EAGAIN,sigprocmask@2^15,kill@1+=EPERM", trace);
  RunResult r = run(spec);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 128 + SIGTERM);
  for (const std::string &line : split_lines(read_file(trace)))
    EXPECT_EQ(line.find(" kill "), std::string::npos) << line;
}

// A signal that arrives just after fork has made the command is passed on
// to it: runcap does not end and leave the command running unsupervised.
class ForkWindow : public ::testing::TestWithParam<bool> {};

TEST_P(ForkWindow, SignalIsPassedOnToTheNewCommand) {
  bool foreground = GetParam();
  TempDir dir;
  std::string trace = dir.file("trace");
  RunSpec spec;
  std::vector<std::string> options;
  if (foreground) options.push_back("--foreground");
  spec.args = runcap_args(options, "30", dir.file("record"), {"sleep", "30"});
  spec.env = fault_env("fork^1", trace);
  Child child(spec);
  pid_t pid = child.pid();
  RunResult r = child.wait();
  // The command had HUP before or after it was executed.
  EXPECT_TRUE(ended_as(r, 128 + SIGHUP) || ended_as(r, -SIGHUP));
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
  RunSpec spec;
  spec.args = runcap_args({"-v"}, "30", dir.file("record"),
                          {"exit-on", "15", "0", "sleep", "30"});
  // The report's own text and the two quotation marks around the command
  // word are looked up at start-up; the fourth message is the warning's.
  spec.env = fault_env("timer_create=EAGAIN,dcgettext@4!15");
  RunResult r = run(spec);
  ASSERT_FALSE(r.timed_out) << r.describe();
  EXPECT_EQ(r.err,
            "runcap: warning: timer_create: Resource temporarily unavailable\n"
            "runcap: sending signal TERM to command '" SIGNAL_PROBE "'\n");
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
  std::string trace = dir.file("trace");
  RunSpec spec;
  std::vector<std::string> args =
      runcap_args({"-v"}, "0.2", dir.file("record"), {"sleep", "30"});
  args[std::find(args.begin(), args.end(), SIGNAL_PROBE) - args.begin()] =
      long_name;
  spec.args = args;
  spec.env = fault_env("", trace);
  spec.env["FAULT_TRACE_ALLOC"] = "1";
  Child child(spec);
  pid_t pid = child.pid();
  RunResult r = child.wait();
  ASSERT_TRUE(ended_as(r, 124));
  EXPECT_EQ(r.err,
            "runcap: sending signal TERM to command '" + long_name + "'\n");
  std::vector<std::string> calls = traced_calls(trace, pid);
  auto sleeping = std::find(calls.begin(), calls.end(), "sigsuspend -");
  ASSERT_NE(sleeping, calls.end()) << read_file(trace);
  // The quoted word with its two marks and NUL, made before the wait.
  std::string quoted_block = "malloc " + std::to_string(long_name.size() + 3);
  bool quoted_at_start_up = false;
  for (auto call = calls.begin(); call != sleeping; ++call)
    if (*call == quoted_block) quoted_at_start_up = true;
  EXPECT_TRUE(quoted_at_start_up) << read_file(trace);
  for (auto call = sleeping; call != calls.end(); ++call)
    for (const char *request :
         {"malloc ", "calloc ", "realloc ", "reallocarray "})
      EXPECT_NE(call->rfind(request, 0), 0u) << *call;
}

// A signal operand of a length nothing else asks for, so that its copy can
// be found among the allocation requests.
const std::string ODD_SIGNAL(41, 'q');

RunResult run_with_alloc_faults(const TempDir &dir, const std::string &inject) {
  RunSpec spec;
  spec.args = {"-s", ODD_SIGNAL, "5", "true"};
  spec.env = fault_env(inject, dir.file("trace"));
  spec.env["FAULT_TRACE_ALLOC"] = "1";
  return run(spec);
}

TEST(Memory, ExhaustionIsReportedWithStatus125) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer owns the allocator";
  TempDir dir;
  RunResult r = run_with_alloc_faults(dir, "alloc@1+");
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 125);
  EXPECT_EQ(r.err, "runcap: memory exhausted\n");
}

// The n-th request fails, and only that one: the copy of the -s operand.
TEST(Memory, NthRequestFails) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer owns the allocator";
  TempDir plain_dir;
  RunResult plain = run_with_alloc_faults(plain_dir, "");
  ASSERT_EQ(plain.exit_status(), 125) << plain.describe();
  std::string invalid = "runcap: '" + ODD_SIGNAL + "': invalid signal\n";
  ASSERT_EQ(plain.err.rfind(invalid, 0), 0u) << plain.err;

  std::vector<std::string> lines =
      split_lines(read_file(plain_dir.file("trace")));
  size_t n = 0;
  size_t copy = 0;
  for (const std::string &line : lines) {
    std::string call = line.substr(line.find(' ') + 1);
    std::string name = call.substr(0, call.find(' '));
    if (name != "malloc" && name != "calloc" && name != "realloc" &&
        name != "reallocarray")
      continue;
    n++;
    if (copy == 0 && call == "malloc " + std::to_string(ODD_SIGNAL.size() + 1))
      copy = n;
  }
  ASSERT_NE(copy, 0u) << "no request for the operand's copy";

  TempDir dir;
  RunResult r = run_with_alloc_faults(dir, "alloc@" + std::to_string(copy));
  EXPECT_EQ(r.exit_status(), 125) << r.describe();
  EXPECT_EQ(r.err, "runcap: memory exhausted\n");

  TempDir later_dir;
  RunResult later =
      run_with_alloc_faults(later_dir, "alloc@" + std::to_string(copy + 1));
  EXPECT_EQ(later.exit_status(), 125) << later.describe();
  EXPECT_NE(later.err.find(invalid), std::string::npos) << later.err;
}

// Keeps the calls that make the behaviour, leaving out the wait loop's
// repetitions (counted separately) and sigaction calls for signals runcap
// does not handle (a sanitizer runtime makes some of its own).
std::vector<std::string> behaviour_calls(
    const std::vector<std::string> &calls) {
  const std::vector<std::string> kept_names = {
      "setpgid",      "signal",        "sigprocmask",  "fork",
      "timer_create", "timer_settime", "timer_delete", "alarm",
      "kill",         "prctl",         "raise",        "execvp"};
  const std::vector<std::string> handled = {"1", "2", "3", "14", "15", "17"};
  std::vector<std::string> kept;
  for (const std::string &call : calls) {
    std::string name = call.substr(0, call.find(' '));
    if (name == "sigaction") {
      std::string sig = call.substr(10, call.find(' ', 10) - 10);
      if (std::find(handled.begin(), handled.end(), sig) != handled.end())
        kept.push_back(call);
    } else if (std::find(kept_names.begin(), kept_names.end(), name) !=
               kept_names.end()) {
      kept.push_back(call);
    }
  }
  return kept;
}

// Replaces the command's process id by "C".
std::vector<std::string> with_child_named(std::vector<std::string> calls,
                                          pid_t child) {
  std::string id = std::to_string(child);
  for (std::string &call : calls) {
    size_t at;
    while (
        (at = call.find(" " + id)) != std::string::npos &&
        (at + 1 + id.size() == call.size() || call[at + 1 + id.size()] == ' '))
      call = call.substr(0, at + 1) + "C" + call.substr(at + 1 + id.size());
  }
  return calls;
}

const char *const HANDLER = " HANDLER - 268435456";  // SA_RESTART, empty mask

std::vector<std::string> installation(bool foreground, int chosen) {
  std::vector<std::string> calls;
  if (!foreground) calls.push_back("setpgid 0 0");
  // What runcap inherited, asked once for each signal it changes (the
  // chosen signal is one of the others in every case here).
  for (int sig : {14, 2, 3, 1, 15, 17})
    calls.push_back("sigaction " + std::to_string(sig) + " query");
  for (int sig : {14, 2, 3, 1, 15, chosen})
    calls.push_back("sigaction " + std::to_string(sig) + HANDLER);
  calls.insert(
      calls.end(),
      {"signal 21 IGN", "signal 22 IGN", "signal 13 IGN", "signal 25 IGN",
       std::string("sigaction 17") + HANDLER, "sigprocmask UNBLOCK 17",
       // held across the fork
       "sigprocmask BLOCK 1,2,3,14,15,17", "fork C", "timer_create 0 default"});
  return calls;
}

struct OrderCase {
  const char *name;
  bool foreground;
  int chosen;  // the signal of -s
  std::vector<std::string> options;
  const char *duration;
  std::vector<std::string> actions;
  int send;  // signal sent to runcap once the command is ready, or 0
  std::vector<std::string> expected_after_installation;
  int outcome;
  // The supervisor may die before the last expected call: see the case.
  bool last_call_may_not_come = false;
};

const OrderCase ORDER_CASES[] = {
    {"ExpiryInTheDefaultMode",
     false,
     15,
     {},
     "0.3",
     {"ready", "sleep", "30"},
     0,
     {"timer_settime 0 0.300000000 0.000000000", "sigprocmask SETMASK -",
      "sigprocmask UNBLOCK 14", "sigprocmask BLOCK 1,2,3,14,15,17", "kill C 15",
      "signal 15 IGN", "kill 0 15", "kill C 18", "signal 18 IGN", "kill 0 18"},
     124},
    // The grace period is armed on the timer of the first arming, once the
    // first signal has gone out; in the foreground only the command is
    // signalled, and without CONT.
    {"GraceInForeground",
     true,
     2,
     {"--foreground", "-s", "INT", "-k", "0.3"},
     "0.3",
     {"catch", "2", "ready", "sleep", "30"},
     0,
     {"timer_settime 0 0.300000000 0.000000000", "sigprocmask SETMASK -",
      "sigprocmask UNBLOCK 14", "sigprocmask BLOCK 1,2,3,14,15,17", "kill C 2",
      "timer_settime 0 0.300000000 0.000000000", "kill C 9"},
     137},
    // A forwarded TERM that kills the command is raised again, with core
    // images disabled first.  The group copy of TERM was sent while the
    // handler blocked TERM, so it stays pending until the wait loop sleeps
    // again; when the command has died by then, that copy ends the
    // supervisor at the unblocking, just before the raise.
    {"ForwardedTermRaised",
     false,
     15,
     {},
     "60",
     {"ready", "sleep", "30"},
     15,
     {"timer_settime 0 60.000000000 0.000000000", "sigprocmask SETMASK -",
      "sigprocmask UNBLOCK 14", "sigprocmask BLOCK 1,2,3,14,15,17", "kill C 15",
      "signal 15 IGN", "kill 0 15", "kill C 18", "signal 18 IGN", "kill 0 18",
      "prctl 4 0", "signal 15 DFL", "sigprocmask UNBLOCK 15", "raise 15"},
     -15,
     true},
};

void PrintTo(const OrderCase &c, std::ostream *os) {
  *os << c.name;
}

class CallOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CallOrder, IsTheBehaviour) {
  const OrderCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::string trace = dir.file("trace");
  RunSpec spec;
  spec.args = runcap_args(c.options, c.duration, record, c.actions);
  spec.env = fault_env("", trace);
  Child child(spec);
  pid_t pid = child.pid();
  // Once runcap sleeps in the wait loop, a signal from outside finds it
  // there rather than somewhere in the start-up.
  ASSERT_TRUE(wait_for_text(trace, std::to_string(pid) + " sigsuspend"))
      << read_file(trace);
  ASSERT_TRUE(wait_for_text(record, "command ready\n")) << read_file(record);
  if (c.send) child.send(c.send);
  RunResult r = child.wait();
  ASSERT_TRUE(ended_as(r, c.outcome));

  std::vector<pid_t> others = traced_other_pids(trace, pid);
  ASSERT_EQ(others.size(), 1u) << read_file(trace);
  pid_t command = others[0];
  std::vector<std::string> calls = traced_calls(trace, pid);
  std::vector<std::string> expected = installation(c.foreground, c.chosen);
  expected.insert(expected.end(), c.expected_after_installation.begin(),
                  c.expected_after_installation.end());
  std::vector<std::string> actual =
      with_child_named(behaviour_calls(calls), command);
  if (c.last_call_may_not_come && actual.size() + 1 == expected.size())
    expected.pop_back();
  EXPECT_EQ(actual, expected);

  // The wait loop looks before it first sleeps, and sleeps with the
  // invoker's (empty) mask.
  std::vector<std::string> loop;
  for (const std::string &call : calls)
    if (call.rfind("waitpid", 0) == 0 || call.rfind("sigsuspend", 0) == 0)
      loop.push_back(with_child_named({call}, command)[0]);
  ASSERT_FALSE(loop.empty());
  EXPECT_EQ(loop.front(), "waitpid C 1");
  for (const std::string &call : loop)
    EXPECT_TRUE(call == "waitpid C 1" || call == "sigsuspend -") << call;

  // The command, before it is replaced, only restores the mask and the
  // dispositions runcap inherited, and TTIN and TTOU get their defaults.
  std::vector<std::string> expected_child = {"fork 0",
                                             "sigprocmask SETMASK -",
                                             "sigaction 14 DFL - 0",
                                             "sigaction 2 DFL - 0",
                                             "sigaction 3 DFL - 0",
                                             "sigaction 1 DFL - 0",
                                             "sigaction 15 DFL - 0",
                                             "sigaction 17 DFL - 0",
                                             "sigaction 13 DFL - 0",
                                             "sigaction 25 DFL - 0",
                                             "signal 21 DFL",
                                             "signal 22 DFL",
                                             "execvp " SIGNAL_PROBE};
  EXPECT_EQ(traced_calls(trace, command), expected_child);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallOrder, ::testing::ValuesIn(ORDER_CASES),
                         [](const auto &test) { return test.param.name; });

}  // namespace
}  // namespace cli
