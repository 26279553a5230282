// Which signals runcap handles, how, and what the command gets back.
#pragma once

#include <signal.h>

#include <iterator>

// The signals the handlers serve: ALRM, INT, QUIT, HUP, TERM, the chosen
// signal and CHLD.
void fill_handled_set(sigset_t *set);

// The dispositions runcap was started with, for the signals whose
// disposition it changes, so that the command can start with them again.
struct InheritedDisposition {
  int sig;
  struct sigaction action;
};
struct InheritedDispositions {
  // The terminating signals, the chosen one, CHLD, PIPE and XFSZ.
  InheritedDisposition entries[9];
  int count;
};

// Reads the inherited dispositions, then gives the terminating signals and
// the chosen one the expiry handler (except those inherited as ignored, but
// ALRM always), CHLD its empty handler, and makes runcap ignore TTIN, TTOU,
// PIPE and XFSZ.  Returns 0, or the error number of the first call that
// failed.
int install_handlers(InheritedDispositions *inherited);

// In the child before exec: the inherited dispositions back, ignored ones
// included, and TTIN and TTOU at their defaults.  Async-signal-safe.
void restore_dispositions_for_command(const InheritedDispositions *inherited);
