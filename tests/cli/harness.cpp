#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace cli {

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool RunResult::exited() const {
  return !timed_out && WIFEXITED(raw_status);
}
int RunResult::exit_status() const {
  return exited() ? WEXITSTATUS(raw_status) : -1;
}
bool RunResult::signaled() const {
  return !timed_out && WIFSIGNALED(raw_status);
}
int RunResult::term_signal() const {
  return signaled() ? WTERMSIG(raw_status) : 0;
}
bool RunResult::core_dumped() const {
  return signaled() && WCOREDUMP(raw_status);
}

std::string RunResult::describe() const {
  std::ostringstream s;
  if (timed_out)
    s << "did not finish before the deadline";
  else if (exited())
    s << "exited " << exit_status();
  else if (signaled())
    s << "died of signal " << term_signal()
      << (core_dumped() ? " (core dumped)" : "");
  else
    s << "raw status " << raw_status;
  s << " after " << seconds << " s\n--- stdout:\n"
    << out << "--- stderr:\n"
    << err << "---";
  return s.str();
}

namespace {

std::vector<std::string> base_environment(const RunSpec &spec) {
  std::map<std::string, std::string> env;
  env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  env["LC_ALL"] = "C";
  for (const char *name :
       {"LOCPATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
    if (const char *value = getenv(name)) env[name] = value;
  if (spec.unlimited_core) {
    // A sanitizer runtime otherwise sets the core-size limit to 0 for the
    // program and so for the command it starts.
    std::string &asan = env["ASAN_OPTIONS"];
    asan += std::string(asan.empty() ? "" : ":") + "disable_coredump=0";
  }
  for (const auto &[name, value] : spec.env) {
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

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const RunSpec &spec, char *const *argv,
                             char *const *envp, int in_fd, int out_fd,
                             int err_fd) {
  if (spec.new_group) setpgid(0, 0);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd > 2) close(fd);
  if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(98);
  if (spec.unlimited_core) {
    rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_CORE, &limit);
    }
  }
  // Through the system call itself: the C library refuses to touch the
  // two signals it keeps for its own use, which the test's invoker may have
  // left ignored.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
  } action = {SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; sig++) {
    action.handler = SIG_DFL;
    for (int ignored : spec.ignored_signals)
      if (ignored == sig) action.handler = SIG_IGN;
    syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : spec.blocked_signals) sigaddset(&mask, sig);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execve(spec.program.c_str(), argv, envp);
  _exit(97);
}

}  // namespace

Child::Child(const RunSpec &spec) : spec_(spec) {
  std::vector<std::string> args;
  args.push_back(spec.argv0);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = base_environment(spec);
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return;
  }
  int out_target;
  if (spec.stdout_path.empty()) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      return;
    }
    out_target = out_pipe[1];
  } else {
    out_pipe[0] = -1;
    out_target = open(spec.stdout_path.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_target < 0) {
      ADD_FAILURE() << spec.stdout_path << ": " << strerror(errno);
      return;
    }
  }
  started_ = now_seconds();
  pid_ = fork();
  if (pid_ == 0)
    exec_child(spec, argv.data(), envp.data(), in_pipe[0], out_target,
               err_pipe[1]);
  if (pid_ < 0) ADD_FAILURE() << "fork: " << strerror(errno);
  // Also set the group from here, so that it exists before any signal the
  // test sends to it, whichever process runs first.
  if (pid_ > 0 && spec.new_group) setpgid(pid_, pid_);
  close(in_pipe[0]);
  close(out_target);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (out_fd_ >= 0) set_nonblocking(out_fd_);
  set_nonblocking(err_fd_);
  // The input is small; a command that does not read it gets EOF or
  // SIGPIPE-free loss, since the write end is closed right after.
  if (!spec.stdin_text.empty()) {
    ssize_t ignored =
        write(in_pipe[1], spec.stdin_text.data(), spec.stdin_text.size());
    (void)ignored;
  }
  close(in_pipe[1]);
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    finish();
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Child::send(int sig) const {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

void Child::read_available(bool drain) {
  pollfd fds[2];
  int n = 0;
  for (int fd : {out_fd_, err_fd_})
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (n == 0) {
    if (!drain) usleep(10000);
    return;
  }
  if (!drain && poll(fds, n, 20) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < n; i++) {
    std::string &sink = fds[i].fd == out_fd_ ? result_.out : result_.err;
    ssize_t got;
    while ((got = read(fds[i].fd, buffer, sizeof buffer)) > 0)
      sink.append(buffer, static_cast<size_t>(got));
    if (got == 0) {  // end of file: nobody writes any more
      close(fds[i].fd);
      if (fds[i].fd == out_fd_) out_fd_ = -1;
      if (fds[i].fd == err_fd_) err_fd_ = -1;
    }
  }
}

// The child has ended (or been killed): kill what is left of its group
// while its zombie still holds the group id, then reap it.
void Child::finish() {
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  result_.raw_status = status;
}

RunResult Child::wait() {
  if (pid_ <= 0) {
    result_.timed_out = true;
    return result_;
  }
  double deadline = started_ + spec_.deadline_seconds;
  for (;;) {
    read_available(false);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_)
      break;
    if (now_seconds() > deadline) {
      result_.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
  }
  result_.seconds = now_seconds() - started_;
  read_available(true);
  double settle_deadline = now_seconds() + spec_.settle_seconds;
  while (!(result_.leftover = live_processes_in_group(pid_)).empty() &&
         now_seconds() < settle_deadline)
    usleep(10000);
  bool timed_out = result_.timed_out;
  finish();
  result_.timed_out = timed_out;
  return result_;
}

RunResult run(const RunSpec &spec) {
  Child child(spec);
  return child.wait();
}

RunResult run_runcap(std::vector<std::string> args) {
  RunSpec spec;
  spec.args = std::move(args);
  return run(spec);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for_text(const std::string &path, const std::string &text,
                   double seconds) {
  double deadline = now_seconds() + seconds;
  while (read_file(path).find(text) == std::string::npos) {
    if (now_seconds() > deadline) return false;
    usleep(5000);
  }
  return true;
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
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  int ppid = 0, group = 0;
  if (sscanf(stat.c_str() + close + 1, " %c %d %d", state, &ppid, &group) != 3)
    return false;
  *pgid = group;
  return true;
}

}  // namespace

std::vector<pid_t> live_processes_in_group(pid_t pgid) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (!proc) return found;
  while (dirent *entry = readdir(proc)) {
    char *end;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char state;
    pid_t group;
    if (read_stat(static_cast<pid_t>(pid), &state, &group) && group == pgid &&
        state != 'Z' && state != 'X')
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

bool process_is_alive(pid_t pid) {
  char state;
  pid_t group;
  return read_stat(pid, &state, &group) && state != 'Z' && state != 'X';
}

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string templ =
      std::string(base && *base ? base : "/tmp") + "/runcap-cli-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()))
    path_ = buffer.data();
  else
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
}

// Removes the whole tree, depth first and without following links, so that
// directories the test (or a shell it ran) made go as well.
TempDir::~TempDir() {
  if (path_.empty()) return;
  nftw(
      path_.c_str(),
      [](const char *path, const struct stat *, int, FTW *) {
        remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> probe(const std::string &record,
                               std::vector<std::string> actions) {
  std::vector<std::string> words = {SIGNAL_PROBE, record};
  words.insert(words.end(), actions.begin(), actions.end());
  return words;
}

std::vector<std::string> runcap_args(std::vector<std::string> options,
                                     const std::string &duration,
                                     const std::string &record,
                                     std::vector<std::string> actions) {
  options.push_back(duration);
  for (auto &w : probe(record, std::move(actions))) options.push_back(w);
  return options;
}

::testing::AssertionResult ended_as(const RunResult &r, int outcome) {
  bool as_expected = outcome >= 0 ? r.exited() && r.exit_status() == outcome
                                  : r.signaled() && r.term_signal() == -outcome;
  if (as_expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected " << (outcome >= 0 ? "exit " : "death by signal ")
         << (outcome >= 0 ? outcome : -outcome) << ", but " << r.describe();
}

std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> traced_calls(const std::string &trace, pid_t pid) {
  std::vector<std::string> calls;
  std::string prefix = std::to_string(pid) + " ";
  for (const std::string &line : split_lines(read_file(trace)))
    if (line.rfind(prefix, 0) == 0) calls.push_back(line.substr(prefix.size()));
  return calls;
}

std::vector<pid_t> traced_other_pids(const std::string &trace, pid_t pid) {
  std::vector<pid_t> others;
  for (const std::string &line : split_lines(read_file(trace))) {
    pid_t writer = static_cast<pid_t>(strtol(line.c_str(), nullptr, 10));
    if (writer != pid &&
        std::find(others.begin(), others.end(), writer) == others.end())
      others.push_back(writer);
  }
  return others;
}

std::map<std::string, std::optional<std::string>> fault_env(
    const std::string &inject, const std::string &trace) {
  std::map<std::string, std::optional<std::string>> env;
  env["LD_PRELOAD"] = FAULT_PRELOAD;
  env["FAULT_INJECT"] = inject;
  if (!trace.empty()) env["FAULT_TRACE"] = trace;
  // A sanitizer runtime insists on coming first in the library list.
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  env["ASAN_OPTIONS"] =
      asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return env;
}

}  // namespace cli
