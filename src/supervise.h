// The supervision of one command: start it, time it, pass signals on, wait
// for it and turn its fate into runcap's exit status.
#pragma once

enum : int {
  STATUS_EXPIRED = 124,
  STATUS_OWN_FAILURE = 125,
  STATUS_NOT_RUNNABLE = 126,
  STATUS_NOT_FOUND = 127,
  STATUS_SIGNAL_BASE = 128,
};

// Runs command_argv (COMMAND first, ending with a null) under a limit of
// duration seconds (0: none) and returns the exit status; may instead end
// the process by the command's own fatal signal.
int supervise_command(double duration, char *const *command_argv);
