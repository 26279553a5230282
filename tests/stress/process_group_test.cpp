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

// An outcome of a run: exit status `exit`, or death by `signal`.
struct Outcome {
  int exit = -1;
  int signal = 0;
  bool matches(int status) const {
    return exit >= 0 ? WIFEXITED(status) && WEXITSTATUS(status) == exit
                     : WIFSIGNALED(status) && WTERMSIG(status) == signal;
  }
};

constexpr Outcome EXIT_124 = {124, 0};
constexpr Outcome KILLED = {-1, SIGKILL};

struct GroupCase {
  const char *name;
  // After the binary; @READY@ becomes the path of a file the command
  // creates once its traps are set.
  std::vector<std::string> args;
  Outcome expected;
  double min_seconds;
  // The outcome when the expiry signal reached the shell before its trap
  // was set (no ready file): the start-up of a shell on a loaded machine
  // can outlast a short limit.  Such a round still has to leave nothing
  // behind, but it does not count towards the rounds the case needs.
  Outcome before_trap = EXIT_124;
  // TERM to runcap once the command is ready, instead of waiting for the
  // expiry.
  bool term_from_outside = false;
};

// The shell scripts start background sleeps that inherit what the shell
// ignores; the runs are repeated because the group is signalled while its
// members may still be starting.
const GroupCase GROUPS[] = {
    {"expiry_with_background_jobs",
     {"0.05", "sh", "-c", "sleep 30 & sleep 30 & exec sleep 30"},
     EXIT_124,
     0.05},
    {"escalation_all_ignore_term",
     {"-k", "0.05", "0.2", "sh", "-c",
      "trap '' TERM; : > \"$0\"; sleep 30 & sleep 30", "@READY@"},
     KILLED,
     0.25},
    {"escalation_command_ignores_term_alone",
     {"-k", "0.05", "0.2", "sh", "-c",
      "sleep 30 & trap '' TERM; : > \"$0\"; exec sleep 30", "@READY@"},
     KILLED,
     0.25},
    {"escalation_preserving_status",
     {"--preserve-status", "-k", "0.05", "0.2", "sh", "-c",
      "trap '' TERM; : > \"$0\"; sleep 30 & exec sleep 30", "@READY@"},
     KILLED,
     0.25,
     {128 + SIGTERM, 0}},  // expired: the command's status, not a re-raise
    {"chosen_signal_then_kill",
     {"-s", "USR1", "-k", "0.05", "0.2", "sh", "-c",
      "trap '' USR1; : > \"$0\"; sleep 30 & exec sleep 30", "@READY@"},
     KILLED,
     0.25},
    {"outside_term_starts_grace",
     {"-k", "0.05", "20", "sh", "-c",
      "trap '' TERM; sleep 30 & : > \"$0\"; exec sleep 30", "@READY@"},
     KILLED,
     0.05,
     EXIT_124,
     true},
};

void PrintTo(const GroupCase &c, std::ostream *os) {
  *os << c.name;
}

class ProcessGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ProcessGroup, IsEmptyAfterTheRun) {
  const GroupCase &c = GetParam();
  constexpr int ROUNDS_NEEDED = 20, MAX_ATTEMPTS = 100;
  stress::ProcessPool pool;
  int rounds = 0, attempt = 0;
  for (; rounds < ROUNDS_NEEDED && attempt < MAX_ATTEMPTS; ++attempt) {
    stress::Launch how;
    char dir_template[] = "/tmp/runcap-group-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string ready = std::string(dir_template) + "/ready";
    bool handshake = false;
    how.argv = {stress::runcap_binary()};
    for (const std::string &arg : c.args) {
      handshake = handshake || arg == "@READY@";
      how.argv.push_back(arg == "@READY@" ? ready : arg);
    }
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
    bool conclusive = !handshake || access(ready.c_str(), F_OK) == 0;
    unlink(ready.c_str());
    rmdir(dir_template);
    ASSERT_FALSE(done.timed_out) << "attempt " << attempt;
    if (conclusive) {
      ++rounds;
      EXPECT_TRUE(c.expected.matches(done.status))
          << "attempt " << attempt << ": "
          << stress::describe_status(done.status);
      EXPECT_GE(done.seconds, c.min_seconds) << "attempt " << attempt;
    } else {
      // The shell may also have set its trap and been killed before it
      // created the file.
      EXPECT_TRUE(c.before_trap.matches(done.status) ||
                  c.expected.matches(done.status))
          << "attempt " << attempt
          << " (before the trap): " << stress::describe_status(done.status);
    }
    std::vector<pid_t> left = pool.leftovers(pid);
    EXPECT_TRUE(left.empty()) << "attempt " << attempt << ": " << left.size()
                              << " process(es) left in group " << pid;
  }
  EXPECT_EQ(rounds, ROUNDS_NEEDED)
      << "in " << attempt << " attempts the shell set its trap before the "
      << "expiry only " << rounds << " times";
}

INSTANTIATE_TEST_SUITE_P(Escalations, ProcessGroup, ::testing::ValuesIn(GROUPS),
                         [](const auto &p) { return p.param.name; });

}  // namespace
