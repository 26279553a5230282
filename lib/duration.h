// Duration operands: text to seconds, with the s, m, h and d suffixes, the
// user's decimal separator and a C-locale retry.
#pragma once

#include <locale.h>

// The contract of strtod: converts the start of text, stores where it
// stopped (== text when nothing was converted) when stop is not null, may set
// errno and never clears it.
using DoubleConverter = double (*)(const char *text, char **stop);

// The process-wide C-locale handle, made on first use and never freed.
extern locale_t posix_locale_handle;

double parse_double_c_locale(const char *text, char **stop);
double parse_double_any_locale(const char *text, char **stop);
// Clears errno and converts; without a stop slot the whole text must be the
// number.  result (and stop, when given) are always written.
bool parse_double_validated(const char *text, const char **stop, double *result,
                            DoubleConverter convert);
// 1 to 15 decimal digits, then at most one unit letter (s, m, h, d): stores
// the duration in seconds, the same double the general conversion gives,
// and returns true.  Anything else returns false and stores nothing.
bool exact_integer_duration(const char *text, double *seconds);
// True for decimal digits (at least one) with at most one full stop, then at
// most one unit letter: with the C-locale retry such a text reads the same
// in every locale.
bool reads_alike_in_every_locale(const char *text);
// Returns a duration (never negative or NaN, possibly 0 or +inf); a bad
// operand is reported and ends the process through show_usage(125).  The
// numeric part of a deferred locale is loaded first unless the text reads
// alike in every locale (a text without a digit does too).
double duration_from_text(const char *text);
