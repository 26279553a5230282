// The floor: the least a time-limit supervisor can do, the yardstick for
// runcap's own cost.  It leads a new process group, installs handlers for
// the signals it waits for and keeps them blocked, forks and executes the
// command, arms a one-shot POSIX timer and sleeps in sigsuspend until the
// child has ended.  On expiry it sends TERM to its group, and with -k, once
// GRACE seconds more have passed, KILL (which ends the floor too); INT,
// QUIT, HUP and TERM from outside are passed on to the command.  No locale
// and no other options; its two diagnostics are runcap's in the C locale,
// so that a failure path has a floor that prints the same message:
//   floor [-k GRACE] DURATION COMMAND [ARG]...
// with the seconds in C syntax.  Exit status: the command's, 124 on
// expiry, 128+N when it died of signal N, 125/126/127 on failures.  Built
// with FLOOR_VFORK, it launches with vfork instead of fork
// (bench/floor_vfork, a reference row).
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
constexpr int FORWARDED_SIGNALS[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

volatile sig_atomic_t expired = 0;
volatile sig_atomic_t forward = 0;

void on_alarm(int) {
  expired = 1;
}
void on_child(int) {}
void on_forwarded(int sig) {
  forward = sig;
}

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

void handle(int sig, void (*handler)(int), sigset_t *blocked) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigaddset(blocked, sig);
}

[[noreturn]] void reject_duration(const char *name, const char *text) {
  fprintf(stderr,
          "%s: invalid time interval '%s'\n"
          "Try '%s --help' for more information.\n",
          name, text, name);
  exit(FLOOR_FAILED);
}

void arm(timer_t timer, const timespec &when) {
  itimerspec setting{};
  setting.it_value = when;
  if (timer_settime(timer, 0, &setting, nullptr) != 0) perror("timer");
}

}  // namespace

int main(int argc, char **argv) {
  timespec limit{}, grace{};
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-k") == 0) {
    if (!parse_seconds(argv[2], &grace)) reject_duration(argv[0], argv[2]);
    first = 3;
  }
  if (argc - first < 2) {
    fputs("usage: floor [-k GRACE] DURATION COMMAND [ARG]...\n", stderr);
    return FLOOR_FAILED;
  }
  if (!parse_seconds(argv[first], &limit))
    reject_duration(argv[0], argv[first]);
  char **command = argv + first + 1;

  setpgid(0, 0);
  // The handled signals stay blocked except inside sigsuspend.
  sigset_t blocked, inherited;
  sigemptyset(&blocked);
  handle(SIGALRM, on_alarm, &blocked);
  handle(SIGCHLD, on_child, &blocked);
  for (int sig : FORWARDED_SIGNALS) handle(sig, on_forwarded, &blocked);
  sigprocmask(SIG_BLOCK, &blocked, &inherited);

#ifdef FLOOR_VFORK
  // The reference row "floor launching with vfork": the same floor with
  // the parent's memory shared until exec, as runcap launches.
  pid_t child = vfork();
#else
  pid_t child = fork();
#endif
  if (child < 0) {
    perror("fork");
    return FLOOR_FAILED;
  }
  if (child == 0) {
    for (int sig : FORWARDED_SIGNALS) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &inherited, nullptr);
    execvp(command[0], command);
    int error = errno;
    // One write, and no stdio, which a vfork child must leave alone.
    char message[4096];
    int n = snprintf(message, sizeof message,
                     "%s: failed to run command '%s': %s\n", argv[0],
                     command[0], strerror(error));
    if (n > 0) {
      ssize_t written = write(STDERR_FILENO, message, static_cast<size_t>(n));
      static_cast<void>(written);
    }
    _exit(error == ENOENT ? 127 : 126);
  }
  timer_t timer;
  bool timed = limit.tv_sec != 0 || limit.tv_nsec != 0;
  if (timed) {
    if (timer_create(CLOCK_REALTIME, nullptr, &timer) != 0)
      perror("timer");
    else
      arm(timer, limit);
  }

  bool term_sent = false;
  bool kill_armed = false;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    sigsuspend(&inherited);
    if (expired && kill_armed) kill(0, SIGKILL);
    if (expired && !term_sent) {
      // The group's TERM reaches the floor too, which has it blocked.
      term_sent = true;
      kill(0, SIGTERM);
      if (timed && (grace.tv_sec != 0 || grace.tv_nsec != 0)) {
        expired = 0;
        kill_armed = true;
        arm(timer, grace);
      }
    }
    if (forward != 0) {
      kill(child, forward);
      forward = 0;
    }
  }
  if (term_sent) return FLOOR_EXPIRED;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
