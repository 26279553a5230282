// Launch of the command, the wait loop and the exit status.
#include <errno.h>
#include <error.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "i18n.h"
#include "quote.h"
#include "supervisor.h"

namespace {

// The child's half: returns the exit status only when execvp fails.
int run_in_child(char *const *command_argv) {
  restore_dispositions_for_command();
  execvp(command_argv[0], command_argv);
  int exec_errno = errno;
  int status = exec_errno == ENOENT ? STATUS_NOT_FOUND : STATUS_NOT_RUNNABLE;
  error(0, exec_errno, translate("failed to run command %s"),
        quote_for_message(supervisor_settings.command_name));
  return status;
}

// As PID 1 of a PID namespace (a container's entry point) runcap adopts
// every orphan there; it reaps those that have ended, so that they do not
// pile up as zombies.  The command itself is left to the caller's waitpid,
// which reads its status as ever; orphans still running when the command
// ends are left to the kernel, which ends them when PID 1 exits.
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

// Sleeps until the child has changed state; returns waitpid's result.
pid_t wait_for_child(int *wait_status) {
  sigset_t wait_set;
  sigset_t wait_mask;
  fill_handled_set(&wait_set);
  if (sigprocmask(SIG_BLOCK, &wait_set, &wait_mask) != 0) {
    report_with_signals_held(errno, N_("warning: sigprocmask"));
    // The block failed, so the mask in force is still the invoker's less
    // CHLD and ALRM: sleep with that.  If even that cannot be read, sleep
    // with nothing blocked rather than risk never waking.
    if (sigprocmask(SIG_SETMASK, nullptr, &wait_mask) != 0)
      sigemptyset(&wait_mask);
    sigdelset(&wait_mask, SIGCHLD);
    sigdelset(&wait_mask, SIGALRM);
  }
  // With wait_set blocked nothing handled arrives between a waitpid that
  // found the child running and the next sigsuspend, so no CHLD is missed.
  pid_t command = supervisor_settings.child_pid;
  bool adopts_orphans = getpid() == 1;
  for (;;) {
    if (adopts_orphans) reap_adopted_orphans(command);
    pid_t r = waitpid(command, wait_status, WNOHANG);
    if (r != 0) return r;
    sigsuspend(&wait_mask);
  }
}

// Ends the supervisor by the child's fatal signal, without a core image of
// its own; returns only if that could not be done.  As PID 1 it cannot be:
// a signal with its default action does not end PID 1, so runcap does not
// raise it and exits with 128 + sig instead.
void die_like_child(int sig) {
  if (getpid() == 1) return;
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    error(0, errno, "%s", translate("warning: disabling core dumps failed"));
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
    error(0, errno, "%s", translate("error waiting for command"));
    status = STATUS_OWN_FAILURE;
  } else if (WIFEXITED(wait_status)) {
    status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    if (WCOREDUMP(wait_status))
      error(0, 0, "%s", translate("the monitored command dumped core"));
    if (!settings.expired) die_like_child(sig);
    if (settings.expired && sig == SIGKILL) settings.keep_child_status = true;
    status = STATUS_SIGNAL_BASE + sig;
  } else {
    error(0, 0, translate("unknown status from command (%d)"), wait_status);
    status = 1;
  }
  if (settings.expired && !settings.keep_child_status) status = STATUS_EXPIRED;
  return status;
}

}  // namespace

int supervise_command(double duration, char *const *command_argv) {
  SupervisorSettings &settings = supervisor_settings;
  if (!settings.foreground_mode) setpgid(0, 0);
  if (settings.verbose_mode) prepare_expiry_report();
  install_handlers();
  unblock_one_signal(SIGCHLD);

  // The handled signals are held across fork: one that came after the
  // child's creation but before child_pid is known would end runcap and
  // leave the command running unsupervised.  Held, it is handled as soon as
  // child_pid is set, and passed on to the command.  The child lets go at
  // once; signals pending in the parent are not inherited.
  sigset_t saved;
  bool held = hold_handled_signals(&saved);
  pid_t pid = fork();
  int fork_errno = errno;
  if (pid == 0) {
    if (held) release_handled_signals(&saved);
    return run_in_child(command_argv);
  }
  // child_pid is set only from a successful fork: a -1 there would make the
  // handler pass signals to kill(-1, ...), that is to every process the
  // user may signal.  While it is 0 a handled signal just ends the process.
  // The time limit is armed while the signals are still held, so that a
  // handler that starts the grace period on the same timer comes after it,
  // and no report of the handler's comes inside the timer's warnings.
  if (pid > 0) {
    settings.child_pid = pid;
    arm_expiry_timer(duration, true);
  }
  if (held) release_handled_signals(&saved);
  if (pid < 0) {
    report_with_signals_held(fork_errno, N_("fork system call failed"));
    return STATUS_OWN_FAILURE;
  }

  unblock_one_signal(SIGALRM);
  int wait_status = 0;
  pid_t r = wait_for_child(&wait_status);
  return status_from_wait(r, wait_status);
}
