// Duration operands: a floating-point number of seconds with an optional
// one-letter unit, read in the user's locale with a C-locale retry.
#include "duration.h"

#include <errno.h>
#include <stdlib.h>

#include "diagnostic.h"
#include "i18n.h"
#include "locale_setup.h"
#include "quote.h"
#include "usage.h"

locale_t posix_locale_handle = nullptr;

// Made on first use and kept, so a retry costs one conversion and no locale
// construction.  While the handle cannot be made, every call tries again and
// reports that nothing was converted.  errno is kept across newlocale so that
// afterwards it tells only what the conversion itself set, as strtod would.
double parse_double_c_locale(const char *text, char **stop) {
  if (posix_locale_handle == nullptr) {
    int saved_errno = errno;
    posix_locale_handle = newlocale(LC_ALL_MASK, "C", nullptr);
    errno = saved_errno;
  }
  if (posix_locale_handle != nullptr)
    return strtod_l(text, stop, posix_locale_handle);
  if (stop != nullptr) *stop = const_cast<char *>(text);
  return 0;
}

// Reads with the current locale's syntax first; when that leaves text
// behind, the C locale gets a second try and wins only by reading strictly
// further, so "2.5" works under a comma locale and a tie keeps the user's
// reading.  errno follows whichever conversion won.
double parse_double_any_locale(const char *text, char **stop) {
  char *end;
  double value = strtod(text, &end);
  if (*end != '\0') {
    int first_errno = errno;
    char *c_end;
    double c_value = parse_double_c_locale(text, &c_end);
    if (c_end > end) {
      value = c_value;
      end = c_end;
    } else {
      errno = first_errno;
    }
  }
  if (stop != nullptr) *stop = end;
  return value;
}

// A zero result counts as success even with ERANGE (an underflow to zero is
// a usable value); any other ERANGE result (overflow, or a subnormal) fails.
bool parse_double_validated(const char *text, const char **stop, double *result,
                            DoubleConverter convert) {
  char *end;
  errno = 0;
  double value = convert(text, &end);
  bool ok;
  if (end == text)
    ok = false;
  else if (stop == nullptr && *end != '\0')
    ok = false;
  else if (value == 0)
    ok = true;
  else
    ok = errno != ERANGE;
  if (stop != nullptr) *stop = end;
  *result = value;
  return ok;
}

struct DurationUnit {
  char suffix;
  double factor;
};

constexpr DurationUnit duration_units[] = {
    {'s', 1},
    {'m', 60},
    {'h', 60 * 60},
    {'d', 24 * 60 * 60},
};

namespace {

const DurationUnit *unit_named(char suffix) {
  for (const DurationUnit &unit : duration_units)
    if (unit.suffix == suffix) return &unit;
  return nullptr;
}

}  // namespace

// Every integer below 10^15 is a double (they stay below 2^53), so the
// digits convert exactly and the one multiplication by the factor rounds as
// it does after strtod.
constexpr int EXACT_DIGITS_MAX = 15;

bool exact_integer_duration(const char *text, double *seconds) {
  long long whole = 0;
  int digits = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > EXACT_DIGITS_MAX) return false;
    whole = whole * 10 + (*p - '0');
  }
  if (digits == 0) return false;
  double factor = 1;
  if (*p != '\0') {
    const DurationUnit *unit = unit_named(*p);
    if (unit == nullptr || p[1] != '\0') return false;
    factor = unit->factor;
  }
  *seconds = static_cast<double>(whole) * factor;
  return true;
}

// A locale's own decimal separator either is the full stop or stops its
// reading before it, where the C-locale retry reads further; digits read
// alike everywhere.  (The C-locale handle cannot be missing: glibc hands
// out its built-in C locale without allocating.)
bool reads_alike_in_every_locale(const char *text) {
  bool digits = false;
  bool full_stop = false;
  const char *p = text;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9')
      digits = true;
    else if (*p == '.' && !full_stop)
      full_stop = true;
    else
      break;
  }
  if (!digits) return false;
  return *p == '\0' || (unit_named(*p) != nullptr && p[1] == '\0');
}

namespace {

// strtod's reading depends on the locale only through LC_NUMERIC's decimal
// separator, which it looks for after a digit or before one: its other
// words (inf, nan, the hexadecimal prefix) are matched as in the C locale,
// and the character classes it uses (blanks, digits) hold the same bytes in
// every locale.  So a text without a digit reads alike everywhere.
bool has_digit(const char *text) {
  for (; *text != '\0'; ++text)
    if (*text >= '0' && *text <= '9') return true;
  return false;
}

[[noreturn]] void reject_duration(const char *text) {
  print_error(0, translate("invalid time interval %s"),
              quote_for_message(text));
  show_usage(125);
}

}  // namespace

// An out-of-range number is not an error here: an overflow goes on as
// infinity and an underflow as zero or a tiny value, both of which the timer
// copes with.  The unit factor is applied with one double multiplication:
// its result is the exact product correctly rounded once (overflowing to
// infinity), which a wider intermediate type could only round twice.
double duration_from_text(const char *text) {
  double value;
  if (exact_integer_duration(text, &value)) return value;
  if (has_digit(text) && !reads_alike_in_every_locale(text))
    need_numeric_locale();
  const char *end;
  bool ok = parse_double_validated(text, &end, &value, parse_double_any_locale);
  // Written so that NaN, for which every comparison is false, is rejected.
  if ((!ok && errno != ERANGE) || !(value >= 0)) reject_duration(text);
  if (*end == '\0') return value;
  if (end[1] != '\0') reject_duration(text);
  const DurationUnit *unit = unit_named(*end);
  if (unit == nullptr) reject_duration(text);
  return value * unit->factor;
}
