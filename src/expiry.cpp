// The expiry handler: passes the time limit's signal (or a terminating
// signal received from outside) on to the command and its process group,
// and starts the grace period that ends in KILL.
#include <errno.h>
#include <error.h>
#include <signal.h>
#include <unistd.h>

#include "alloc.h"
#include "i18n.h"
#include "quote.h"
#include "signal_names.h"
#include "supervisor.h"

namespace {

// What the --verbose report needs, made once by prepare_expiry_report: the
// handler may interrupt the main flow, or itself, inside the allocator or
// the catalog, so it must not enter them.
const char *report_format;
const char *quoted_command_name;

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
  error(0, 0, report_format, name, quoted_command_name);
}

}  // namespace

void prepare_expiry_report() {
  report_format = translate("sending signal %s to command %s");
  // A copy: the quoting slot is shared with every later diagnostic.
  quoted_command_name =
      dup_string_or_die(quote_for_message(supervisor_settings.command_name));
}

void send_signal(pid_t target, int sig) {
  // The supervisor ignores its own copy of a group-wide signal, except
  // CHLD: ignoring CHLD would make the kernel reap the command unseen and
  // stop notifying the wait loop, which would then sleep for ever.  Its
  // own CHLD copy only wakes the wait loop, which looks and sleeps again.
  bool own_copy_ignored = target == 0 && sig != SIGCHLD;
  // ALRM is also the timer's signal: ignored for good, it would throw away
  // the end of the grace period and KILL would never come.  Setting it to
  // ignored once more discards the own copy, which stays pending while the
  // handler runs for ALRM; then the handler is put back as it was.
  struct sigaction alarm_action;
  bool alarm_kept = own_copy_ignored && sig == SIGALRM &&
                    sigaction(SIGALRM, nullptr, &alarm_action) == 0;
  if (own_copy_ignored) signal(sig, SIG_IGN);
  kill(target, sig);
  if (alarm_kept) {
    signal(SIGALRM, SIG_IGN);
    sigaction(SIGALRM, &alarm_action, nullptr);
  }
}

// Runs asynchronously: before the wait loop at any point of the main flow
// (with the main flow's own reports held off, see report_with_signals_held),
// from then on only inside sigsuspend, and nested when a different handled
// signal arrives while it runs.  It touches the settings fields the main
// flow reads fresh (expired, expiry_signal, grace_seconds) and, with
// --verbose, standard error through error(), which the main flow is never
// inside while the handler can run; the report's text was looked up and
// quoted before the handlers were installed.  errno is restored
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
  double grace_seconds = settings.grace_seconds;
  bool starts_grace = grace_seconds != 0.0;
  if (starts_grace) {
    settings.expiry_signal = SIGKILL;
    settings.grace_seconds = 0.0;
  }
  if (settings.verbose_mode) report_signal(sig);
  send_signal(settings.child_pid, sig);
  if (!settings.foreground_mode) {
    // The supervisor cannot ignore STOP: sent to the group it would stop
    // the supervisor too, which would then never send CONT or KILL.
    if (sig != SIGSTOP) send_signal(0, sig);
    // A stopped command would never act on the signal; CONT wakes it.
    if (sig != SIGKILL && sig != SIGCONT) {
      send_signal(settings.child_pid, SIGCONT);
      send_signal(0, SIGCONT);
    }
  }
  // The grace period is timed from the signal just sent, and armed only
  // now: with -s ALRM the group send above discards runcap's own pending
  // ALRM, and the end of a grace period shorter than this handler's run
  // would be discarded with it.
  if (starts_grace) rearm_expiry_timer(grace_seconds);
  errno = saved_errno;
}
