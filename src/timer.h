// The one-shot expiry timer: a POSIX timer with nanosecond resolution, or
// alarm with whole seconds where such a timer cannot be had.
#pragma once

#include <time.h>

using TimerValue = struct timespec;

// Seconds to a seconds-and-nanoseconds value: saturating at the 64-bit
// limits, rounding a fraction up to the next nanosecond.  Total.
TimerValue seconds_to_timespec(double seconds);

// alarm's argument for seconds: rounded up, at most 4294967295; 0 for a
// value that is not positive.
unsigned alarm_seconds(double seconds);

// Arms a one-shot SIGALRM after seconds (0 arms nothing): a POSIX timer on
// the real-time clock, made on the first call and kept, else alarm.  With
// warn, a failing timer call is reported as a warning.
void arm_expiry_timer(double seconds, bool warn);

// The same for the expiry handler: async-signal-safe and silent.  It sets
// the kept timer again, unless that is still due to fire sooner (a DURATION
// not yet expired, which then brings the next signal), or falls back on
// alarm, which replaces the pending alarm.  It never makes a timer.
void rearm_expiry_timer(double seconds);

// Sets the timer to fire after seconds whatever it was set to before, and
// with 0 disarms it.  Async-signal-safe.
void replace_expiry_timer(double seconds);
