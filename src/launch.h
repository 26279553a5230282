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

struct Launch {
  pid_t pid;       // the command, or -1 when no child could be made
  int error;       // why no child could be made
  int exec_error;  // why the child could not execute the command, or 0;
                   // it has ended then, and been reaped
  int mask_error;  // why the child could not set the command's mask as a
                   // whole, or 0 (it then let go of the handled signals)
};

// Starts the command, with the handled signals blocked in runcap.
Launch start_command(const LaunchSetup &setup);

// Reports that the command could not be executed; returns the status that
// says so: 127 when it was not found, 126 otherwise.
int report_exec_failure(int error);
