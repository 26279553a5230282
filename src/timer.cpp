// The one-shot expiry timer: a POSIX timer with nanosecond resolution, or
// alarm with whole seconds where such a timer cannot be had.
#include <errno.h>
#include <error.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "i18n.h"
#include "supervisor.h"

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;
constexpr double TWO_TO_THE_63 = 9223372036854775808.0;
constexpr unsigned ALARM_MAX_SECONDS = 4294967295u;

TimerValue make_timer_value(int64_t seconds, int64_t nanoseconds) {
  TimerValue value;
  memset(&value, 0, sizeof value);
  value.tv_sec = seconds;
  value.tv_nsec = static_cast<long>(nanoseconds);
  return value;
}

itimerspec one_shot(double seconds) {
  itimerspec setting;
  memset(&setting, 0, sizeof setting);
  setting.it_value = seconds_to_timespec(seconds);
  return setting;
}

// The POSIX timer of the first arming that took.  It is kept so that the
// expiry handler can set it again for the grace period with timer_settime,
// which is async-signal-safe where timer_create is not.  Both are volatile
// so that the handle is stored before the flag, which the handler reads
// first.
volatile timer_t expiry_timer;
volatile sig_atomic_t expiry_timer_kept = 0;

// Sets the kept timer to fire once after seconds; false if there is none
// or it could not be set.
bool set_kept_timer(double seconds) {
  if (!expiry_timer_kept) return false;
  itimerspec setting = one_shot(seconds);
  return timer_settime(expiry_timer, 0, &setting, nullptr) == 0;
}

}  // namespace

TimerValue seconds_to_timespec(double seconds) {
  // The comparisons are written so that a NaN takes the first branch.
  if (!(seconds > -TWO_TO_THE_63)) return make_timer_value(INT64_MIN, 0);
  if (!(seconds < TWO_TO_THE_63))
    return make_timer_value(INT64_MAX, NANOSECONDS_PER_SECOND - 1);
  int64_t whole = static_cast<int64_t>(seconds);
  // The fraction is exact in long double; rounding it up keeps any positive
  // duration, however small, from becoming a disarming zero.
  long double fraction =
      (static_cast<long double>(seconds) - static_cast<long double>(whole)) *
      NANOSECONDS_PER_SECOND;
  int64_t nanoseconds = static_cast<int64_t>(fraction);
  if (fraction > nanoseconds) nanoseconds++;
  whole += nanoseconds / NANOSECONDS_PER_SECOND;
  nanoseconds %= NANOSECONDS_PER_SECOND;
  if (nanoseconds < 0) {
    whole--;
    nanoseconds += NANOSECONDS_PER_SECOND;
  }
  return make_timer_value(whole, nanoseconds);
}

unsigned alarm_seconds(double seconds) {
  if (seconds >= static_cast<double>(ALARM_MAX_SECONDS))
    return ALARM_MAX_SECONDS;
  if (!(seconds > 0)) return 0;
  unsigned whole = static_cast<unsigned>(seconds);
  return whole + (seconds > whole ? 1 : 0);
}

void arm_expiry_timer(double seconds, bool warn) {
  if (expiry_timer_kept) {
    if (set_kept_timer(seconds)) return;
    if (warn) error(0, errno, "%s", translate("warning: timer_settime"));
    alarm(alarm_seconds(seconds));
    return;
  }
  // A null event asks for the default notification: SIGALRM to the process.
  timer_t id;
  if (timer_create(CLOCK_REALTIME, nullptr, &id) == 0) {
    itimerspec setting = one_shot(seconds);
    if (timer_settime(id, 0, &setting, nullptr) == 0) {
      expiry_timer = id;
      expiry_timer_kept = 1;
      return;
    }
    if (warn) error(0, errno, "%s", translate("warning: timer_settime"));
    timer_delete(id);
  } else if (warn && errno != ENOSYS) {
    // A platform without POSIX timers falls back silently.
    error(0, errno, "%s", translate("warning: timer_create"));
  }
  alarm(alarm_seconds(seconds));
}

namespace {

// Whether the kept timer is still set to fire within seconds: a DURATION
// that has not expired yet.
bool kept_timer_due_within(double seconds) {
  itimerspec left;
  if (!expiry_timer_kept || timer_gettime(expiry_timer, &left) != 0)
    return false;
  const timespec &due = left.it_value;
  if (due.tv_sec == 0 && due.tv_nsec == 0) return false;
  TimerValue limit = seconds_to_timespec(seconds);
  return due.tv_sec < limit.tv_sec ||
         (due.tv_sec == limit.tv_sec && due.tv_nsec <= limit.tv_nsec);
}

}  // namespace

// A grace period that a signal from outside starts before the DURATION has
// expired must not put the time limit off: when the DURATION is due first
// it stays set, and its ALRM brings the KILL that is now the next signal.
// (timer_gettime, like timer_settime, is async-signal-safe.)
void rearm_expiry_timer(double seconds) {
  if (kept_timer_due_within(seconds)) return;
  if (!set_kept_timer(seconds)) alarm(alarm_seconds(seconds));
}
