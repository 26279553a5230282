// The expiry handler and the settings it shares with the main flow.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Settings and run state.  The option reader fills the plain fields before
// any handler is installed, and nothing writes them afterwards.  The
// volatile ones are written by the handler (and child_pid once by the main
// flow, with the handled signals blocked), so every read goes to memory.
struct SupervisorSettings {
  volatile sig_atomic_t expiry_signal;
  volatile double grace_seconds;
  bool verbose_mode;
  bool foreground_mode;
  // Whether the signals go to runcap's own process group as well as to the
  // command: not with --foreground, and not when runcap could not make
  // itself the leader of a group of its own, whose group would then be the
  // caller's.
  bool signals_group;
  bool keep_child_status;
  // --tree, and the signal -s chose (expiry_signal becomes KILL once a
  // grace period has started).
  bool tree_mode;
  int chosen_signal;
  volatile sig_atomic_t grace_started;
  // Set once the command has been reaped: from then on the handler passes
  // signals to what is left of the job (--tree) and nothing else.
  volatile sig_atomic_t command_ended;
  volatile sig_atomic_t expired;
  volatile pid_t child_pid;
  const char *command_name;
};

extern SupervisorSettings supervisor_settings;

// The handler of ALRM, INT, QUIT, HUP, TERM and the chosen signal.
void on_expiry_signal(int sig);

// kill(target, sig); a target of 0 (the own process group) first makes the
// supervisor ignore sig so that it discards its own copy.
void send_signal(pid_t target, int sig);
