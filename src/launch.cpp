// The launch: fork, and in the child the dispositions and the mask the
// command starts with, then exec.
#include "launch.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "diagnostic.h"
#include "expiry.h"
#include "i18n.h"
#include "quote.h"
#include "supervise.h"

namespace {

// The mask could not be set as a whole: at least the handled signals the
// command should get unblocked are let go one by one, so that it does not
// start with them blocked.
void unblock_what_the_command_should_get(const sigset_t *command_mask) {
  sigset_t handled, released;
  fill_handled_set(&handled);
  sigemptyset(&released);
  for (int sig = 1; sig < NSIG; sig++)
    if (sigismember(&handled, sig) == 1 && sigismember(command_mask, sig) == 0)
      sigaddset(&released, sig);
  sigprocmask(SIG_UNBLOCK, &released, nullptr);
}

// The child's half.  The dispositions come back before anything is
// unblocked, so that no handler of runcap's ever runs in the child: a
// signal that comes before exec acts on it as it would on the command.
[[noreturn]] void run_in_child(const LaunchSetup &setup) {
  restore_dispositions_for_command(setup.inherited);
  if (sigprocmask(SIG_SETMASK, setup.command_mask, nullptr) != 0) {
    print_error(errno, "%s", translate("warning: sigprocmask"));
    unblock_what_the_command_should_get(setup.command_mask);
  }
  execvp(setup.argv[0], setup.argv);
  int exec_errno = errno;
  int status = exec_errno == ENOENT ? STATUS_NOT_FOUND : STATUS_NOT_RUNNABLE;
  print_error(exec_errno, translate("failed to run command %s"),
              quote_for_message(supervisor_settings.command_name));
  // exit, so that the exit-time check sees what the message cost.
  exit(status);
}

}  // namespace

pid_t start_command(const LaunchSetup &setup) {
  pid_t pid = fork();
  if (pid == 0) run_in_child(setup);
  return pid;
}
