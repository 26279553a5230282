// The supervision of one command, from start to exit status, in the order
// it happens:
//
//   1. runcap leads a process group of its own (unless --foreground), which
//      the command inherits, so that a signal can reach them all at once;
//   2. the handlers are installed; a handled signal that comes now ends
//      runcap at once with 128 + its number, there being no command yet;
//   3. the handled signals are blocked, once, and stay blocked: from here
//      on a handler runs only where the wait loop sleeps, never in the
//      middle of the main flow;
//   4. the time limit is armed, and the command started, in a child that
//      shares runcap's memory until it executes the command; it puts back
//      what runcap inherited (dispositions, and the mask less CHLD) first;
//   5. the wait loop: waitpid, and sigsuspend with the mask runcap was
//      started with less CHLD and ALRM, which lets the handlers in while
//      it sleeps; a CHLD between a waitpid and the next sleep stays pending
//      until that sleep, so none is missed.  The --verbose report lines
//      are made before the first sleep;
//   6. with --tree, what the command left running is ended;
//   7. the command's fate becomes the exit status (or runcap ends itself
//      by the command's fatal signal).
#include "supervise.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "diagnostic.h"
#include "expiry.h"
#include "expiry_report.h"
#include "i18n.h"
#include "launch.h"
#include "signals.h"
#include "sweep.h"
#include "timer.h"
#include "tree.h"

namespace {

// Makes runcap the leader of a new process group and says whether it leads
// one.  One it already leads (as a session leader, whose setpgid fails)
// serves as well.  Should it stay in its caller's group (a sandbox that
// refuses setpgid), a group-wide signal would reach the caller: the
// signals then go to the command alone, as with --foreground.
bool lead_own_process_group() {
  int e = setpgid(0, 0) == 0 ? 0 : errno;
  if (getpgrp() == getpid()) return true;
  print_error(e, "%s",
              translate("warning: cannot make a process group of its own; "
                        "only COMMAND will be signalled"));
  return false;
}

// The launch failed after the time limit was armed: the timer is disarmed,
// and an ALRM of its own that is already pending is dropped, so that only
// a signal from outside is let in when the mask is restored.
void withdraw_time_limit() {
  replace_expiry_timer(0);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  siginfo_t info;
  const timespec no_wait = {0, 0};
  if (sigtimedwait(&alarm_only, &info, &no_wait) == SIGALRM &&
      info.si_code != SI_TIMER && info.si_code != SI_KERNEL)
    raise(SIGALRM);
}

void unblock_one_signal(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  if (sigprocmask(SIG_UNBLOCK, &set, nullptr) != 0)
    print_error(errno, "%s", translate("warning: sigprocmask"));
}

// As PID 1 of a PID namespace (a container's entry point), or as the
// subreaper of --tree, runcap adopts orphans; it reaps those that have
// ended, so that they do not pile up as zombies.  The command itself is left to
// the caller's waitpid, which reads its status as ever; orphans still running
// when the command ends are left to the kernel, which ends them when PID 1
// exits.
void reap_adopted_orphans(pid_t command) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0 || info.si_pid == command)
      return;
    waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

bool expiry_report_ready = false;

// The --verbose report lines are made once, before the first sleep lets a
// handler in: while the command runs, so that a command which has already
// ended when runcap first looks costs nothing for them.
void make_expiry_report_ready() {
  if (!supervisor_settings.verbose_mode || expiry_report_ready) return;
  prepare_expiry_report();
  expiry_report_ready = true;
}

// Sleeps until the command has ended; returns waitpid's result.
pid_t wait_for_command(pid_t command, const sigset_t *sleep_mask,
                       int *wait_status) {
  bool adopts_orphans = getpid() == 1 || supervisor_settings.tree_mode;
  for (;;) {
    if (adopts_orphans) reap_adopted_orphans(command);
    pid_t r = waitpid(command, wait_status, WNOHANG);
    if (r != 0) return r;
    make_expiry_report_ready();
    sigsuspend(sleep_mask);
  }
}

// The wait failed, so runcap can no longer tell when the command ends: it
// ends what it started rather than leave it running unsupervised.
void end_what_was_started(pid_t command) {
  kill(command, SIGKILL);
  if (supervisor_settings.signals_group) kill_group_members(getpgrp());
}

// Whether the command's end has been seen (or it was ended because the
// wait failed).
bool command_reaped = false;

void end_command_at_exit() {
  if (!command_reaped) end_what_was_started(supervisor_settings.child_pid);
}

// Ends the supervisor by the child's fatal signal, without a core image of
// its own; returns only if that could not be done.  As PID 1 it cannot be:
// a signal with its default action does not end PID 1, so runcap does not
// raise it and exits with 128 + sig instead.
void die_like_child(int sig) {
  if (getpid() == 1) return;
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    print_error(errno, "%s", translate("warning: disabling core dumps failed"));
    return;
  }
  signal(sig, SIG_DFL);
  unblock_one_signal(sig);
  raise(sig);
}

int status_from_wait(pid_t r, int wait_status) {
  SupervisorSettings &settings = supervisor_settings;
  int status;
  if (r < 0) {
    print_error(errno, "%s", translate("error waiting for command"));
    status = STATUS_OWN_FAILURE;
  } else if (WIFEXITED(wait_status)) {
    status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    if (WCOREDUMP(wait_status))
      print_error(0, "%s", translate("the monitored command dumped core"));
    if (!settings.expired) die_like_child(sig);
    if (settings.expired && sig == SIGKILL) settings.keep_child_status = true;
    status = STATUS_SIGNAL_BASE + sig;
  } else {
    print_error(0, translate("unknown status from command (%d)"), wait_status);
    status = 1;
  }
  if (settings.expired && !settings.keep_child_status) status = STATUS_EXPIRED;
  return status;
}

}  // namespace

int supervise_command(double duration, char *const *command_argv) {
  SupervisorSettings &settings = supervisor_settings;
  settings.signals_group =
      !settings.foreground_mode && lead_own_process_group();
  settings.chosen_signal = settings.expiry_signal;
  if (settings.tree_mode) set_up_tree();

  InheritedDispositions inherited;
  sigset_t handled;
  sigset_t invoker_mask;
  int e = install_handlers(&inherited);
  fill_handled_set(&handled);
  if (e == 0 && sigprocmask(SIG_BLOCK, &handled, &invoker_mask) != 0) e = errno;
  if (e != 0) {
    print_error(e, "%s", translate("cannot set up signal handling"));
    return STATUS_OWN_FAILURE;
  }

  // The time limit runs from the launch.  Armed afterwards, it would start
  // only when runcap next gets a processor, and the command that has just
  // executed can keep that from runcap until it first waits for something.
  // Its ALRM stays pending until the wait loop sleeps.
  arm_expiry_timer(duration, true);
  sigset_t command_mask = invoker_mask;
  sigdelset(&command_mask, SIGCHLD);
  Launch launch = start_command({command_argv, &inherited, &command_mask});
  if (launch.mask_error != 0)
    print_error(launch.mask_error, "%s", translate("warning: sigprocmask"));
  pid_t pid = launch.pid;
  if (pid < 0) {
    e = launch.error;
    // No command: a handled signal that came meanwhile from outside ends
    // runcap as it would have before the start.
    withdraw_time_limit();
    sigprocmask(SIG_SETMASK, &invoker_mask, nullptr);
    print_error(e, "%s", translate("fork system call failed"));
    return STATUS_OWN_FAILURE;
  }
  if (launch.exec_error != 0) return report_exec_failure(launch.exec_error);
  settings.child_pid = pid;
  // Should runcap have to exit from here on before the command has ended
  // (the --verbose report runs out of memory), it ends the command first
  // rather than leave it running unsupervised.
  atexit(end_command_at_exit);

  sigset_t sleep_mask = invoker_mask;
  sigdelset(&sleep_mask, SIGCHLD);
  sigdelset(&sleep_mask, SIGALRM);
  int wait_status = 0;
  pid_t r = wait_for_command(pid, &sleep_mask, &wait_status);
  command_reaped = r > 0;
  if (r < 0) {
    e = errno;
    end_what_was_started(pid);
    command_reaped = true;
    errno = e;
  } else if (settings.tree_mode) {
    make_expiry_report_ready();
    end_leftovers(&sleep_mask);
  }
  return status_from_wait(r, wait_status);
}
