// Nothing left behind: after an expiry or an escalation in the default mode
// the signal goes to the whole process group, so every descendant that
// stayed in it must be gone, however it treats TERM.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "process_pool.h"

namespace {

struct GroupCase {
  const char *name;
  std::vector<std::string> args;  // after the binary
  int expected_exit;              // -1: death by expected_signal
  int expected_signal;
  double min_seconds;
  // TERM to runcap once the command has written the file named by the
  // argument @READY@ (after setting its trap).
  bool term_from_outside = false;
};

// The shell scripts start background sleeps that inherit what the shell
// ignores; the runs are repeated because the group is signalled while its
// members may still be starting.
const GroupCase GROUPS[] = {
    {"expiry_with_background_jobs",
     {"0.05", "sh", "-c", "sleep 30 & sleep 30 & exec sleep 30"},
     124,
     0,
     0.05},
    {"escalation_all_ignore_term",
     {"-k", "0.05", "0.05", "sh", "-c", "trap '' TERM; sleep 30 & sleep 30"},
     -1,
     SIGKILL,
     0.1},
    {"escalation_command_ignores_term_alone",
     {"-k", "0.05", "0.05", "sh", "-c",
      "sleep 30 & trap '' TERM; exec sleep 30"},
     -1,
     SIGKILL,
     0.1},
    {"escalation_preserving_status",
     {"--preserve-status", "-k", "0.05", "0.05", "sh", "-c",
      "trap '' TERM; sleep 30 & exec sleep 30"},
     -1,
     SIGKILL,
     0.1},
    {"chosen_signal_then_kill",
     {"-s", "USR1", "-k", "0.05", "0.05", "sh", "-c",
      "trap '' USR1; sleep 30 & exec sleep 30"},
     -1,
     SIGKILL,
     0.1},
    {"outside_term_starts_grace",
     {"-k", "0.05", "20", "sh", "-c",
      "trap '' TERM; sleep 30 & : > \"$0\"; exec sleep 30", "@READY@"},
     -1,
     SIGKILL,
     0.05,
     true},
};

void PrintTo(const GroupCase &c, std::ostream *os) {
  *os << c.name;
}

class ProcessGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ProcessGroup, IsEmptyAfterTheRun) {
  const GroupCase &c = GetParam();
  stress::ProcessPool pool;
  for (int round = 0; round < 20; ++round) {
    stress::Launch how;
    char dir_template[] = "/tmp/runcap-group-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string ready = std::string(dir_template) + "/ready";
    how.argv = {stress::runcap_binary()};
    for (const std::string &arg : c.args)
      how.argv.push_back(arg == "@READY@" ? ready : arg);
    how.deadline_seconds = 10;
    pid_t pid = pool.launch(how);
    if (c.term_from_outside) {
      // Once the command has set its trap, TERM from outside: it is passed
      // on and starts the grace period like an expiry would.
      for (int i = 0; i < 5000 && access(ready.c_str(), F_OK) != 0; ++i) {
        timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
      kill(pid, SIGTERM);  // a run of this pool, still running
    }
    stress::Finished done = pool.wait_for(pid);
    ASSERT_FALSE(done.timed_out) << "round " << round;
    if (c.expected_exit >= 0) {
      EXPECT_TRUE(WIFEXITED(done.status) &&
                  WEXITSTATUS(done.status) == c.expected_exit)
          << "round " << round << ": " << stress::describe_status(done.status);
    } else {
      EXPECT_TRUE(WIFSIGNALED(done.status) &&
                  WTERMSIG(done.status) == c.expected_signal)
          << "round " << round << ": " << stress::describe_status(done.status);
    }
    EXPECT_GE(done.seconds, c.min_seconds) << "round " << round;
    unlink(ready.c_str());
    rmdir(dir_template);
    std::vector<pid_t> left = pool.leftovers(pid);
    EXPECT_TRUE(left.empty()) << "round " << round << ": " << left.size()
                              << " process(es) left in group " << pid;
  }
}

INSTANTIATE_TEST_SUITE_P(Escalations, ProcessGroup, ::testing::ValuesIn(GROUPS),
                         [](const auto &p) { return p.param.name; });

}  // namespace
