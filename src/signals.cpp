// Which signals get which handler, and the dispositions the command gets
// back.  The expiry handler itself is in expiry.cpp.
#include "signals.h"

#include <errno.h>
#include <signal.h>

#include "expiry.h"

namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGALRM, SIGINT, SIGQUIT, SIGHUP,
                                       SIGTERM};

// Signals by which a write of runcap's own would end it: standard error on
// a pipe without a reader, or on a file past RLIMIT_FSIZE.  Ignored, they
// give the write an error instead, and the time limit stays in force.
constexpr int WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};

static_assert(std::size(InheritedDispositions{}.entries) ==
              std::size(TERMINATING_SIGNALS) + 2 + std::size(WRITE_SIGNALS));

// The CHLD handler: does nothing, so that CHLD ends sigsuspend.
void on_child_signal(int) {}

// A sig of 0, KILL or STOP has no disposition to read or set.
bool can_be_caught(int sig) {
  return sig > 0 && sig < NSIG && sig != SIGKILL && sig != SIGSTOP;
}

int set_handler(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(sig, &action, nullptr) == 0 ? 0 : errno;
}

int remember(InheritedDispositions *inherited, int sig) {
  for (int i = 0; i < inherited->count; i++)
    if (inherited->entries[i].sig == sig) return 0;
  InheritedDisposition &slot = inherited->entries[inherited->count];
  if (sigaction(sig, nullptr, &slot.action) != 0) return errno;
  slot.sig = sig;
  inherited->count++;
  return 0;
}

bool inherited_as_ignored(const InheritedDispositions *inherited, int sig) {
  for (int i = 0; i < inherited->count; i++)
    if (inherited->entries[i].sig == sig)
      return inherited->entries[i].action.sa_handler == SIG_IGN;
  return false;
}

int remember_all(InheritedDispositions *inherited, int chosen) {
  int e = 0;
  for (int sig : TERMINATING_SIGNALS)
    if (e == 0) e = remember(inherited, sig);
  if (e == 0 && can_be_caught(chosen)) e = remember(inherited, chosen);
  if (e == 0) e = remember(inherited, SIGCHLD);
  for (int sig : WRITE_SIGNALS)
    if (e == 0) e = remember(inherited, sig);
  return e;
}

// A terminating signal that the invoker set to ignored (HUP under nohup,
// INT and QUIT in a background job of a non-interactive shell) stays so:
// runcap neither catches nor passes it on.  ALRM is the timer's signal
// and is caught whatever it was.
int set_expiry_handler(const InheritedDispositions *inherited, int sig) {
  if (sig != SIGALRM && inherited_as_ignored(inherited, sig)) return 0;
  return set_handler(sig, on_expiry_signal);
}

}  // namespace

void fill_handled_set(sigset_t *set) {
  sigemptyset(set);
  for (int sig : TERMINATING_SIGNALS) sigaddset(set, sig);
  int chosen = supervisor_settings.expiry_signal;
  if (can_be_caught(chosen)) sigaddset(set, chosen);
  sigaddset(set, SIGCHLD);
}

int install_handlers(InheritedDispositions *inherited) {
  int chosen = supervisor_settings.expiry_signal;
  inherited->count = 0;
  int e = remember_all(inherited, chosen);
  for (int sig : TERMINATING_SIGNALS)
    if (e == 0) e = set_expiry_handler(inherited, sig);
  // A chosen signal that cannot be caught (KILL, STOP) or 0 gets no
  // handler, nor one of the terminating signals, which has it already.
  bool terminating = false;
  for (int sig : TERMINATING_SIGNALS)
    terminating = terminating || sig == chosen;
  if (e == 0 && can_be_caught(chosen) && !terminating)
    e = set_expiry_handler(inherited, chosen);
  for (int sig : {SIGTTIN, SIGTTOU})
    if (e == 0 && signal(sig, SIG_IGN) == SIG_ERR) e = errno;
  // As the chosen signal, PIPE or XFSZ keeps its handler: a write's own
  // signal then counts as received, and is passed on.
  for (int sig : WRITE_SIGNALS)
    if (e == 0 && sig != chosen && signal(sig, SIG_IGN) == SIG_ERR) e = errno;
  if (e == 0) e = set_handler(SIGCHLD, on_child_signal);
  return e;
}

void restore_dispositions_for_command(const InheritedDispositions *inherited) {
  for (int i = 0; i < inherited->count; i++)
    sigaction(inherited->entries[i].sig, &inherited->entries[i].action,
              nullptr);
  signal(SIGTTIN, SIG_DFL);
  signal(SIGTTOU, SIG_DFL);
}
