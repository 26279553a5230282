// runcap as PID 1 of a PID namespace of its own, as a container's entry
// point: it reaps the orphans it adopts, its exit status is the one it has
// elsewhere, a TERM from outside is passed on, and since no signal with its
// default action can end PID 1, runcap exits with 128 plus the signal
// where it would otherwise die of it.
//
// The namespace comes from unshare, which needs privileges (CI runs as
// root); where it is refused, the tests say so and are skipped.  Whether
// it can be had is asked of unshare alone, never of runcap: a runcap that
// fails as PID 1 fails the tests.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "harness.h"

namespace cli {
namespace {

std::string unshare_program() {
  for (const char *path : {"/usr/bin/unshare", "/bin/unshare"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// unshare forks runcap into the new namespace, and kills it (and so the
// whole namespace) should unshare itself be killed at the deadline.
RunOptions as_pid1(const std::vector<std::string> &runcap_words) {
  RunOptions options;
  options.program = unshare_program();
  options.argv0 = "unshare";
  options.args = {"--fork", "--pid", "--mount-proc", "--kill-child",
                  runcap_binary()};
  options.args.insert(options.args.end(), runcap_words.begin(),
                      runcap_words.end());
  options.deadline_seconds = 40;
  return options;
}

// Why the namespace cannot be had here, or "" when it can: one line, with
// unshare's own message (the skip report shows the reason's first line).
std::string why_no_namespace() {
  if (unshare_program().empty()) return "unshare is not installed";
  RunOptions options;
  options.program = unshare_program();
  options.argv0 = "unshare";
  options.args = {"--fork", "--pid", "--mount-proc", "true"};
  RunResult r = run(options);
  if (ended_as(r, 0)) return "";
  std::string why = "unshare --fork --pid --mount-proc is refused here (" +
                    r.status_text() + ")";
  std::string message = r.err;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  for (char &c : message)
    if (c == '\n') c = ' ';
  return message.empty() ? why : why + ": " + message;
}

// Parent and state of pid, from /proc/PID/stat ("pid (comm) S ppid ...").
bool parent_and_state(pid_t pid, pid_t *parent, char *state) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  int ppid = 0;
  if (close == std::string::npos ||
      sscanf(stat.c_str() + close + 1, " %c %d", state, &ppid) != 2)
    return false;
  *parent = ppid;
  return true;
}

std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  if (DIR *proc = opendir("/proc")) {
    while (dirent *entry = readdir(proc)) {
      char *end;
      long pid = strtol(entry->d_name, &end, 10);
      if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  return pids;
}

// The child that unshare forked: runcap, as this namespace sees it.
pid_t child_of(pid_t parent) {
  for (pid_t pid : all_processes()) {
    pid_t ppid;
    char state;
    if (parent_and_state(pid, &ppid, &state) && ppid == parent) return pid;
  }
  return 0;
}

std::string pid_namespace_of(pid_t pid) {
  char link[128] = {};
  std::string path = "/proc/" + std::to_string(pid) + "/ns/pid";
  ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

// The processes still in the namespace named ns.
std::vector<pid_t> members_of(const std::string &ns) {
  std::vector<pid_t> members;
  for (pid_t pid : all_processes())
    if (pid_namespace_of(pid) == ns) members.push_back(pid);
  return members;
}

class NamespaceHold {
 public:
  explicit NamespaceHold(pid_t pid)
      : fd_(open(("/proc/" + std::to_string(pid) + "/ns/pid").c_str(),
                 O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
  }
  ~NamespaceHold() {
    if (fd_ >= 0) close(fd_);
  }
  NamespaceHold(const NamespaceHold &) = delete;
  NamespaceHold &operator=(const NamespaceHold &) = delete;

 private:
  int fd_;
};

class Pid1 : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string why = why_no_namespace();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

struct Pid1Case {
  const char *name;
  std::vector<std::string> options;
  std::vector<std::string> actions;  // the probe's, "ready" among them
  int to_runcap;         // sent to runcap once the command is ready, or 0
  int to_command;        // sent to the command itself then, or 0
  int outcome;           // unshare's exit status: runcap's
  const char *recorded;  // a line the record must hold, or ""
};

void PrintTo(const Pid1Case &c, std::ostream *os) {
  *os << c.name;
}

// The command waits for the test to end it, so that runcap can be found
// while it runs.
const Pid1Case PID1_CASES[] = {
    {"CommandStatus",
     {},
     {"exit-on", "12", "3", "ready", "sleep", "30"},
     0,
     SIGUSR2,
     3,
     ""},
    // The orphans end while the command runs; as their reaper runcap waits
    // for them, so that none stays a zombie.
    {"OrphansReaped",
     {},
     {"orphans", "5", "exit-on", "12", "3", "ready", "sleep", "30"},
     0,
     SIGUSR2,
     3,
     "command orphans reaped\n"},
    {"OrphansReapedForeground",
     {"--foreground"},
     {"orphans", "5", "exit-on", "12", "3", "ready", "sleep", "30"},
     0,
     SIGUSR2,
     3,
     "command orphans reaped\n"},
    // Orphans that end at once, by the one group-wide TERM of the expiry
    // while the command lives on: one wake-up of the wait loop, and every
    // one of them reaped.
    {"OrphansEndingTogetherReaped",
     {},
     {"catch", "15", "lingering-orphans", "8", "ready", "orphans-gone"},
     SIGALRM,
     0,
     124,
     "command orphans reaped\n"},
    // The command and its orphans end together, by the TERM passed on to
    // the group: the sweep of ended orphans leaves the command's status to
    // the wait for it.
    {"CommandEndsWithItsOrphans",
     {},
     {"lingering-orphans", "8", "exit-on", "15", "3", "ready", "sleep", "30"},
     SIGTERM,
     0,
     3,
     "command got 15\n"},
    {"Expiry",
     {},
     {"die-on", "15", "ready", "sleep", "30"},
     SIGALRM,
     0,
     124,
     "command got 15\n"},
    {"ExpiryPreserveStatus",
     {"--preserve-status"},
     {"die-on", "15", "ready", "sleep", "30"},
     SIGALRM,
     0,
     128 + SIGTERM,
     "command got 15\n"},
    // The group-wide KILL does not end PID 1: runcap reaps the command
    // and exits with 137 itself.
    {"ExpiryGraceKill",
     {"-k", "0.2"},
     {"catch", "15", "ready", "sleep", "30"},
     SIGALRM,
     0,
     128 + SIGKILL,
     "command got 15\n"},
    {"ExpiryGraceKillForeground",
     {"--foreground", "-k", "0.2"},
     {"catch", "15", "ready", "sleep", "30"},
     SIGALRM,
     0,
     128 + SIGKILL,
     "command got 15\n"},
    // A stop from the container runtime: TERM reaches the command through
    // the handler; the command dies of it, and since the re-raise that
    // would end runcap by the same signal cannot end PID 1, it exits 143.
    {"TermFromOutside",
     {},
     {"die-on", "15", "ready", "sleep", "30"},
     SIGTERM,
     0,
     128 + SIGTERM,
     "command got 15\n"},
    {"TermFromOutsideForeground",
     {"--foreground"},
     {"die-on", "15", "ready", "sleep", "30"},
     SIGTERM,
     0,
     128 + SIGTERM,
     "command got 15\n"},
    {"TermFromOutsideCaught",
     {},
     {"exit-on", "15", "0", "ready", "sleep", "30"},
     SIGTERM,
     0,
     0,
     "command got 15\n"},
    // The command dies of a signal runcap did not send: 128 + its number.
    {"CommandDiesOfSignal",
     {},
     {"die-on", "10", "ready", "sleep", "30"},
     0,
     SIGUSR1,
     128 + SIGUSR1,
     "command got 10\n"},
};

class Pid1Cases : public Pid1,
                  public ::testing::WithParamInterface<Pid1Case> {};

TEST_P(Pid1Cases, GivesTheStatusOfTheCaseAndLeavesNothing) {
  const Pid1Case &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  Child child(as_pid1(runcap_args(c.options, "60", record, c.actions)));
  ASSERT_TRUE(wait_for_text(record, "command ready\n")) << read_file(record);
  pid_t runcap = child_of(child.pid());
  std::string ns = runcap > 0 ? pid_namespace_of(runcap) : "";
  ASSERT_NE(ns, "") << "runcap not found under unshare";
  ASSERT_NE(ns, pid_namespace_of(getpid()));
  // Held open, the namespace keeps its number, which another test's new
  // namespace could otherwise take once this one is gone.
  NamespaceHold hold(runcap);
  if (c.to_runcap) kill(runcap, c.to_runcap);
  if (c.to_command) {
    pid_t command = child_of(runcap);
    ASSERT_GT(command, 0) << "no command under runcap";
    kill(command, c.to_command);
  }
  RunResult r = child.wait();
  ASSERT_TRUE(ended_as(r, c.outcome));
  if (*c.recorded) {
    EXPECT_NE(read_file(record).find(c.recorded), std::string::npos)
        << read_file(record);
  }
  EXPECT_EQ(members_of(ns), std::vector<pid_t>{});
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Pid1Cases, ::testing::ValuesIn(PID1_CASES),
                         [](const auto &test) { return test.param.name; });

}  // namespace
}  // namespace cli
