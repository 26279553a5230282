// valgrind memcheck over the main paths of the real binary: success,
// expiry, escalation, usage errors, a command that cannot be found and a
// verbose run.  No invalid access, no use of uninitialised values and no
// definitely lost block, in the supervisor or in its child before exec.
// Skipped when valgrind is missing or the binary carries the sanitizers.
// The expiry runs keep their real timer (what it races does not change the
// outcome); an escalation begins with an ALRM once the shell has set its
// trap, and ends by its own grace timer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

std::string find_valgrind() {
  const char *path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/valgrind";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct MemcheckCase {
  const char *name;
  // After the binary; @READY@ becomes a file the command writes "ready"
  // into, after which runcap is sent ALRM.
  std::vector<std::string> args;
  int outcome;               // exit status, or -signal (no leak summary)
  const char *expected_err;  // a text standard error must contain
};

const char *const IGNORES_TERM =
    "trap '' TERM; echo ready > \"$0\"; exec sleep 10";

void PrintTo(const MemcheckCase &c, std::ostream *os) {
  *os << c.name;
}

const MemcheckCase CASES[] = {
    {"success", {"5", "true"}, 0, ""},
    {"expiry", {"0.5", "sleep", "10"}, 124, ""},
    {"verbose_expiry",
     {"-v", "0.5", "sleep", "10"},
     124,
     "sending signal TERM to command 'sleep'\n"},
    {"verbose_escalation_in_foreground",
     {"-v", "--foreground", "-k", "0.5", "60", "sh", "-c", IGNORES_TERM,
      "@READY@"},
     137,
     "sending signal KILL to command 'sh'\n"},
    {"escalation",
     {"-k", "0.5", "60", "sh", "-c", IGNORES_TERM, "@READY@"},
     -SIGKILL,
     ""},
    {"usage_error", {"--bogus"}, 125, " --help' for more information.\n"},
    {"bad_signal", {"-s", "NOSUCH", "1", "true"}, 125, "invalid signal"},
    {"bad_duration", {"1x", "true"}, 125, "invalid time interval"},
    {"not_found", {"1", "no-such-command"}, 127, "failed to run command"},
    {"long_operand_not_found",
     {"1", "/no/such/" + std::string(300, 'x')},
     127,
     "failed to run command"},
};

// The log lines that name a fault memcheck found.
std::string faults_in(const std::string &log) {
  static const char *const FAULT_MARKS[] = {
      "Invalid read",       "Invalid write",
      "Invalid free",       "uninitialised",
      "Mismatched free",    "Syscall param",
      "definitely lost in", "Source and destination overlap",
      "Jump to the invalid"};
  std::string found;
  std::stringstream lines(log);
  std::string line;
  while (std::getline(lines, line))
    for (const char *mark : FAULT_MARKS)
      if (line.find(mark) != std::string::npos) found += line + "\n";
  return found;
}

class Memcheck : public ::testing::TestWithParam<MemcheckCase> {};

TEST_P(Memcheck, FindsNoFault) {
  if (RUNCAP_SANITIZED) GTEST_SKIP() << "the binary is built with sanitizers";
  std::string valgrind = find_valgrind();
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";
  const MemcheckCase &c = GetParam();

  cli::TempDir logs_dir;
  const std::string &dir = logs_dir.path();
  std::string ready = dir + "/ready";
  cli::RunOptions options;
  options.program = valgrind;
  options.argv0 = "valgrind";
  // One log per process: the child that fails to exec reports its own.
  options.args = {"--quiet",
                  "--vgdb=no",  // no gdbserver, so no FIFOs left in /tmp
                  "--leak-check=full",
                  "--show-leak-kinds=definite",
                  "--errors-for-leak-kinds=definite",
                  "--error-exitcode=99",
                  "--log-file=" + dir + "/log.%p",
                  cli::runcap_binary()};
  bool handshake = false;
  for (const std::string &arg : c.args) {
    handshake = handshake || arg == "@READY@";
    options.args.push_back(arg == "@READY@" ? ready : arg);
  }
  options.deadline_seconds = 60;
  cli::Child runcap(options);
  if (handshake) {
    EXPECT_TRUE(cli::wait_for_text(ready, "ready\n"));
    runcap.send(SIGALRM);
  }
  cli::RunResult r = runcap.wait();
  EXPECT_TRUE(r.leftover.empty());

  std::string logs;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind("log.", 0) == 0)
        logs += cli::read_file(dir + "/" + e->d_name);
    closedir(d);
  }

  EXPECT_TRUE(cli::ended_as(r, c.outcome)) << logs;
  EXPECT_NE(r.err.find(c.expected_err), std::string::npos) << r.err;
  EXPECT_EQ(faults_in(logs), "") << logs;
}

INSTANTIATE_TEST_SUITE_P(MainPaths, Memcheck, ::testing::ValuesIn(CASES),
                         [](const auto &p) { return p.param.name; });

}  // namespace
