// Durations: the converter layers agree with each other, and what the
// duration rule accepts is exactly a non-negative, non-NaN number with at
// most one unit letter.  The first input byte picks the locale (even: C,
// odd: a comma locale when one is available); the rest is the operand.
#include <errno.h>
#include <setjmp.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "duration.h"
#include "usage.h"

static jmp_buf rejected;

// A rejected operand comes back here instead of ending the process.  Nothing
// between the jump's target and this call owns resources.
[[noreturn]] void show_usage(int status) {
  if (status != 125) abort();
  longjmp(rejected, 1);
}

static bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

static void check(bool property) {
  if (!property) abort();
}

static void use_locale(bool comma) {
  static int current = -1;
  static bool comma_available =
      std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  int wanted = comma && comma_available;
  if (wanted == current) return;
  std::setlocale(LC_ALL, wanted ? "de_DE.UTF-8" : "C");
  current = wanted;
}

// Under libFuzzer the rejection diagnostics would flood the log, so the
// C library's stderr stream, which error() writes to, goes to /dev/null.
// libFuzzer and the sanitizers keep reporting: they captured the stream
// earlier or write to the descriptor.  The corpus replay shows them.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *sink = std::fopen("/dev/null", "w")) stderr = sink;
  return 0;
}

// The current locale's reading unless the C locale's reads strictly further.
static void check_any_locale(const char *text) {
  char *current_stop, *c_stop, *any_stop;
  double current = strtod(text, &current_stop);
  double c_only = parse_double_c_locale(text, &c_stop);
  double any = parse_double_any_locale(text, &any_stop);
  bool c_wins = *current_stop != '\0' && c_stop > current_stop;
  check(any_stop == (c_wins ? c_stop : current_stop));
  check(same_value(any, c_wins ? c_only : current));
  check(parse_double_any_locale(text, nullptr) == any || std::isnan(any));
}

static double unit_factor(char c) {
  switch (c) {
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 3600;
    case 'd':
      return 86400;
    default:
      return 0;
  }
}

// Runs duration_from_text, which ends a bad operand through show_usage;
// kept apart so that the jump back leaves no locals of the caller in doubt.
static bool convert_duration(const char *text, double *out) {
  volatile bool accepted = false;
  if (setjmp(rejected) == 0) {
    *out = duration_from_text(text);
    accepted = true;
  }
  return accepted;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  use_locale(data[0] & 1);
  std::string operand(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *text = operand.c_str();
  size_t length = std::strlen(text);

  check_any_locale(text);

  const char *stop = nullptr;
  double value = -1;
  bool ok =
      parse_double_validated(text, &stop, &value, parse_double_any_locale);
  int conversion_errno = errno;
  check(stop >= text && stop <= text + length);
  check(!ok || stop > text);
  double whole_value = -1;
  bool whole_ok = parse_double_validated(text, nullptr, &whole_value,
                                         parse_double_any_locale);
  check(whole_ok == (ok && *stop == '\0'));
  check(same_value(whole_value, value));

  // What the duration rule should make of this text.
  bool number_usable =
      (ok || (stop > text && conversion_errno == ERANGE)) && value >= 0;
  double factor = *stop == '\0' ? 1 : stop[1] == '\0' ? unit_factor(*stop) : 0;
  bool should_accept = number_usable && factor != 0;

  double duration = -1;
  bool accepted = convert_duration(text, &duration);
  check(accepted == should_accept);
  if (accepted) {
    check(!std::isnan(duration) && duration >= 0);
    check(same_value(duration, value * factor));
  }
  return 0;
}
