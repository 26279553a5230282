// Sweeps over failing calls: each sigprocmask and each allocation request
// that a plain run makes is made to fail in turn (and, in a last run, every
// one of them), however many there are.  Each failure gives only its diagnostic
// and the status it calls for, and nothing worse: no crash, no hang, no
// other message.  The named fault points, one case each, are the table of
// tests/cli/cli_failure_test.cpp.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstdio>

#include "harness.h"

namespace {

using cli::RunOptions;
using cli::RunResult;

// How many calls named `name` (or, for "alloc", allocation requests) the
// trace shows, in runcap and in its child together: at least as many as
// either of them counts.
size_t calls_in(const std::string &trace, const std::string &name) {
  size_t n = 0;
  for (const std::string &line : cli::split_lines(cli::read_file(trace))) {
    std::string call = line.substr(line.find(' ') + 1);
    call = call.substr(0, call.find(' '));
    bool alloc = call == "malloc" || call == "calloc" || call == "realloc" ||
                 call == "reallocarray";
    if (call == name || (name == "alloc" && alloc)) n++;
  }
  return n;
}

// The rules of a sweep over n calls: the 1st, 2nd, ... n-th alone, then
// every one.
std::vector<std::string> sweep(const std::string &name, size_t n) {
  std::vector<std::string> rules;
  for (size_t i = 1; i <= n; i++)
    rules.push_back(name + "@" + std::to_string(i));
  rules.push_back(name);
  return rules;
}

// Whether err is the line, any number of times (runcap and its child may
// both report).
bool only_lines_of(std::string err, const std::string &line) {
  size_t lines = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
  std::string expected;
  for (size_t i = 0; i < lines; ++i) expected += line;
  return err == expected;
}

// A run of the probe under runcap with the fault library, recording and
// tracing into dir: with `expire`, the probe waits to be ended by TERM, and
// runcap is sent ALRM once it sleeps in its wait loop; else the probe exits
// 0 at once.
RunResult run_probe(const std::string &inject, bool expire,
                    const cli::TempDir &dir) {
  std::string record = dir.file("record");
  std::string trace = dir.file("trace");
  RunOptions options;
  options.args =
      cli::runcap_args({}, "60", record,
                       expire ? std::vector<std::string>{"exit-on", "15", "0",
                                                         "ready", "sleep", "30"}
                              : std::vector<std::string>{"exit", "0"});
  options.env = cli::fault_env(inject, trace);
  options.deadline_seconds = 20;
  cli::Child runcap(options);
  // Ready, or runcap has ended (refusing to start the command).
  auto ready_or_ended = [&](const std::string &content) {
    char state = cli::process_state(runcap.pid());
    return content.find("command ready\n") != std::string::npos ||
           state == 'Z' || state == 0;
  };
  if (expire && cli::wait_for_content(record, ready_or_ended) &&
      cli::wait_for_ready(record, "command", 0)) {
    EXPECT_TRUE(cli::wait_for_call(trace, runcap.pid(), "sigsuspend"))
        << inject << "\n"
        << cli::read_file(trace);
    runcap.send(SIGALRM);
  }
  return runcap.wait();
}

class SigprocmaskSweep : public ::testing::TestWithParam<bool> {};

// Whichever sigprocmask call fails, the run either starts nothing (the
// handled signals could not be held, so neither the start nor the wait
// would be safe) or warns and still ends as it should: the command must
// not inherit the handled signals blocked.
TEST_P(SigprocmaskSweep, AnyFailingCallRefusesOrWarns) {
  bool expire = GetParam();
  cli::TempDir plain_dir;
  RunResult plain = run_probe("", expire, plain_dir);
  ASSERT_TRUE(cli::ended_as(plain, expire ? 124 : 0));
  size_t n = calls_in(plain_dir.file("trace"), "sigprocmask");
  ASSERT_GT(n, 0u);
  const std::string warning =
      "runcap: warning: sigprocmask: " + std::string(strerror(EINVAL)) + "\n";
  const std::string refusal = "runcap: cannot set up signal handling: " +
                              std::string(strerror(EINVAL)) + "\n";
  const std::vector<std::string> rules = sweep("sigprocmask", n);
  size_t failed = 0;
  for (const std::string &rule : rules) {
    cli::TempDir dir;
    RunResult r = run_probe(rule, expire, dir);
    bool refused = cli::ended_as(r, 125) && r.err == refusal &&
                   cli::read_file(dir.file("record")).empty();
    bool warned =
        cli::ended_as(r, expire ? 124 : 0) && only_lines_of(r.err, warning);
    EXPECT_TRUE(refused || warned) << rule << ": " << r.describe();
    EXPECT_TRUE(r.leftover.empty()) << rule;
    if (!(refused || warned) || !r.leftover.empty()) ++failed;
  }
  std::printf(
      "sigprocmask sweep, %s: %zu runs (the %zu call(s) failing one by one, "
      "then all), %zu failed\n",
      expire ? "expiry" : "quick exit", rules.size(), n, failed);
}

INSTANTIATE_TEST_SUITE_P(Paths, SigprocmaskSweep, ::testing::Bool(),
                         [](const auto &test) {
                           return test.param ? "Expiry" : "QuickExit";
                         });

// Command lines whose runs allocate, in runcap or in its child: quoting a
// long operand for a report, copying the -s operand, preparing the
// --verbose report.
struct AllocatingRun {
  const char *name;
  std::vector<std::string> args;
};

const std::string LONG_NAME = "/no/such/" + std::string(400, 'x');
const AllocatingRun ALLOCATING_RUNS[] = {
    {"CommandNotFound", {"5", LONG_NAME}},
    {"BadSignal", {"-s", std::string(300, 'q'), "5", "true"}},
    {"VerboseNotFound", {"-v", "5", LONG_NAME}},
    // The report is made once the command has started: runcap out of
    // memory then ends the command before it exits.
    {"VerboseRun", {"-v", "5", "sleep", "10"}},
    {"BadDuration", {std::string(300, '9') + "x", "true"}},
};

void PrintTo(const AllocatingRun &c, std::ostream *os) {
  *os << c.name;
}

class AllocationSweep : public ::testing::TestWithParam<AllocatingRun> {};

// Each allocation request of runcap's own code failing in turn, in a UTF-8
// locale (its quote marks are longer): every request goes through
// the checked allocation, so each run ends with "memory exhausted" and
// status 125, whether runcap or its child made it.  The C library's own
// requests are left alone: how it copes is its own affair.
TEST_P(AllocationSweep, EveryFailingRequestIsMemoryExhausted) {
  if (RUNCAP_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail here";
  auto run_with = [&](const std::string &inject, const std::string &trace) {
    RunOptions options;
    options.args = GetParam().args;
    options.env = cli::fault_env(inject, trace);
    // Without a catalog of runcap's, even where the package is installed.
    options.env["LC_ALL"] = "C.UTF-8";
    if (!trace.empty()) options.env["FAULT_TRACE_ALLOC"] = "own";
    options.deadline_seconds = 20;
    return cli::run(options);
  };
  cli::TempDir dir;
  RunResult plain = run_with("", dir.file("trace"));
  ASSERT_FALSE(plain.timed_out) << plain.describe();
  size_t n = calls_in(dir.file("trace"), "alloc");
  ASSERT_GT(n, 0u) << "the run allocates nothing of its own";
  const std::string tail = "memory exhausted\n";
  const std::vector<std::string> rules = sweep("alloc:own", n);
  size_t failed = 0;
  for (const std::string &rule : rules) {
    RunResult r = run_with(rule, "");
    ASSERT_TRUE(cli::ended_as(r, 125)) << rule;
    EXPECT_TRUE(r.leftover.empty()) << rule << ": the command was left running";
    ASSERT_GE(r.err.size(), tail.size()) << rule << ": " << r.err;
    std::string last = r.err.substr(r.err.size() - tail.size());
    EXPECT_EQ(last, tail) << rule;
    if (last != tail) ++failed;
  }
  std::printf(
      "allocation sweep, %s: %zu runs (the %zu request(s) failing one by one, "
      "then all), %zu failed\n",
      GetParam().name, rules.size(), n, failed);
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocationSweep,
                         ::testing::ValuesIn(ALLOCATING_RUNS),
                         [](const auto &test) { return test.param.name; });

}  // namespace

namespace {

// A diagnostic goes out in one write, so that a write that fails loses a
// line whole, never the part after the program's name ("runcap: : No such
// file or directory").  strace makes the N-th write of each process fail.
TEST(DiagnosticLines, AreWholeOrAbsentWhenAWriteFails) {
  // The sanitizers' runtime writes too, and the failing write can be its.
  if (RUNCAP_SANITIZED) GTEST_SKIP() << "the binary is built with sanitizers";
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed";
  const std::string line = cli::runcap_binary() +
                           ": failed to run command './nonexistent': No such "
                           "file or directory\n";
  for (int n = 1; n <= 3; n++) {
    RunOptions spec;
    spec.program = "/usr/bin/strace";
    spec.argv0 = "strace";
    spec.args = {"-f",
                 "-qq",
                 "-o",
                 "/dev/null",
                 "-e",
                 "trace=write,writev",
                 "-e",
                 "inject=write,writev:error=EIO:when=" + std::to_string(n),
                 cli::runcap_binary(),
                 "5",
                 "./nonexistent"};
    RunResult r = cli::run(spec);
    // The line, whole, and its status; or nothing, and the lost output
    // makes the status 125.
    if (r.err.empty()) {
      EXPECT_TRUE(cli::ended_as(r, 125)) << n << ": " << r.describe();
    } else {
      EXPECT_EQ(r.err, line) << n;
      EXPECT_TRUE(cli::ended_as(r, 127)) << n << ": " << r.describe();
    }
  }
}

}  // namespace
