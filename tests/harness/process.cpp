#include "process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace harness {

const std::string &runcap_binary() {
  static const std::string binary = [] {
    const char *chosen = getenv("RUNCAP_UNDER_TEST");
    return std::string(chosen && *chosen ? chosen : RUNCAP_BINARY);
  }();
  return binary;
}

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

namespace {

void report_to_stderr(const std::string &message) {
  fprintf(stderr, "harness: %s\n", message.c_str());
}

FailureReporter failure_reporter = report_to_stderr;

void report(const std::string &message) {
  failure_reporter(message);
}

std::string with_errno(const std::string &what) {
  return what + ": " + strerror(errno);
}

// Milliseconds for poll from now until `when`: rounded up, -1 for never.
int poll_timeout(double now, double when) {
  if (std::isinf(when)) return -1;
  double ms = std::ceil((when - now) * 1000);
  return static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(INT_MAX)));
}

// The children that Child objects hold, possibly unreaped on purpose (a
// zombie keeps its process-group id from being reused while the group is
// checked).  Every other child of this process is an orphan that came back
// to a subreaper and is reaped as soon as it has ended.  Tests may run
// children from several threads: the set, and the fork that adds to it, are
// guarded, so that no thread reaps another's child as an orphan.
std::mutex owned_children_mutex;
std::set<pid_t> &owned_children() {
  static std::set<pid_t> owned;
  return owned;
}

// Bare runs between their fork and their reaping wait (guarded as above).
// Their children are not added to the set: that would write, on their
// clock, to pages the child still shares.  While there are any, no orphan
// is reaped, as it could not be told from one of them.
int bare_runs_in_flight = 0;

void reap_orphans() {
  std::lock_guard<std::mutex> lock(owned_children_mutex);
  if (bare_runs_in_flight > 0) return;
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0 || owned_children().count(info.si_pid) != 0)
      return;
    waitpid(info.si_pid, nullptr, 0);
  }
}

}  // namespace

void set_failure_reporter(FailureReporter reporter) {
  failure_reporter = reporter ? reporter : report_to_stderr;
}

bool RunResult::exited() const {
  return harness_error.empty() && !timed_out && WIFEXITED(raw_status);
}
int RunResult::exit_status() const {
  return exited() ? WEXITSTATUS(raw_status) : -1;
}
bool RunResult::signaled() const {
  return harness_error.empty() && !timed_out && WIFSIGNALED(raw_status);
}
int RunResult::term_signal() const {
  return signaled() ? WTERMSIG(raw_status) : 0;
}
bool RunResult::core_dumped() const {
  return signaled() && WCOREDUMP(raw_status);
}

std::string RunResult::status_text() const {
  std::ostringstream s;
  if (!harness_error.empty())
    s << "not run (" << harness_error << ")";
  else if (timed_out)
    s << "did not finish before the deadline";
  else if (exited())
    s << "exit " << exit_status();
  else if (signaled())
    s << "signal " << term_signal() << (core_dumped() ? " (core dumped)" : "");
  else
    s << "raw status " << raw_status;
  return s.str();
}

std::string RunResult::describe() const {
  std::ostringstream s;
  s << status_text() << " after " << seconds << " s\n--- stdout:\n"
    << out << "--- stderr:\n"
    << err << "---";
  return s.str();
}

namespace {

std::vector<std::string> base_environment(const RunOptions &options) {
  std::map<std::string, std::string> env;
  if (options.inherit_environment) {
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const char *equals = strchr(*entry, '=');
      if (equals != nullptr)
        env.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)),
                    std::string(equals + 1));
    }
  } else {
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env["LC_ALL"] = "C";
    for (const char *name :
         {"LOCPATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
      if (const char *value = getenv(name)) env[name] = value;
  }
  if (options.unlimited_core) {
    // A sanitizer runtime otherwise sets the core-size limit to 0 for the
    // program and so for the command it starts.
    std::string &asan = env["ASAN_OPTIONS"];
    asan += std::string(asan.empty() ? "" : ":") + "disable_coredump=0";
  }
  for (const auto &[name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto &[name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A signal's disposition as the kernel takes it.  It is set through the
// system call itself: the C library refuses to touch the two signals it
// keeps for its own use, which the caller's invoker may have left ignored.
struct KernelAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

bool ignored_here(int sig) {
  KernelAction old = {};
  return syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof old.mask) == 0 &&
         old.handler == SIG_IGN;
}

// The dispositions the child sets between fork and exec, each a signal and
// whether it is ignored (else at its default), so that the command starts
// with the ignored signals of its options and no other.  A normal run sets
// every signal.  A bare run sets only those whose state here would carry
// over wrongly through exec (ignored here and not wanted, or the reverse),
// which spares it a system call for each signal.
std::vector<std::pair<int, bool>> signal_settings(const RunOptions &options) {
  std::vector<std::pair<int, bool>> settings;
  for (int sig = 1; sig < NSIG; sig++) {
    bool ignore = std::find(options.ignored_signals.begin(),
                            options.ignored_signals.end(),
                            sig) != options.ignored_signals.end();
    if (!options.bare || ignore != ignored_here(sig))
      settings.emplace_back(sig, ignore);
  }
  return settings;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const RunOptions &options, char *const *argv,
                             char *const *envp,
                             const std::vector<std::pair<int, bool>> &signals,
                             int in_fd, int out_fd, int err_fd) {
  if (options.new_group) setpgid(0, 0);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // A bare run's /dev/null closes at exec, which spares a system call.
  if (!options.bare)
    for (int fd : {in_fd, out_fd, err_fd})
      if (fd > 2) close(fd);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(98);
  if (options.unlimited_core) {
    rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_CORE, &limit);
    }
  }
  KernelAction action = {SIG_DFL, 0, nullptr, 0};
  for (auto [sig, ignore] : signals) {
    action.handler = ignore ? SIG_IGN : SIG_DFL;
    syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : options.blocked_signals) sigaddset(&mask, sig);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execve(options.program.c_str(), argv, envp);
  _exit(97);
}

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

Child::Child(const RunOptions &options) : options_(options) {
  args_.push_back(options.argv0);
  args_.insert(args_.end(), options.args.begin(), options.args.end());
  for (std::string &a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  env_ = base_environment(options);
  for (std::string &e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
  signals_ = signal_settings(options);

  // The pipes of the three streams; a bare run has /dev/null as all three.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int null_fd = -1;
  auto close_child_ends = [&] {
    for (int *fd :
         {&in_pipe[0], &in_pipe[1], &out_pipe[1], &err_pipe[1], &null_fd})
      close_fd(fd);
  };
  auto give_up = [&](const std::string &why) {
    result_.harness_error = why;
    report(why);
    close_child_ends();
    close_fd(&out_pipe[0]);
    close_fd(&err_pipe[0]);
  };
  if (options.bare) {
    null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
      give_up(with_errno("/dev/null"));
      return;
    }
  } else {
    if (pipe2(in_pipe, O_CLOEXEC) != 0 ||
        (options.stderr_fd < 0 && pipe2(err_pipe, O_CLOEXEC) != 0)) {
      give_up(with_errno("pipe"));
      return;
    }
    if (options.stdout_path.empty()) {
      if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        give_up(with_errno("pipe"));
        return;
      }
    } else {
      out_pipe[1] = open(options.stdout_path.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out_pipe[1] < 0) {
        give_up(with_errno(options.stdout_path));
        return;
      }
    }
    // The input goes into the pipe before the child can end and close its
    // end, so that writing it can never raise SIGPIPE here.  It is small.
    if (!options.stdin_text.empty()) {
      set_nonblocking(in_pipe[1]);
      ssize_t written = write(in_pipe[1], options.stdin_text.data(),
                              options.stdin_text.size());
      if (written != static_cast<ssize_t>(options.stdin_text.size())) {
        give_up("standard input does not fit the pipe");
        return;
      }
    }
  }
  int child_in = options.bare ? null_fd : in_pipe[0];
  int child_out = options.bare ? null_fd : out_pipe[1];
  int child_err = options.bare             ? null_fd
                  : options.stderr_fd >= 0 ? options.stderr_fd
                                           : err_pipe[1];
  started_ = now_seconds();
  {
    std::unique_lock<std::mutex> lock(owned_children_mutex);
    if (options.bare) {
      ++bare_runs_in_flight;
      lock.unlock();
    }
    pid_ = fork();
    if (pid_ == 0)
      exec_child(options, argv_.data(), envp_.data(), signals_, child_in,
                 child_out, child_err);
    if (pid_ > 0 && !options.bare) owned_children().insert(pid_);
  }
  if (pid_ < 0) {
    if (options.bare) bare_run_over();
    give_up(with_errno("fork"));
    return;
  }
  state_ = State::kRunning;
  if (options.bare) {
    // Straight on to the wait.  Until the child has exec'd, each page this
    // process writes is copied first, and each system call is timed too:
    // so the child makes its own group, /dev/null is closed once it has
    // been reaped, and nothing is freed here.
    null_fd_ = null_fd;
    return;
  }
  // Also set the group from here, so that it exists before any signal the
  // caller sends to it, whichever process runs first.
  if (options.new_group) setpgid(pid_, pid_);
  // Readable once the child has ended; without one (before Linux 5.3) the
  // end is looked for on a clock.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  close_child_ends();
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (out_fd_ >= 0) set_nonblocking(out_fd_);
  if (err_fd_ >= 0) set_nonblocking(err_fd_);
}

Child::~Child() {
  if (state_ != State::kFinished) {
    kill(pid_, SIGKILL);
    if (options_.bare)
      reap_bare();
    else
      finish();
  }
  close_fd(&out_fd_);
  close_fd(&err_fd_);
  close_fd(&pidfd_);
  close_fd(&null_fd_);
}

bool Child::send(int sig) const {
  return state_ != State::kFinished && kill(pid_, sig) == 0;
}

void Child::read_output(bool final) {
  char buffer[4096];
  for (auto [fd, sink] :
       {std::pair{&out_fd_, &result_.out}, std::pair{&err_fd_, &result_.err}}) {
    ssize_t got = 0;
    while (*fd >= 0 && (got = read(*fd, buffer, sizeof buffer)) > 0)
      sink->append(buffer, static_cast<size_t>(got));
    // At end of file nobody writes any more; when final, a descendant
    // that still holds the pipe is not waited for.
    if (got == 0 || final) close_fd(fd);
  }
}

void Child::advance(double now) {
  if (state_ == State::kFinished) return;
  read_output(false);
  if (state_ == State::kRunning) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int r = waitid(P_PID, static_cast<id_t>(pid_), &info,
                   WEXITED | WNOHANG | WNOWAIT);
    if ((r == 0 && info.si_pid == pid_) || (r != 0 && errno == ECHILD)) {
      // Ended; the zombie is kept until the group has been dealt with.
      result_.seconds = now - started_;
      close_fd(&pidfd_);
      state_ = State::kSettling;
      settle_until_ = now + options_.settle_seconds;
    } else if (!result_.timed_out &&
               now >= started_ + options_.deadline_seconds) {
      result_.timed_out = true;
      kill(pid_, SIGKILL);
      kill(-pid_, SIGKILL);  // only this child can have made group pid_
    }
  }
}

void Child::settle(double now, const std::vector<pid_t> &members) {
  if (state_ != State::kSettling) return;
  read_output(false);
  result_.leftover = members;
  if (members.empty() || now >= settle_until_) finish();
}

void Child::poll_set(std::vector<pollfd> *fds) const {
  for (int fd : {out_fd_, err_fd_})
    if (fd >= 0) fds->push_back({fd, POLLIN, 0});
  if (state_ == State::kRunning && pidfd_ >= 0)
    fds->push_back({pidfd_, POLLIN, 0});
}

double Child::next_step(double now) const {
  // Without a pidfd the end is noticed by looking every few milliseconds;
  // a settling group is looked at as often until it is empty.
  constexpr double LOOK_AGAIN = 0.005;
  switch (state_) {
    case State::kRunning: {
      double deadline = result_.timed_out
                            ? now + LOOK_AGAIN
                            : started_ + options_.deadline_seconds;
      return pidfd_ >= 0 ? deadline : std::min(deadline, now + LOOK_AGAIN);
    }
    case State::kSettling:
      return std::min(settle_until_, now + LOOK_AGAIN);
    case State::kFinished:
      break;
  }
  return INFINITY;
}

// The child has ended (or been killed): kill what is left of its group
// while its zombie still holds the group id, then reap it.
void Child::finish() {
  read_output(true);
  kill(-pid_, SIGKILL);
  int status = 0;
  pid_t r;
  while ((r = wait4(pid_, &status, 0, &result_.usage)) < 0 && errno == EINTR) {
  }
  reaped(r, status);
}

void Child::bare_run_over() {
  std::lock_guard<std::mutex> lock(owned_children_mutex);
  --bare_runs_in_flight;
}

void Child::reaped(pid_t r, int status) {
  if (r != pid_) result_.harness_error = with_errno("wait4");
  result_.pid = pid_;
  result_.raw_status = status;
  close_fd(&pidfd_);
  if (options_.bare) {
    bare_run_over();
  } else {
    std::lock_guard<std::mutex> lock(owned_children_mutex);
    owned_children().erase(pid_);
  }
  state_ = State::kFinished;
  reap_orphans();
}

void Child::reap_bare() {
  // Asleep in the wait itself until the child has ended: a pidfd's open
  // and poll would be timed too.
  int status = 0;
  pid_t r;
  while ((r = wait4(pid_, &status, 0, &result_.usage)) < 0 && errno == EINTR) {
  }
  result_.seconds = now_seconds() - started_;
  close_fd(&null_fd_);
  // The group outlives its leader's reaping only while it has members,
  // which keep its id from being handed out again; so this reaches
  // nothing but what the run left.
  if (options_.new_group) kill(-pid_, SIGKILL);
  reaped(r, status);
}

RunResult Child::wait() {
  if (options_.bare && state_ == State::kRunning) {
    reap_bare();
    return result_;
  }
  while (state_ != State::kFinished) {
    advance(now_seconds());
    if (settling()) settle(now_seconds(), live_processes_in_group(pid_));
    if (state_ == State::kFinished) break;
    std::vector<pollfd> fds;
    poll_set(&fds);
    double now = now_seconds();
    poll(fds.data(), fds.size(), poll_timeout(now, next_step(now)));
  }
  return result_;
}

RunResult run(const RunOptions &options) {
  Child child(options);
  return child.wait();
}

RunResult run_runcap(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return run(options);
}

ChildPool::ChildPool() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ChildPool::~ChildPool() {
  children_.clear();  // each kills what is left of its run and reaps it
  reap_orphans();
}

pid_t ChildPool::start(const RunOptions &options) {
  auto child = std::make_unique<Child>(options);
  pid_t pid = child->pid();
  if (pid <= 0) return -1;
  if (children_.count(pid) != 0) {
    // The kernel hands an id out again only after all the others, and a
    // finished run is handed out soon after it has been reaped.
    report("process id " + std::to_string(pid) + " came twice");
    return -1;
  }
  children_.emplace(pid, std::move(child));
  return pid;
}

bool ChildPool::send(pid_t pid, int sig) const {
  auto it = children_.find(pid);
  return it != children_.end() && it->second->send(sig);
}

bool ChildPool::take(pid_t pid, RunResult *done) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if ((pid != 0 && it->first != pid) ||
        it->second->state_ != Child::State::kFinished)
      continue;
    *done = std::move(it->second->result_);
    children_.erase(it);
    return true;
  }
  return false;
}

void ChildPool::serve(double until) {
  double now = now_seconds();
  std::vector<pollfd> fds;
  std::vector<std::pair<Child *, size_t>> first_fd;
  double wake = until;
  for (auto &[pid, child] : children_) {
    first_fd.emplace_back(child.get(), fds.size());
    child->poll_set(&fds);
    wake = std::min(wake, child->next_step(now));
  }
  poll(fds.data(), fds.size(), poll_timeout(now, wake));
  now = now_seconds();
  // Only the runs with something to read, an end to note or a step due.
  std::vector<pid_t> ended;
  for (size_t i = 0; i < first_fd.size(); i++) {
    auto [child, begin] = first_fd[i];
    size_t end = i + 1 < first_fd.size() ? first_fd[i + 1].second : fds.size();
    bool due = child->next_step(now) <= now;
    for (size_t f = begin; f < end && !due; f++) due = fds[f].revents != 0;
    if (due) child->advance(now);
    if (due && child->settling()) ended.push_back(child->pid());
  }
  // One look through /proc serves every group that is settling.
  if (ended.empty()) return;
  std::map<pid_t, std::vector<pid_t>> members = live_processes_in_groups(ended);
  for (pid_t pid : ended) children_.at(pid)->settle(now, members[pid]);
}

bool ChildPool::wait_any(double until, RunResult *done) {
  for (;;) {
    if (take(0, done)) return true;
    if (children_.empty() || now_seconds() >= until) return false;
    serve(until);
  }
}

RunResult ChildPool::wait_for(pid_t pid) {
  RunResult done;
  if (children_.count(pid) == 0) {
    done.harness_error = "no run " + std::to_string(pid) + " in the pool";
    return done;
  }
  while (!take(pid, &done)) serve(INFINITY);
  return done;
}

int batch_parallelism() {
  // The CPUs this process may run on, which may be fewer than are online.
  cpu_set_t usable;
  long cpus = sched_getaffinity(0, sizeof usable, &usable) == 0
                  ? CPU_COUNT(&usable)
                  : sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(2 * cpus, 4L, 32L));
}

void run_batch(ChildPool &pool, int count,
               const std::function<RunOptions(int)> &make,
               const std::function<void(const RunResult &, int)> &check) {
  std::map<pid_t, int> numbers;
  int started = 0;
  const int parallel = batch_parallelism();
  while (started < count || !numbers.empty()) {
    while (started < count && static_cast<int>(numbers.size()) < parallel) {
      pid_t pid = pool.start(make(started));
      if (pid < 0) {
        RunResult failed;
        failed.harness_error = "could not start the run";
        check(failed, started);
      } else {
        numbers[pid] = started;
      }
      ++started;
    }
    RunResult done;
    if (!pool.wait_any(INFINITY, &done)) continue;
    auto it = numbers.find(done.pid);
    if (it == numbers.end()) continue;
    int number = it->second;
    numbers.erase(it);
    check(done, number);
  }
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for_content(const std::string &path,
                      const std::function<bool(const std::string &)> &done,
                      double seconds) {
  double deadline = now_seconds() + seconds;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (dir.empty()) dir = "/";
  // The watch is in place before the first look, so no change is missed.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  bool watching =
      watch >= 0 && inotify_add_watch(watch, dir.c_str(),
                                      IN_MODIFY | IN_CREATE | IN_MOVED_TO) >= 0;
  bool found;
  for (;;) {
    found = done(read_file(path));
    double now = now_seconds();
    if (found || now >= deadline) break;
    pollfd p = {watch, POLLIN, 0};
    double wake = watching ? deadline : std::min(deadline, now + 0.005);
    poll(&p, watching ? 1 : 0, poll_timeout(now, wake));
    char events[4096];
    while (watching && read(watch, events, sizeof events) > 0) {
    }
  }
  if (watch >= 0) close(watch);
  return found;
}

bool wait_for_text(const std::string &path, const std::string &text,
                   double seconds) {
  return wait_for_content(
      path,
      [&](const std::string &content) {
        return content.find(text) != std::string::npos;
      },
      seconds);
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

namespace {

// Field 3 (state) and field 5 (pgrp) of /proc/PID/stat; the command name
// in field 2 may hold blanks and parentheses, so parsing starts after the
// last ')'.
bool read_stat(pid_t pid, char *state, pid_t *pgid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  const char *close_paren = strrchr(stat, ')');
  int ppid = 0, group = 0;
  if (!close_paren ||
      sscanf(close_paren + 1, " %c %d %d", state, &ppid, &group) != 3)
    return false;
  *pgid = group;
  return true;
}

}  // namespace

namespace {

// The process id the kernel handed out last, or 0 when that cannot be read.
pid_t last_process_id() {
  int fd = open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  return static_cast<pid_t>(atoi(text));
}

// Whether pid was handed out after leader and no later than last, in the
// kernel's cyclic order of process ids.
bool handed_out_after(pid_t pid, pid_t leader, pid_t last) {
  return leader <= last ? pid > leader && pid <= last
                        : pid > leader || pid <= last;
}

}  // namespace

std::map<pid_t, std::vector<pid_t>> live_processes_in_groups(
    const std::vector<pid_t> &pgids) {
  std::map<pid_t, std::vector<pid_t>> found;
  for (pid_t pgid : pgids) found[pgid];
  DIR *proc = opendir("/proc");
  if (!proc) return found;
  std::vector<pid_t> candidates;
  while (dirent *entry = readdir(proc)) {
    char *end;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end == '\0' && pid > 0) candidates.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  // A group's members are made after its leader (the processes of the run
  // that created it), so only the ids handed out since then are looked at,
  // which spares reading what the rest of the machine runs.
  // getpgid is asked first, as it costs far less than reading the state.
  pid_t last = last_process_id();
  for (pid_t pid : candidates) {
    bool recent = last == 0;
    for (pid_t pgid : pgids)
      recent = recent || handed_out_after(pid, pgid, last);
    if (!recent) continue;
    auto members = found.find(getpgid(pid));
    char state;
    pid_t group;
    if (members != found.end() && read_stat(pid, &state, &group) &&
        group == members->first && state != 'Z' && state != 'X')
      members->second.push_back(pid);
  }
  return found;
}

std::vector<pid_t> live_processes_in_group(pid_t pgid) {
  return live_processes_in_groups({pgid})[pgid];
}

char process_state(pid_t pid) {
  char state;
  pid_t group;
  return read_stat(pid, &state, &group) ? state : 0;
}

bool process_is_alive(pid_t pid) {
  char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

bool wait_for_state(pid_t pid, char state, double seconds) {
  // Nothing announces another process's change of state, so this looks
  // every millisecond until the deadline.
  double deadline = now_seconds() + seconds;
  while (process_state(pid) != state) {
    if (now_seconds() > deadline) return false;
    timespec look_again = {0, 1000000};
    nanosleep(&look_again, nullptr);
  }
  return true;
}

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string templ =
      std::string(base && *base ? base : "/tmp") + "/runcap-test-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()))
    path_ = buffer.data();
  else
    report(with_errno("mkdtemp"));
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Depth first, so that each directory is empty when it is removed; links
  // are removed, not followed.
  nftw(
      path_.c_str(),
      [](const char *path, const struct stat *, int, FTW *) {
        remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace harness
