// The expiry handler: passes the time limit's signal (or a terminating
// signal received from outside) on to the command and its process group,
// and starts the grace period that ends in KILL.
#include <errno.h>
#include <error.h>
#include <signal.h>
#include <unistd.h>

#include "i18n.h"
#include "quote.h"
#include "signal_names.h"
#include "supervisor.h"

namespace {

// Writes sig in decimal; a hand-made "%d" that is safe in a handler.
void format_signal_number(int sig, char *buffer) {
  char digits[SIGNAL_NAME_BUFFER_SIZE];
  unsigned magnitude =
      sig < 0 ? 0u - static_cast<unsigned>(sig) : static_cast<unsigned>(sig);
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t out = 0;
  if (sig < 0) buffer[out++] = '-';
  while (n > 0) buffer[out++] = digits[--n];
  buffer[out] = '\0';
}

void report_signal(int sig) {
  char name[SIGNAL_NAME_BUFFER_SIZE];
  if (signal_name_from_number(sig, name) != 0) format_signal_number(sig, name);
  error(0, 0, translate("sending signal %s to command %s"), name,
        quote_for_message(supervisor_settings.command_name));
}

}  // namespace

void send_signal(pid_t target, int sig) {
  // The supervisor ignores its own copy of a group-wide signal, except
  // CHLD: ignoring CHLD would make the kernel reap the command unseen and
  // stop notifying the wait loop, which would then sleep for ever.  Its
  // own CHLD copy only wakes the wait loop, which looks and sleeps again.
  if (target == 0 && sig != SIGCHLD) signal(sig, SIG_IGN);
  kill(target, sig);
}

// Runs asynchronously: before the wait loop at any point of the main flow
// (with the main flow's own reports held off, see report_with_signals_held),
// from then on only inside sigsuspend, and nested when a different handled
// signal arrives while it runs.  It touches the settings fields the main
// flow reads fresh (expired, expiry_signal, grace_seconds) and, with
// --verbose, the catalog, the quoting slot and standard error, which the
// main flow is never inside while the handler can run.  errno is restored
// on return so that a main-flow report interrupted between a failing call
// and its message still names the right error.
void on_expiry_signal(int sig) {
  SupervisorSettings &settings = supervisor_settings;
  int saved_errno = errno;
  if (sig == SIGALRM) {
    settings.expired = 1;
    sig = settings.expiry_signal;
  }
  // Before fork has returned, and in the child before execvp, there is no
  // command to pass the signal on to.
  if (settings.child_pid == 0) _exit(STATUS_SIGNAL_BASE + sig);
  // Any handled signal starts the grace period, once; a NaN is not 0.
  if (settings.grace_seconds != 0.0) {
    settings.expiry_signal = SIGKILL;
    arm_expiry_timer(settings.grace_seconds, false);
    settings.grace_seconds = 0.0;
  }
  if (settings.verbose_mode) report_signal(sig);
  send_signal(settings.child_pid, sig);
  if (!settings.foreground_mode) {
    send_signal(0, sig);
    // A stopped command would never act on the signal; CONT wakes it.
    if (sig != SIGKILL && sig != SIGCONT) {
      send_signal(settings.child_pid, SIGCONT);
      send_signal(0, SIGCONT);
    }
  }
  errno = saved_errno;
}
