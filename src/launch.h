// Starting the command in a child process.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "signals.h"

// What the child sets up before it executes the command: the dispositions
// runcap inherited, and the signal mask the command starts with.
struct LaunchSetup {
  char *const *argv;
  const InheritedDispositions *inherited;
  const sigset_t *command_mask;
};

// Starts the command, with the handled signals blocked in runcap.  Returns
// its process id, or -1 with errno set when no child could be made.  When
// the command cannot be executed the child reports it and exits 126 or
// 127 itself.
pid_t start_command(const LaunchSetup &setup);
