// The floor: the least a time-limit supervisor can do, as the yardstick for
// runcap's own cost.  It leads a new process group, blocks the signals it
// waits for, forks and executes the command, arms a one-shot POSIX timer and
// sleeps in sigwaitinfo until the child has ended.  On expiry it sends TERM
// (then KILL after the optional grace period) to its group.  No locale, no
// messages beyond perror, no option parser: usage is
//   floor [-k GRACE] DURATION COMMAND [ARG]...
// with both durations in seconds (C syntax).  Exit status: the command's,
// 124 on expiry, 128+N when it died of signal N, 125/126/127 on failures.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int FLOOR_EXPIRED = 124;
constexpr int FLOOR_FAILED = 125;

bool parse_seconds(const char *text, timespec *out) {
  char *end;
  errno = 0;
  double s = strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !(s >= 0) || s > 1e9)
    return false;
  out->tv_sec = static_cast<time_t>(s);
  out->tv_nsec =
      static_cast<long>((s - static_cast<double>(out->tv_sec)) * 1e9);
  return true;
}

bool is_zero(const timespec &t) {
  return t.tv_sec == 0 && t.tv_nsec == 0;
}

void arm(timer_t id, const timespec &value) {
  itimerspec setting{};
  setting.it_value = value;
  if (timer_settime(id, 0, &setting, nullptr) != 0) perror("timer_settime");
}

}  // namespace

int main(int argc, char **argv) {
  timespec grace{}, limit{};
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-k") == 0) {
    if (!parse_seconds(argv[2], &grace)) return FLOOR_FAILED;
    first = 3;
  }
  if (argc - first < 2 || !parse_seconds(argv[first], &limit)) {
    fputs("usage: floor [-k GRACE] DURATION COMMAND [ARG]...\n", stderr);
    return FLOOR_FAILED;
  }
  char **command = argv + first + 1;

  setpgid(0, 0);
  // Everything the floor reacts to stays blocked for its whole life and is
  // taken synchronously by sigwaitinfo, so no handler ever runs.
  sigset_t waited, inherited;
  sigemptyset(&waited);
  constexpr int WAITED_SIGNALS[] = {SIGALRM, SIGCHLD, SIGINT,
                                    SIGTERM, SIGHUP,  SIGQUIT};
  for (int s : WAITED_SIGNALS) sigaddset(&waited, s);
  sigprocmask(SIG_BLOCK, &waited, &inherited);

  timer_t timer;
  if (timer_create(CLOCK_REALTIME, nullptr, &timer) != 0) {
    perror("timer_create");
    return FLOOR_FAILED;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return FLOOR_FAILED;
  }
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &inherited, nullptr);
    execvp(command[0], command);
    int status = errno == ENOENT ? 127 : 126;
    perror(command[0]);
    _exit(status);
  }
  if (!is_zero(limit)) arm(timer, limit);

  bool expired = false;
  int status = 0;
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(&waited, &info);
    if (sig == SIGCHLD) {
      pid_t r = waitpid(child, &status, WNOHANG);
      if (r == child) break;
      if (r < 0) return FLOOR_FAILED;
    } else if (sig == SIGALRM) {
      // The group signal reaches the floor too: TERM is blocked here, and
      // KILL ends the floor as it ends the command.
      if (!expired) {
        expired = true;
        kill(0, SIGTERM);
        if (!is_zero(grace)) arm(timer, grace);
      } else if (!is_zero(grace)) {
        kill(0, SIGKILL);
      }
    } else if (sig > 0) {
      kill(child, sig);
    }
  }
  if (expired) return FLOOR_EXPIRED;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
