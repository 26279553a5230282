// --tree: the job is every descendant of runcap, wherever its process
// group or session, and the signals reach all of it.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Makes runcap the child subreaper, so that whatever is orphaned inside
// the job is reparented to runcap rather than to init, and checks that
// pidfds can be had.  Says once on standard error what cannot be done, and
// carries on with what can.  Main flow, before the command is started.
void set_up_tree();

// Sends sig to every member of the job that the sends to the command and
// to runcap's group did not reach, and CONT after it on the same terms;
// with all_members, to every member.  Repeats the look a few times, so
// that children forked meanwhile are not missed, and for KILL until it
// finds no member not yet sent it.  Async-signal-safe: the expiry handler
// calls it.
void signal_tree(int sig, bool all_members);

// Whether any member of the job is still running.
bool tree_has_members();

// When the command has ended: ends what it left running (the chosen
// signal and CONT, then KILL at the end of the grace period, or at once
// without one) and waits, reaping, until the job is empty or a member
// killed has had a while to go.
void end_leftovers(const sigset_t *sleep_mask);
