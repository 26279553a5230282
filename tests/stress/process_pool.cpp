/*
 * Starts child processes in groups of their own, collects their output through non-blocking pipes
 * and hands back how each one ended. A run sits in runs_ from launch until take_finished moves it
 * out; in between, reap_available notes its wait status in ended_, so each pid in ended_ also has
 * an entry in runs_. The waiting calls go through wait_until, which reaps, hands out, kills
 * overdue runs and drains pipes in turn. Nothing happens in the background: deadlines and pipes
 * are served only while a caller waits. The maps have no lock, so a pool belongs to one thread.
 */
#include "process_pool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

extern char **environ;

namespace stress {

double monotonic_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string describe_status(int status) {
  char text[64];
  if (WIFEXITED(status))
    snprintf(text, sizeof text, "exit %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  else
    snprintf(text, sizeof text, "raw status %#x", status);
  return text;
}

ProcessPool::ProcessPool() {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  // Blocked, a SIGCHLD stays pending until pause_for_child takes it, so a child that ends between
  // two steps still cuts the next sleep short.
  sigprocmask(SIG_BLOCK, &chld, &saved_mask_);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ProcessPool::~ProcessPool() {
  for (auto &[pid, run] : runs_) {
    if (reaped(pid)) continue;
    kill(-pid, SIGKILL);
    // Reaches the run's own process even if it has moved to another group.
    kill(pid, SIGKILL);
  }
  // take_finished erases from runs_, so this ends once every killed run has been reaped; the
  // results are dropped.
  while (!runs_.empty()) {
    reap_available();
    Finished ignored;
    while (take_finished(0, &ignored)) {
    }
    if (!runs_.empty()) {
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

pid_t ProcessPool::launch(const Launch &how) {
  // Everything the child needs is prepared before fork: between fork and
  // exec it only makes system calls.
  std::vector<char *> argv, envp;
  for (const std::string &a : how.argv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (char **e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string &e : how.extra_env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec shuts the original pipe ends in the child, while the copies dup2 makes as 1 and
  // 2 stay open across exec.
  if (how.capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0))
    abort();
  double started = monotonic_now();  // before fork: the child may run first
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    setpgid(0, 0);
    // Ignored signals and the signal mask survive exec, so both are reset. Dispositions go first:
    // a signal let in by the unblocking then meets its default action, not a handler copied from
    // the parent.
    for (int s = 1; s < NSIG; ++s)
      if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(how.capture ? out[1] : null, 1);
    dup2(how.capture ? err[1] : null, 2);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when exec fails. Unlike exit, _exit does not flush stdio buffers copied from
    // the parent or run its exit handlers.
    _exit(127);
  }
  setpgid(pid, pid);  // the child does it too; whichever runs first wins
  Run run{started, 0, 0, -1, -1, {}, {}, false};
  run.deadline = run.started + how.deadline_seconds;
  if (how.capture) {
    // While the parent held a write end, read could never report end of file.
    close(out[1]);
    close(err[1]);
    run.out_fd = out[0];
    run.err_fd = err[0];
    fcntl(run.out_fd, F_SETFL, O_NONBLOCK);
    fcntl(run.err_fd, F_SETFL, O_NONBLOCK);
  }
  runs_.emplace(pid, std::move(run));
  return pid;
}

namespace {

// Reads what is available; closes the descriptor at end of file or, when
// `final`, once nothing more is waiting (descendants may hold the pipe).
void drain_fd(int *fd, std::string *into, bool final) {
  char buffer[4096];
  while (*fd >= 0) {
    ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n > 0) {
      into->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe (EAGAIN) also gets here: it stays open for the next call unless this is the
    // final one.
    if (n == 0 || final) {
      close(*fd);
      *fd = -1;
    }
    return;
  }
}

}  // namespace

void ProcessPool::drain(Run &run, bool final) {
  drain_fd(&run.out_fd, &run.out, final);
  drain_fd(&run.err_fd, &run.err, final);
}

void ProcessPool::reap_available() {
  int status;
  pid_t pid;
  // Several ended children may leave just one pending SIGCHLD, so this loops until none is ready.
  // It collects any child of the process, not only runs.
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    auto it = runs_.find(pid);
    if (it == runs_.end()) continue;  // an orphan of some run: just reaped
    drain(it->second, true);
    it->second.reaped_at = monotonic_now();
    ended_[pid] = status;
  }
}

void ProcessPool::enforce_deadlines(double now) {
  for (auto &[pid, run] : runs_) {
    // A run is killed once; its entry stays until reap_available sees it end.
    if (run.killed || now < run.deadline || reaped(pid)) continue;
    run.killed = true;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
}

bool ProcessPool::take_finished(pid_t pid, Finished *done) {
  // For pid 0 this is the lowest pid among the ended runs, not the one that ended first.
  auto e = pid == 0 ? ended_.begin() : ended_.find(pid);
  if (e == ended_.end()) return false;
  auto it = runs_.find(e->first);
  done->pid = e->first;
  done->status = e->second;
  done->timed_out = it->second.killed;
  done->seconds = it->second.reaped_at - it->second.started;
  done->out = std::move(it->second.out);
  done->err = std::move(it->second.err);
  runs_.erase(it);
  ended_.erase(e);
  return true;
}

// Sleeps until a SIGCHLD is pending (it stays blocked) or `seconds` pass.
static void pause_for_child(double seconds) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  // Splits seconds for timespec: 1.25 becomes 1 s and 250000000 ns.
  auto whole = static_cast<time_t>(seconds);
  timespec timeout = {
      whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
  sigtimedwait(&chld, nullptr, &timeout);
}

bool ProcessPool::wait_until(pid_t pid, double until, Finished *done) {
  for (;;) {
    reap_available();
    if (take_finished(pid, done)) return true;
    double now = monotonic_now();
    enforce_deadlines(now);
    // Emptied on every round, since a child that fills its pipe would block in write and never
    // end.
    for (auto &[p, run] : runs_) drain(run, false);
    if (now >= until) return false;
    // New output raises no SIGCHLD, so the sleep is capped at 50 ms. With now at 100.00 and a
    // deadline at 100.02, it lasts 20 ms.
    double wake = std::min(until, now + 0.05);
    // Killed runs are left out: their deadline has passed, and would turn the sleep into a busy
    // loop until they are reaped.
    for (auto &[p, run] : runs_)
      if (!run.killed) wake = std::min(wake, run.deadline);
    pause_for_child(std::max(0.0, wake - now));
  }
}

bool ProcessPool::wait_any(double until, Finished *done) {
  return wait_until(0, until, done);
}

Finished ProcessPool::wait_for(pid_t pid) {
  Finished done;
  // The pid must be a run not yet handed out, or this never returns. Other runs that end meanwhile
  // stay in ended_ for later calls.
  while (!wait_until(pid, monotonic_now() + 3600, &done)) {
  }
  return done;
}

namespace {

// Members of process group `pgid` that are not zombies, from /proc.
std::vector<pid_t> live_members(pid_t pgid) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (!proc) return found;
  while (dirent *e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[300], line[512];
    snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    FILE *f = fopen(path, "r");
    // The process may have gone since readdir listed it.
    if (!f) continue;
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    // The command name may itself contain blanks and parentheses, so fields are counted from the
    // last ')'.
    const char *close_paren = strrchr(line, ')');
    if (!close_paren) continue;
    char state;
    int ppid, group;
    if (sscanf(close_paren + 1, " %c %d %d", &state, &ppid, &group) != 3)
      continue;
    if (group == pgid && state != 'Z' && state != 'X')
      found.push_back(static_cast<pid_t>(atoi(e->d_name)));
  }
  closedir(proc);
  return found;
}

}  // namespace

std::vector<pid_t> ProcessPool::leftovers(pid_t pgid, double grace_seconds) {
  double until = monotonic_now() + grace_seconds;
  std::vector<pid_t> found;
  for (;;) {
    // Dead orphans are reaped before each look; a grace of 0 still gives one look.
    reap_available();
    found = live_members(pgid);
    if (found.empty() || monotonic_now() >= until) break;
    timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (!found.empty()) {
    kill(-pgid, SIGKILL);  // the group of a run this pool started
    timespec pause = {0, 20 * 1000 * 1000};
    // Gives the killed processes time to die so that the reaping below can collect them; the
    // returned list still names them.
    nanosleep(&pause, nullptr);
    reap_available();
  }
  return found;
}

std::string runcap_binary() {
  const char *chosen = getenv("RUNCAP_UNDER_TEST");
  return chosen && *chosen ? chosen : RUNCAP_BINARY;
}

int batch_parallelism() {
  // The CPUs this process may run on, which may be fewer than are online.
  cpu_set_t usable;
  long cpus = sched_getaffinity(0, sizeof usable, &usable) == 0
                  ? CPU_COUNT(&usable)
                  : sysconf(_SC_NPROCESSORS_ONLN);
  // 1 CPU gives 2, raised to 4; 6 give 12; 64 give 128, cut to 32.
  return static_cast<int>(std::clamp(2 * cpus, 4L, 32L));
}

void run_batch(ProcessPool &pool, int count,
               const std::function<Launch(int)> &make,
               const std::function<void(const Finished &, int)> &check) {
  std::map<pid_t, int> numbers;
  int started = 0, parallel = batch_parallelism();
  while (started < count || !numbers.empty()) {
    while (started < count && static_cast<int>(numbers.size()) < parallel) {
      numbers[pool.launch(make(started))] = started;
      ++started;
    }
    Finished done;
    if (!pool.wait_any(monotonic_now() + 3600, &done)) continue;
    auto it = numbers.find(done.pid);
    // A run launched on the same pool outside this batch is dropped here without a check.
    if (it == numbers.end()) continue;
    int number = it->second;
    // Erased before check runs, because a later launch may get the same pid. Checks come in the
    // order runs are handed out, not by number.
    numbers.erase(it);
    check(done, number);
  }
}

}  // namespace stress
