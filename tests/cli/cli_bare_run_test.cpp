// The harness's bare runs, which the whole-process benchmark times
// (bench/whole_process.cpp): the child starts with the options's signal state
// whatever this process has set, in a group of its own, with /dev/null for
// its streams; the run hands back the raw status and the resource usage,
// leaves nothing in the group, and keeps its child from being reaped as an
// orphan by another run's end.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "harness.h"

namespace cli {
namespace {

RunOptions bare(const std::vector<std::string> &command) {
  RunOptions options;
  options.program = command[0];
  options.argv0 = command[0];
  options.args.assign(command.begin() + 1, command.end());
  options.bare = true;
  return options;
}

// The mask of a status field the probe recorded ("SigIgn:\t0000...").
uint64_t mask_of(const std::string &text, const std::string &field) {
  size_t at = text.find(field + ":\t");
  if (at == std::string::npos) return ~uint64_t{0};
  return strtoull(text.c_str() + at + field.size() + 2, nullptr, 16);
}

uint64_t bit(int sig) {
  return uint64_t{1} << (sig - 1);
}

void on_signal(int) {}

TEST(BareRun, ChildHasTheRequestedSignalStateNotThisOne) {
  // This process ignores USR1, handles HUP and blocks USR2; the command
  // must see none of it, only the TERM ignored and the INT blocked that
  // the options asks for.
  struct sigaction ignore = {}, handle = {}, old_usr1, old_hup;
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = on_signal;
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigaction(SIGHUP, &handle, &old_hup);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);

  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options = bare(probe(record, {"status"}));
  options.ignored_signals = {SIGTERM};
  options.blocked_signals = {SIGINT};
  RunResult r = run(options);

  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  std::string status = read_file(record);
  EXPECT_TRUE(ended_as(r, 0)) << r.describe();
  EXPECT_EQ(mask_of(status, "SigIgn"), bit(SIGTERM)) << status;
  EXPECT_EQ(mask_of(status, "SigBlk"), bit(SIGINT)) << status;
  // Its own group, and the usage of the wait that reaped it.
  char expected[64];
  snprintf(expected, sizeof expected, "command pid %d pgid %d", r.pid, r.pid);
  EXPECT_NE(status.find(expected), std::string::npos) << status;
  EXPECT_GT(r.usage.ru_maxrss, 0);
}

TEST(BareRun, StreamsAreNullAndTheGroupIsEmptiedAfterTheEnd) {
  TempDir dir;
  std::string streams = dir.file("streams"), record = dir.file("record");
  // The shell records its own descriptors, then becomes a probe that
  // leaves a descendant in the group and exits 3.
  std::vector<std::string> command = {
      "/bin/sh",
      "-c",
      "echo \"$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\" "
      ">\"$1\" && "
      "exec \"$2\" \"$3\" descendant exit 3",
      "sh",
      streams,
      SIGNAL_PROBE,
      record};
  RunResult r = run(bare(command));
  EXPECT_TRUE(ended_as(r, 3)) << r.describe();
  EXPECT_EQ(read_file(streams), "/dev/null\n/dev/null\n/dev/null\n");

  pid_t descendant = -1;
  for (const std::string &line : split_lines(read_file(record)))
    if (line.rfind("command descendant ", 0) == 0)
      descendant = static_cast<pid_t>(atoi(line.c_str() + 19));
  ASSERT_GT(descendant, 0) << read_file(record);
  // Killed by the run: its pidfd becomes readable once it has ended (and
  // there is none to open when it is already gone).
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, descendant, 0));
  if (pidfd >= 0) {
    pollfd end = {pidfd, POLLIN, 0};
    bool ended = poll(&end, 1, 30000) == 1;
    EXPECT_TRUE(ended) << "the descendant " << descendant
                       << " outlived the run";
    if (!ended) kill(descendant, SIGKILL);
    close(pidfd);
  }
}

TEST(BareRun, ItsChildIsNotReapedByAnotherRunsEnd) {
  // A bare run's child ends before the run is waited for; in between,
  // another run ends and reaps the orphans that came back to this process.
  TempDir dir;
  Child measured(bare(probe(dir.file("record"), {"exit", "7"})));
  ASSERT_GT(measured.pid(), 0);
  ASSERT_TRUE(wait_for_state(measured.pid(), 'Z'));
  RunResult other = run(bare({"/bin/true"}));
  EXPECT_TRUE(ended_as(other, 0)) << other.describe();
  RunOptions normal;
  normal.program = "/bin/true";
  normal.argv0 = "true";
  RunResult third = run(normal);
  EXPECT_TRUE(ended_as(third, 0)) << third.describe();

  RunResult r = measured.wait();
  EXPECT_TRUE(ended_as(r, 7)) << r.describe();
  EXPECT_EQ(r.pid, measured.pid());
}

}  // namespace
}  // namespace cli
