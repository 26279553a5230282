// valgrind memcheck over the main paths of the real binary: success,
// expiry, escalation, usage errors, a command that cannot be found and a
// verbose run.  No invalid access, no use of uninitialised values and no
// definitely lost block, in the supervisor or in its child before exec.
// Skipped when valgrind is missing or the binary carries the sanitizers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "process_pool.h"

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
  std::vector<std::string> args;  // after the binary
  int expected_exit;              // -1: killed by KILL (no leak summary)
  const char *expected_err;       // a text standard error must contain
};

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
     {"-v", "--foreground", "-k", "0.5", "1", "sh", "-c",
      "trap '' TERM; exec sleep 10"},
     137,
     "sending signal KILL to command 'sh'\n"},
    {"escalation",
     {"-k", "0.5", "1", "sh", "-c", "trap '' TERM; exec sleep 10"},
     -1,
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

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

  char dir_template[] = "/tmp/runcap-memcheck-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  stress::ProcessPool pool;
  stress::Launch how;
  // One log per process: the child that fails to exec reports its own.
  how.argv = {valgrind,
              "--quiet",
              "--vgdb=no",  // no gdbserver, so no FIFOs left in /tmp
              "--leak-check=full",
              "--show-leak-kinds=definite",
              "--errors-for-leak-kinds=definite",
              "--error-exitcode=99",
              "--log-file=" + dir + "/log.%p",
              stress::runcap_binary()};
  how.argv.insert(how.argv.end(), c.args.begin(), c.args.end());
  how.extra_env = {"LC_ALL=C"};
  how.deadline_seconds = 60;
  pid_t pid = pool.launch(how);
  stress::Finished f = pool.wait_for(pid);
  EXPECT_TRUE(pool.leftovers(pid).empty());

  std::string logs;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string path = dir + "/" + e->d_name;
      logs += read_file(path);
      unlink(path.c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());

  ASSERT_FALSE(f.timed_out);
  if (c.expected_exit < 0)
    EXPECT_TRUE(WIFSIGNALED(f.status) && WTERMSIG(f.status) == SIGKILL)
        << stress::describe_status(f.status);
  else
    EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == c.expected_exit)
        << stress::describe_status(f.status) << "\n"
        << f.err << logs;
  EXPECT_NE(f.err.find(c.expected_err), std::string::npos) << f.err;
  EXPECT_EQ(faults_in(logs), "") << logs;
}

INSTANTIATE_TEST_SUITE_P(MainPaths, Memcheck, ::testing::ValuesIn(CASES),
                         [](const auto &p) { return p.param.name; });

}  // namespace
