// Finding and signalling processes through /proc and pidfds, where no
// single kill reaches them all.
#pragma once

#include <sys/types.h>

// What /proc/PID/stat says of a process.
struct ProcessStat {
  pid_t pid;
  char state;
  pid_t parent;
  pid_t group;
  long threads;
};

// The helpers below are async-signal-safe: no allocation, no stdio.

// The decimal number that is all of text, or -1.
long decimal_of(const char *text);

// Append text, or value in decimal, at p and a NUL after it; return the
// position of that NUL.
char *append_text(char *p, const char *text);
char *append_decimal(char *p, long value);

// Calls visit with the name of each entry of the directory path, read with
// getdents64.  False when it cannot be opened.
bool for_each_entry(const char *path, void (*visit)(const char *, void *),
                    void *context);

// Calls visit for every process in /proc but runcap itself and those that
// have already ended (zombies).  Async-signal-safe: it reads /proc with
// getdents64 and read, and allocates nothing.  False when /proc cannot be
// read.
bool for_each_process(void (*visit)(const ProcessStat &, void *),
                      void *context);

// Reads /proc/PID/stat; false when there is no such process.
bool read_process_stat(pid_t pid, ProcessStat *stat);

// Sends sig to pid once pidfd_open has pinned the process and still_meant
// has confirmed, after that, that it is the process meant: a bare process
// id read from /proc may by now name another process, while a pidfd always
// names the one it was opened for; with with_cont, CONT follows the
// signal through the same pidfd.  Returns 0 when the signal was sent,
// else an error number (ESRCH: gone or no longer meant).  Async-signal-safe.
int signal_pinned(pid_t pid, int sig, bool with_cont,
                  bool (*still_meant)(pid_t, void *), void *context);

// Sends KILL to every process of process group `group` but runcap, again
// and again until a look finds none not already sent one: a member that
// forks between the look and its KILL leaves its child for the next look.
void kill_group_members(pid_t group);
