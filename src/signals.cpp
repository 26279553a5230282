// Signal plumbing of the supervisor: which signals get which handler, and
// the masks that hold the handled signals off while the main flow is where
// a handler must not come.  Nothing here calls into the rest of the
// program; the expiry handler is only named, to be installed.
#include <errno.h>
#include <error.h>
#include <signal.h>

#include <iterator>

#include "i18n.h"
#include "supervisor.h"

namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGALRM, SIGINT, SIGQUIT, SIGHUP,
                                       SIGTERM};

// Signals by which a write of runcap's own would end it: standard error on
// a pipe without a reader, or on a file past RLIMIT_FSIZE.  Ignored, they
// give the write an error instead, and the time limit stays in force.
constexpr int WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};

// Gives sig the expiry handler: empty handler mask, SA_RESTART.
void install_expiry_handler(int sig) {
  struct sigaction action = {};
  action.sa_handler = on_expiry_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// The CHLD handler: does nothing, so that CHLD ends sigsuspend.
void on_child_signal(int) {}

// The dispositions runcap was started with, for the signals whose
// disposition it changes, so that the command starts with them again.
struct InheritedAction {
  int sig;
  struct sigaction action;
};
// The terminating signals, the chosen one, CHLD and the write signals.
InheritedAction inherited_actions[std::size(TERMINATING_SIGNALS) + 2 +
                                  std::size(WRITE_SIGNALS)];
size_t inherited_count = 0;

void remember_inherited_action(int sig) {
  for (size_t i = 0; i < inherited_count; i++)
    if (inherited_actions[i].sig == sig) return;
  if (inherited_count == std::size(inherited_actions)) return;
  InheritedAction &slot = inherited_actions[inherited_count];
  if (sigaction(sig, nullptr, &slot.action) == 0) {
    slot.sig = sig;
    inherited_count++;
  }
}

bool inherited_as_ignored(int sig) {
  for (size_t i = 0; i < inherited_count; i++)
    if (inherited_actions[i].sig == sig)
      return inherited_actions[i].action.sa_handler == SIG_IGN;
  return false;
}

// A terminating signal that the invoker set to ignored (HUP under nohup,
// INT and QUIT in a background job of a non-interactive shell) stays so:
// runcap neither catches nor passes it on.  ALRM is the timer's signal
// and is caught whatever it was.
void install_expiry_handler_unless_ignored(int sig) {
  if (sig == SIGALRM || !inherited_as_ignored(sig)) install_expiry_handler(sig);
}

}  // namespace

void fill_handled_set(sigset_t *set) {
  sigemptyset(set);
  for (int sig : TERMINATING_SIGNALS) sigaddset(set, sig);
  sigaddset(set, supervisor_settings.expiry_signal);
  sigaddset(set, SIGCHLD);
}

void install_handlers() {
  int chosen = supervisor_settings.expiry_signal;
  for (int sig : TERMINATING_SIGNALS) remember_inherited_action(sig);
  remember_inherited_action(chosen);
  remember_inherited_action(SIGCHLD);
  for (int sig : WRITE_SIGNALS) remember_inherited_action(sig);

  for (int sig : TERMINATING_SIGNALS)
    install_expiry_handler_unless_ignored(sig);
  // A signal that cannot be caught (KILL, STOP) or 0 gets no handler.
  install_expiry_handler_unless_ignored(chosen);

  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  // As the chosen signal, PIPE or XFSZ keeps its handler: a write's own
  // signal then counts as received, and is passed on.
  for (int sig : WRITE_SIGNALS)
    if (sig != chosen) signal(sig, SIG_IGN);

  struct sigaction child_action = {};
  child_action.sa_handler = on_child_signal;
  sigemptyset(&child_action.sa_mask);
  child_action.sa_flags = SA_RESTART;
  sigaction(SIGCHLD, &child_action, nullptr);
}

void restore_dispositions_for_command() {
  for (size_t i = 0; i < inherited_count; i++)
    sigaction(inherited_actions[i].sig, &inherited_actions[i].action, nullptr);
  signal(SIGTTIN, SIG_DFL);
  signal(SIGTTOU, SIG_DFL);
}

bool hold_handled_signals(sigset_t *saved) {
  sigset_t handled;
  fill_handled_set(&handled);
  return sigprocmask(SIG_BLOCK, &handled, saved) == 0;
}

void release_handled_signals(const sigset_t *saved) {
  if (sigprocmask(SIG_SETMASK, saved, nullptr) == 0) return;
  error(0, errno, "%s", translate("warning: sigprocmask"));
  sigset_t handled;
  sigset_t released;
  fill_handled_set(&handled);
  sigemptyset(&released);
  for (int sig = 1; sig < NSIG; sig++)
    if (sigismember(&handled, sig) == 1 && sigismember(saved, sig) == 0)
      sigaddset(&released, sig);
  sigprocmask(SIG_UNBLOCK, &released, nullptr);
}

void report_with_signals_held(int errnum, const char *message) {
  sigset_t saved;
  bool held = hold_handled_signals(&saved);
  error(0, errnum, "%s", translate(message));
  if (held) sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void unblock_one_signal(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  if (sigprocmask(SIG_UNBLOCK, &set, nullptr) != 0)
    report_with_signals_held(errno, N_("warning: sigprocmask"));
}
