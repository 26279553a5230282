// The expiry handler: passes the time limit's signal (or a terminating
// signal received from outside) on to the command and its process group,
// and starts the grace period that ends in KILL.
#include "expiry.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "expiry_report.h"
#include "supervise.h"
#include "timer.h"
#include "tree.h"

SupervisorSettings supervisor_settings = {
    .expiry_signal = SIGTERM,
    .grace_seconds = 0.0,
    .verbose_mode = false,
    .foreground_mode = false,
    .signals_group = false,
    .keep_child_status = false,
    .tree_mode = false,
    .chosen_signal = SIGTERM,
    .grace_started = 0,
    .command_ended = 0,
    .expired = 0,
    .child_pid = 0,
    .command_name = nullptr,
};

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

// The handled signals are blocked from just before the command is started
// until the wait loop sleeps, so this runs only inside that sleep, or
// before the command exists (then it just ends runcap), or nested when a
// different handled signal comes while it runs.  It touches only the
// settings fields that the main flow reads fresh (expired, expiry_signal,
// grace_seconds), the timer and the report lines made before it could
// first run, and calls only async-signal-safe functions.  The grace period
// is claimed before anything is sent, so that a nested run finds KILL as
// the next signal; errno is restored on return.
void on_expiry_signal(int sig) {
  SupervisorSettings &settings = supervisor_settings;
  int saved_errno = errno;
  if (settings.command_ended) {
    // What the command left running (--tree) is all there is to signal;
    // the time limit ended with the command, so ALRM is the end of the
    // grace period given to the leftovers.
    signal_tree(sig == SIGALRM ? settings.expiry_signal : sig, true);
    errno = saved_errno;
    return;
  }
  if (sig == SIGALRM) {
    settings.expired = 1;
    sig = settings.expiry_signal;
  }
  // Before the command exists, and in the child before exec, there is
  // nobody to pass the signal on to.
  if (settings.child_pid == 0) _exit(STATUS_SIGNAL_BASE + sig);
  // Any handled signal starts the grace period, once; a NaN is not 0.
  double grace_seconds = settings.grace_seconds;
  bool starts_grace = grace_seconds != 0.0;
  if (starts_grace) {
    settings.expiry_signal = SIGKILL;
    settings.grace_seconds = 0.0;
    settings.grace_started = 1;
  }
  if (settings.verbose_mode) report_expiry_signal(sig);
  send_signal(settings.child_pid, sig);
  // The group KILL ends runcap too: the rest of the job gets its KILL
  // first.  Any other signal goes to the rest of the job after the group.
  if (settings.tree_mode && (sig == SIGKILL || !settings.signals_group))
    signal_tree(sig, false);
  if (settings.signals_group) {
    // The supervisor cannot ignore STOP: sent to the group it would stop
    // the supervisor too, which would then never send CONT or KILL.
    if (sig != SIGSTOP) send_signal(0, sig);
    // A stopped command would never act on the signal; CONT wakes it.
    if (sig != SIGKILL && sig != SIGCONT) {
      send_signal(settings.child_pid, SIGCONT);
      send_signal(0, SIGCONT);
    }
    if (settings.tree_mode && sig != SIGKILL) signal_tree(sig, false);
  }
  // The grace period is timed from the signal just sent, and armed only
  // now: with -s ALRM the group send above discards runcap's own pending
  // ALRM, and the end of a grace period shorter than this handler's run
  // would be discarded with it.
  if (starts_grace) rearm_expiry_timer(grace_seconds);
  errno = saved_errno;
}
