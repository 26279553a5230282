// A small harness for tests that start the real runcap binary many times:
// each run gets a process group of its own, a clean signal state, captured
// standard output and error, and a deadline after which its group is
// killed.  The test process becomes a child subreaper so that commands
// orphaned by a run come back to it and are reaped, and so that "nothing
// left behind" can be checked by process group in /proc.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stress {

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> extra_env;  // NAME=value, added to the environment
  double deadline_seconds = 20.0;
  bool capture = true;  // pipes for stdout and stderr; else /dev/null
};

struct Finished {
  pid_t pid = 0;
  int status = 0;          // raw wait status
  bool timed_out = false;  // the deadline passed and the group was killed
  double seconds = 0;      // from just before fork to reaping
  std::string out, err;
};

double monotonic_now();

// Describes a raw wait status ("exit 124", "signal 9") for messages.
std::string describe_status(int status);

class ProcessPool {
 public:
  ProcessPool();
  ~ProcessPool();
  ProcessPool(const ProcessPool &) = delete;
  ProcessPool &operator=(const ProcessPool &) = delete;

  // Starts a run; its process group id equals the returned pid.
  pid_t launch(const Launch &how);
  size_t running() const { return runs_.size(); }
  // True once the run has been reaped, even if not yet handed out: its pid
  // may then be reused and must not be signalled any more.
  bool reaped(pid_t pid) const { return ended_.count(pid) != 0; }

  // Waits until some run has ended (or passed its deadline and been killed)
  // or until `until` (monotonic seconds) has come.  Returns false on the
  // latter with nothing written.
  bool wait_any(double until, Finished *done);
  // Waits for one given run, enforcing its deadline.
  Finished wait_for(pid_t pid);

  // Processes still in group `pgid` that are not zombies, after up to
  // `grace_seconds` for dying ones to go.  Orphans that come back to this
  // process are reaped meanwhile.  Whatever is found is killed afterwards.
  std::vector<pid_t> leftovers(pid_t pgid, double grace_seconds = 3.0);

 private:
  struct Run {
    double started, deadline, reaped_at;
    int out_fd, err_fd;
    std::string out, err;
    bool killed;
  };
  void reap_available();
  void drain(Run &run, bool final);
  void enforce_deadlines(double now);
  bool take_finished(pid_t pid, Finished *done);  // pid 0: any
  bool wait_until(pid_t pid, double until, Finished *done);

  std::map<pid_t, Run> runs_;
  std::map<pid_t, int> ended_;  // runs reaped but not yet handed out
  sigset_t saved_mask_;
};

// The binary under test: $RUNCAP_UNDER_TEST when set, else the one built
// with these tests.
std::string runcap_binary();

// How many runs a batch keeps going at once: twice the usable CPUs, at
// least 4 and at most 32.
int batch_parallelism();

// Starts `count` runs, `batch_parallelism()` at a time, built by `make(i)`,
// and hands each finished one to `check` with its number.
void run_batch(ProcessPool &pool, int count,
               const std::function<Launch(int)> &make,
               const std::function<void(const Finished &, int)> &check);

}  // namespace stress
