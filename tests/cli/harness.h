// A small harness that runs the real runcap binary (or a helper) as a child
// process: argv[0], environment, working directory, inherited signal mask
// and dispositions, pipes for the three standard streams, a deadline after
// which it kills its own child and fails, and the raw wait status.
//
// Every child is made the leader of a process group of its own before it
// executes, so that signals the program sends to "its group" never reach
// the test, and so that whatever the run leaves in that group is killed by
// process-group id when the run is over.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct RunSpec {
  std::string program = RUNCAP_BINARY;
  std::string argv0 = "runcap";
  std::vector<std::string> args;
  // Over the base environment (PATH, LC_ALL=C, LOCPATH and the sanitizer
  // options of the test's own environment): a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
  // When set, standard output goes to this file instead of a pipe.
  std::string stdout_path;
  std::string cwd;
  bool unlimited_core = false;
  std::vector<int> blocked_signals;
  std::vector<int> ignored_signals;
  double deadline_seconds = 60;
  // Whether the child leads a process group of its own (see above); a test
  // that needs runcap to start inside the test's group turns it off.
  bool new_group = true;
  // How long to let the group empty itself after the child has ended
  // before its survivors are listed in RunResult::leftover.
  double settle_seconds = 5;
};

struct RunResult {
  int raw_status = 0;
  std::string out;
  std::string err;
  double seconds = 0;
  bool timed_out = false;
  // Live processes still in the child's process group when it had ended
  // (after settle_seconds); the harness then killed them.
  std::vector<pid_t> leftover;

  bool exited() const;
  int exit_status() const;  // -1 unless exited
  bool signaled() const;
  int term_signal() const;  // 0 unless signaled
  bool core_dumped() const;
  std::string describe() const;  // for failure messages
};

// One running child.  The destructor kills what is left of its process
// group and reaps the child, so a failing test leaves nothing behind.
class Child {
 public:
  explicit Child(const RunSpec &spec);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  void send(int sig) const;
  // Reads the streams until the child has ended or the deadline has
  // passed; the child is then reaped and its group killed.
  RunResult wait();

 private:
  void read_available(bool drain);
  void finish();

  RunSpec spec_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  double started_ = 0;
  bool reaped_ = false;
  RunResult result_;
};

RunResult run(const RunSpec &spec);

// Convenience: runs runcap with these arguments and the default spec.
RunResult run_runcap(std::vector<std::string> args);

double now_seconds();

// The file's whole content ("" when it cannot be read).
std::string read_file(const std::string &path);

// Polls the file until it contains text or seconds have passed.
bool wait_for_text(const std::string &path, const std::string &text,
                   double seconds = 30);

// Lines of text, without their newlines.
std::vector<std::string> split_lines(const std::string &text);

// Ids of the live (not zombie) processes in a process group.
std::vector<pid_t> live_processes_in_group(pid_t pgid);

// A process that exists and is not a zombie.
bool process_is_alive(pid_t pid);

// A fresh directory below TMPDIR (or /tmp), removed with everything in it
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

// The signal probe's command line: SIGNAL_PROBE RECORD ACTION...
std::vector<std::string> probe(const std::string &record,
                               std::vector<std::string> actions);

// The calls the fault library traced for process pid, as "NAME ARGS",
// and the ids of the processes other than pid that wrote to the trace.
std::vector<std::string> traced_calls(const std::string &trace, pid_t pid);
std::vector<pid_t> traced_other_pids(const std::string &trace, pid_t pid);

// The words joined by blanks, for test names and failure messages.
std::string joined(const std::vector<std::string> &words);

// runcap's words: options, DURATION, then the probe with its actions.
std::vector<std::string> runcap_args(std::vector<std::string> options,
                                     const std::string &duration,
                                     const std::string &record,
                                     std::vector<std::string> actions);

// Whether r ended as outcome says: an exit status (0 or more) or, given as
// a negative number, death by that signal.
::testing::AssertionResult ended_as(const RunResult &r, int outcome);

// Environment entries that load the fault library into runcap.
std::map<std::string, std::optional<std::string>> fault_env(
    const std::string &inject, const std::string &trace = "");

}  // namespace cli
