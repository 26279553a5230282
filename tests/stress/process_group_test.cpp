// Nothing left behind: after an expiry or an escalation in the default mode
// the signal goes to the whole process group, so every descendant that
// stayed in it must be gone, however it treats TERM.  The shell scripts
// start background jobs that inherit what the shell ignores, then say that
// they are ready; only then does the expiry (an ALRM to runcap) come, or a
// TERM from outside.  Each case runs many rounds, all of which count.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace {

struct GroupCase {
  const char *name;
  // After the binary; @READY@ becomes the path of a file the shell writes
  // "ready" into once its traps are set and its jobs started.
  std::vector<std::string> args;
  int outcome;  // exit status, or -signal
  int sent;     // to runcap once the shell is ready
};

const GroupCase GROUPS[] = {
    {"expiry_with_background_jobs",
     {"60", "sh", "-c",
      "sleep 30 & sleep 30 & echo ready > \"$0\"; exec sleep 30", "@READY@"},
     124,
     SIGALRM},
    {"escalation_all_ignore_term",
     {"-k", "0.05", "60", "sh", "-c",
      "trap '' TERM; sleep 30 & echo ready > \"$0\"; sleep 30", "@READY@"},
     -SIGKILL,
     SIGALRM},
    {"escalation_command_ignores_term_alone",
     {"-k", "0.05", "60", "sh", "-c",
      "sleep 30 & trap '' TERM; echo ready > \"$0\"; exec sleep 30", "@READY@"},
     -SIGKILL,
     SIGALRM},
    {"escalation_preserving_status",
     {"--preserve-status", "-k", "0.05", "60", "sh", "-c",
      "trap '' TERM; sleep 30 & echo ready > \"$0\"; exec sleep 30", "@READY@"},
     -SIGKILL,
     SIGALRM},
    {"chosen_signal_then_kill",
     {"-s", "USR1", "-k", "0.05", "60", "sh", "-c",
      "trap '' USR1; sleep 30 & echo ready > \"$0\"; exec sleep 30", "@READY@"},
     -SIGKILL,
     SIGALRM},
    // TERM from outside is passed on and starts the grace period as an
    // expiry would.
    {"outside_term_starts_grace",
     {"-k", "0.05", "60", "sh", "-c",
      "trap '' TERM; sleep 30 & echo ready > \"$0\"; exec sleep 30", "@READY@"},
     -SIGKILL,
     SIGTERM},
};

void PrintTo(const GroupCase &c, std::ostream *os) {
  *os << c.name;
}

class ProcessGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ProcessGroup, IsEmptyAfterTheRun) {
  const GroupCase &c = GetParam();
  constexpr int ROUNDS = 20;
  int left_behind = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    cli::TempDir dir;
    std::string ready = dir.file("ready");
    cli::RunOptions options;
    for (const std::string &arg : c.args)
      options.args.push_back(arg == "@READY@" ? ready : arg);
    options.deadline_seconds = 10;
    cli::Child runcap(options);
    ASSERT_TRUE(cli::wait_for_text(ready, "ready\n"));
    runcap.send(c.sent);
    cli::RunResult r = runcap.wait();
    ASSERT_TRUE(cli::ended_as(r, c.outcome));
    EXPECT_TRUE(r.leftover.empty())
        << r.leftover.size() << " process(es) left in group " << r.pid;
    if (!r.leftover.empty()) ++left_behind;
  }
  std::printf("%s: %d runs, %d failed\n", c.name, ROUNDS, left_behind);
}

INSTANTIATE_TEST_SUITE_P(Escalations, ProcessGroup, ::testing::ValuesIn(GROUPS),
                         [](const auto &p) { return p.param.name; });

}  // namespace
