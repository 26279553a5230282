// The supervisor: reads the command line, starts COMMAND in a child process,
// signals it when the time limit expires and turns its fate into an exit
// status.  Everything runs on one thread; the signal handlers share
// supervisor_settings with the main flow.
#pragma once

#include <getopt.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

enum : int {
  STATUS_EXPIRED = 124,
  STATUS_OWN_FAILURE = 125,
  STATUS_NOT_RUNNABLE = 126,
  STATUS_NOT_FOUND = 127,
  STATUS_SIGNAL_BASE = 128,
};

// Settings and run state.  The fields the handlers write are volatile so
// that every read in the main flow goes to memory.
struct SupervisorSettings {
  volatile sig_atomic_t expiry_signal;
  volatile double grace_seconds;
  bool verbose_mode;
  bool foreground_mode;
  bool keep_child_status;
  volatile sig_atomic_t expired;
  volatile pid_t child_pid;
  const char *command_name;
};

extern SupervisorSettings supervisor_settings;

// The long options read_command_line accepts, ending with a row of nulls;
// a short form is the row's val when that is a letter.  The documentation
// and completion tests read it.
extern const struct option supervisor_options[];

// What the command line asks for: the DURATION in seconds and the command's
// argument vector (COMMAND first, ending with argv's null).
struct CommandLine {
  double duration;
  char **command_argv;
};

// Reads the options and operands; --help, --version and usage errors end
// the process here.
CommandLine read_command_line(int argc, char **argv);

// Prints the documentation lines that close the help text.
void print_documentation_trailer(const char *command);

// Launches the command, waits for it and returns the exit status; may end
// the process by re-raising the command's fatal signal.
int supervise_command(double duration, char *const *command_argv);

// Signal plumbing (signals.cpp).

// The signals the handlers serve: ALRM, INT, QUIT, HUP, TERM, the chosen
// signal and CHLD, in the order the wait blocks them.
void fill_handled_set(sigset_t *set);

// Gives the terminating signals and the chosen one the expiry handler,
// except those that runcap inherited as ignored (but ALRM, always), CHLD
// its empty handler, and makes runcap ignore TTIN and TTOU, and PIPE and
// XFSZ so that none of its own writes can end it.
void install_handlers();

// In the child before execvp: gives the command back the dispositions that
// runcap inherited for the signals it changed, ignored ones included; TTIN
// and TTOU get their defaults.
void restore_dispositions_for_command();

// Blocks the handled signals, saving the mask before; false if that failed.
bool hold_handled_signals(sigset_t *saved);

// Puts back the mask saved by hold_handled_signals.  Should that fail, it
// warns and unblocks at least the handled signals that were not blocked
// before, so that neither the wait nor the command inherits them blocked.
void release_handled_signals(const sigset_t *saved);

// Reports message (looked up in the catalog) with errnum's text, keeping
// the handled signals blocked meanwhile so that a --verbose report from the
// expiry handler cannot come between the pieces error() writes the line
// in.
void report_with_signals_held(int errnum, const char *message);

// Removes sig from the blocked mask; a failure is reported as a warning.
void unblock_one_signal(int sig);

using TimerValue = struct timespec;

// Seconds to a seconds-and-nanoseconds value: saturating at the 64-bit
// limits, rounding a fraction up to the next nanosecond.  Total.
TimerValue seconds_to_timespec(double seconds);

// alarm's argument for seconds: rounded up to whole seconds, saturated at
// the largest value alarm takes; 0 (arms nothing) for a value that is not
// positive, NaN included.
unsigned alarm_seconds(double seconds);

// Arms a one-shot SIGALRM after seconds (0 arms nothing): a POSIX timer on
// the real-time clock, made on the first call and kept, else alarm rounded
// up to whole seconds.  With warn, a failing timer call is reported as a
// warning, straight through error(): the caller holds the handled signals
// so that a --verbose report cannot come inside the warning.
void arm_expiry_timer(double seconds, bool warn);

// The same for the expiry handler: async-signal-safe and silent.  It sets
// the kept timer again, unless that is still due to fire sooner (a DURATION
// not yet expired, which then brings the next signal), or falls back on
// alarm, which replaces the pending alarm.  It never makes a timer.
void rearm_expiry_timer(double seconds);

// The handler of ALRM, INT, QUIT, HUP, TERM and the chosen signal.
void on_expiry_signal(int sig);

// Makes the --verbose report lines and chooses a descriptor for them that
// never blocks, before any handler can run: the handler itself then
// neither allocates, reads the catalog nor waits for standard error.
void prepare_expiry_report();

// kill(target, sig); a target of 0 (the own process group) first makes the
// supervisor ignore sig so that it discards its own copy.
void send_signal(pid_t target, int sig);
