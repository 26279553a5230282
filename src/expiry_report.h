// The --verbose report of each signal the expiry handler sends.
#pragma once

// Makes the report lines and chooses a way to write them that never
// blocks.  Called by the main flow while the handled signals are blocked,
// before the handler can first run.
void prepare_expiry_report();

// Writes the report for sig in one attempt that does not wait; a line that
// cannot be taken at once is dropped, and a failing standard error is
// recorded for the exit-time check.  Async-signal-safe.
void report_expiry_signal(int sig);

// The same for a send to the other members of the job (--tree): one line
// for each signal of each sweep.
void report_tree_signal(int sig);
