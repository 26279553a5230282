// The process harness: starts a program (runcap, or a helper) as a child
// with a chosen argv[0], environment, working directory, inherited signal
// mask and dispositions, pipes for the three standard streams and a
// deadline, and hands back its raw wait status, its output and what it left
// running.  One child at a time (Child) or many side by side (ChildPool).
//
// Every child leads a process group of its own (unless told otherwise), so
// that signals the program sends to "its group" never reach the caller, and
// so that whatever a run leaves in that group is listed and killed by
// process-group id once the run is over.  Waiting is driven by events: the
// child's end (through a pidfd) and its output (through poll).
//
// A bare run (RunOptions::bare) is the lean form for measuring: no pipes and
// no settling, so that its time is that of fork, exec and the reaping wait.
//
// No test framework here: the tests add their assertions on top (see
// tests/cli/harness.h), and the benchmarks (bench/) use it as it is.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// The runcap binary under test: $RUNCAP_UNDER_TEST when set, else the one
// built with these tests.
const std::string &runcap_binary();

// Seconds on the monotonic clock.
double now_seconds();

// Where the harness reports what it could not do (a pipe, fork, a temporary
// directory): by default standard error; a test framework installs its own.
using FailureReporter = void (*)(const std::string &message);
void set_failure_reporter(FailureReporter reporter);

struct RunOptions {
  std::string program = runcap_binary();
  std::string argv0 = "runcap";
  std::vector<std::string> args;
  // Over the base environment (PATH, LC_ALL=C, and LOCPATH, TMPDIR and the
  // sanitizer options of the caller's own environment): a value sets,
  // nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  // Start from this process's whole environment instead of the base one
  // (env still applies over it).
  bool inherit_environment = false;
  std::string stdin_text;
  // When set, standard output goes to this file instead of a pipe.
  std::string stdout_path;
  // When 0 or more, standard error is this descriptor of the caller's
  // (left open here) instead of a pipe, and RunResult::err stays empty.
  int stderr_fd = -1;
  std::string cwd;
  bool unlimited_core = false;
  std::vector<int> blocked_signals;
  std::vector<int> ignored_signals;
  // After this long the child is killed (with its group) and the result
  // says timed_out.
  double deadline_seconds = 60;
  // Whether the child leads a process group of its own (see above); a run
  // that needs runcap to start inside the caller's group turns it off.
  bool new_group = true;
  // How long to let the group empty itself after the child has ended
  // before its survivors are listed in RunResult::leftover.
  double settle_seconds = 5;
  // A run made to be measured, with nothing timed but fork, exec, the run
  // and the reaping wait: standard input, output and error on /dev/null;
  // between fork and exec only the signal dispositions that would
  // otherwise be wrong are set (a handler falls back to the default at
  // exec by itself); the child alone makes its process group, which so
  // exists once it has exec'd; and Child::wait blocks in wait4 until the
  // child has ended, then kills what is left of its group, without
  // settling.  There is no deadline: the command must bound itself (a
  // supervisor under a limit does).  stdin_text, stdout_path, stderr_fd,
  // deadline_seconds and settle_seconds do not apply; out, err and
  // leftover stay empty.  (A ChildPool waits for it as for any run.)
  bool bare = false;
};

struct RunResult {
  pid_t pid = 0;
  int raw_status = 0;
  std::string out;
  std::string err;
  // From just before fork to the child's end; in a bare run, to the
  // return of the wait that reaped it.
  double seconds = 0;
  // The child's resource usage, from the wait that reaped it.
  rusage usage{};
  bool timed_out = false;
  // Live processes still in the child's process group when it had ended
  // (after settle_seconds); the harness then killed them.
  std::vector<pid_t> leftover;
  // Why the run could not be made at all ("" when it was).
  std::string harness_error;

  bool exited() const;
  int exit_status() const;  // -1 unless exited
  bool signaled() const;
  int term_signal() const;  // 0 unless signaled
  bool core_dumped() const;
  std::string status_text() const;  // "exit 124", "signal 9", ...
  std::string describe() const;     // status, time and output, for messages
};

// One child.  The destructor kills what is left of its process group and
// reaps it, so a caller that gives up early leaves nothing behind.
class Child {
 public:
  explicit Child(const RunOptions &options);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  // Sends sig to the child as long as it has not been reaped (so never to
  // a process that has since taken its id); says whether it did.
  bool send(int sig) const;
  // Reads the streams until the child has ended (or the deadline has
  // passed), lets its group settle, kills what is left and reaps it.  A
  // bare run only blocks until its child has ended (see RunOptions::bare).
  RunResult wait();

 private:
  friend class ChildPool;
  enum class State { kRunning, kSettling, kFinished };

  // One step of the run's life, given the time: reads what has come,
  // notes the end and enforces the deadline.
  void advance(double now);
  // Once ended: given the live members of its group, finishes the run when
  // there are none or its time to settle is up.
  void settle(double now, const std::vector<pid_t> &members);
  bool settling() const { return state_ == State::kSettling; }
  // The descriptors to poll while nothing else is due, and by when the
  // next step is due in any case.
  void poll_set(std::vector<pollfd> *fds) const;
  double next_step(double now) const;
  void read_output(bool final);
  void finish();
  // Records the reaping wait's result and forgets the child.
  void reaped(pid_t r, int status);
  // A bare run's wait, and the end of its time between fork and reaping.
  void reap_bare();
  static void bare_run_over();

  RunOptions options_;
  // What the child is started with, kept until the end: freed right after
  // fork, it would be copied first (see RunOptions::bare).
  std::vector<std::string> args_, env_;
  std::vector<char *> argv_, envp_;
  std::vector<std::pair<int, bool>> signals_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pidfd_ = -1;
  int null_fd_ = -1;  // a bare run's standard streams
  double started_ = 0;
  double settle_until_ = 0;
  State state_ = State::kFinished;
  RunResult result_;
};

RunResult run(const RunOptions &options);

// Runs runcap with these arguments and the default options.
RunResult run_runcap(std::vector<std::string> args);

// Many children at once, for batches: each runs as a Child would, and they
// are all served by one event loop.  The pool makes this process a child
// subreaper, so that commands orphaned by a run come back here, are reaped,
// and can be checked for by process group.
class ChildPool {
 public:
  ChildPool();
  ~ChildPool();
  ChildPool(const ChildPool &) = delete;
  ChildPool &operator=(const ChildPool &) = delete;

  // Starts a run; its process group id equals the returned pid (-1 when it
  // could not be started, which has been reported).
  pid_t start(const RunOptions &options);
  // Runs started and not yet handed out.
  size_t size() const { return children_.size(); }
  // Sends sig to the run's child unless it has already been reaped; says
  // whether it did.
  bool send(pid_t pid, int sig) const;
  // Waits until some run has finished, or until `until` (monotonic
  // seconds) has come; false then, with nothing written.
  bool wait_any(double until, RunResult *done);
  // Waits for one given run.
  RunResult wait_for(pid_t pid);

 private:
  // Advances every run, then sleeps until the next event or `until`.
  void serve(double until);
  bool take(pid_t pid, RunResult *done);  // pid 0: any finished run

  std::map<pid_t, std::unique_ptr<Child>> children_;
};

// How many runs a batch keeps going at once: twice the usable CPUs, at
// least 4 and at most 32.
int batch_parallelism();

// Starts `count` runs, batch_parallelism() at a time, made by `make(i)`,
// and hands each finished one to `check` with its number.
void run_batch(ChildPool &pool, int count,
               const std::function<RunOptions(int)> &make,
               const std::function<void(const RunResult &, int)> &check);

// The file's whole content ("" when it cannot be read).
std::string read_file(const std::string &path);

// Waits until done(the file's content) holds, or seconds have passed
// (false then).  It wakes on changes in the file's directory, not on a
// clock.
bool wait_for_content(const std::string &path,
                      const std::function<bool(const std::string &)> &done,
                      double seconds = 30);

// Waits until the file contains text.
bool wait_for_text(const std::string &path, const std::string &text,
                   double seconds = 30);

// Lines of text, without their newlines.
std::vector<std::string> split_lines(const std::string &text);

// Ids of the live (not zombie) processes in a process group, and in each
// of several groups (one look through /proc for them all).
std::vector<pid_t> live_processes_in_group(pid_t pgid);
std::map<pid_t, std::vector<pid_t>> live_processes_in_groups(
    const std::vector<pid_t> &pgids);

// A process that exists and is not a zombie.
bool process_is_alive(pid_t pid);

// The state letter of /proc/PID/stat ('R', 'S', 'T', 'Z', ...), or 0 when
// there is no such process.
char process_state(pid_t pid);

// Waits until the process is in the given state, or seconds have passed.
bool wait_for_state(pid_t pid, char state, double seconds = 30);

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace harness
