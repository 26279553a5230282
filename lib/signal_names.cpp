// Signal names and numbers over one constant table, plus the real-time
// names RTMIN[+n] and RTMAX[-n] relative to the range the C library reports.
#include "signal_names.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "alloc.h"
#include "diagnostic.h"
#include "i18n.h"
#include "locale_setup.h"
#include "quote.h"

// The rows are those of signal_names.def, in its order.  More rows than
// the header declares do not compile; fewer would leave rows zero, so the
// file's rows are counted too, as a list of their names.
const SignalNameEntry signal_name_table[SIGNAL_TABLE_ROWS] = {
#define SIGNAL(number, name) {number, name},
#include "signal_names.def"
#undef SIGNAL
};
constexpr const char *SIGNAL_FILE_NAMES[] = {
#define SIGNAL(number, name) name,
#include "signal_names.def"
#undef SIGNAL
};
static_assert(std::size(SIGNAL_FILE_NAMES) == SIGNAL_TABLE_ROWS,
              "signal_names.def has fewer rows than SIGNAL_TABLE_ROWS says");

// A bare number in a name is a plain signal number, never above this.
constexpr long SIGNAL_NAME_NUMBER_MAX = 64;

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the offset after "RTMIN" or "RTMAX": strtol's syntax (blanks, a sign,
// or nothing at all for 0), and the whole rest must be the number.
bool read_offset(const char *rest, long lowest, long highest, long *offset) {
  char *end;
  long n = strtol(rest, &end, 10);
  if (*end != '\0' || n < lowest || n > highest) return false;
  *offset = n;
  return true;
}

int number_of_name(const char *name) {
  if (is_ascii_digit(name[0])) {
    char *end;
    long n = strtol(name, &end, 10);
    // An overflow yields LONG_MAX, which the bound rejects.
    return *end == '\0' && n <= SIGNAL_NAME_NUMBER_MAX ? static_cast<int>(n)
                                                       : -1;
  }
  for (const SignalNameEntry &row : signal_name_table)
    if (strcmp(name, row.name) == 0) return row.number;
  // Asked at every call: the C library may hand some of the range to itself.
  int rtmin = __libc_current_sigrtmin();
  int rtmax = __libc_current_sigrtmax();
  long offset;
  if (rtmin > 0 && strncmp(name, "RTMIN", 5) == 0)
    return read_offset(name + 5, 0, rtmax - rtmin, &offset)
               ? static_cast<int>(rtmin + offset)
               : -1;
  if (rtmax > 0 && strncmp(name, "RTMAX", 5) == 0)
    return read_offset(name + 5, rtmin - rtmax, 0, &offset)
               ? static_cast<int>(rtmax + offset)
               : -1;
  return -1;
}

}  // namespace

int signal_number_from_name(const char *name, int *number) {
  *number = number_of_name(name);
  return *number < 0 ? -1 : 0;
}

namespace {

// Writes "RTMIN" or "RTMAX" and, unless zero, the signed offset.  Formatted
// by hand rather than with snprintf so that the expiry handler may call it.
void write_realtime_name(char *buffer, const char *base_name, int offset) {
  memcpy(buffer, base_name, 5);
  char *p = buffer + 5;
  if (offset != 0) {
    *p++ = offset < 0 ? '-' : '+';
    unsigned magnitude = offset < 0 ? 0u - static_cast<unsigned>(offset)
                                    : static_cast<unsigned>(offset);
    char digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *p++ = digits[--count];
  }
  *p = '\0';
}

}  // namespace

// Safe in a signal handler: it reads only the constant table and the C
// library's real-time range, and writes only the caller's buffer.  The lower
// half of the real-time range is named from RTMIN, the upper from RTMAX.
int signal_name_from_number(int number, char *name_buffer) {
  for (const SignalNameEntry &row : signal_name_table) {
    if (row.number == number) {
      memcpy(name_buffer, row.name, strlen(row.name) + 1);
      return 0;
    }
  }
  int rtmin = __libc_current_sigrtmin();
  int rtmax = __libc_current_sigrtmax();
  if (number < rtmin || number > rtmax) return -1;
  int midpoint = rtmin + (rtmax - rtmin) / 2;
  if (number <= midpoint)
    write_realtime_name(name_buffer, "RTMIN", number - rtmin);
  else
    write_realtime_name(name_buffer, "RTMAX", number - rtmax);
  return 0;
}

namespace {

// A number operand may be an exit status that encodes a signal: 128 + n
// (below 255) and 256 + n both fold to n.
int number_of_numeric_operand(const char *operand) {
  char *end;
  errno = 0;
  long value = strtol(operand, &end, 10);
  if (*end != '\0' || errno != 0) return -1;
  return static_cast<int>(value <= 254 ? value & 127 : value & 255);
}

// Upper-cases ASCII letters only, so that the user's locale cannot change
// which names match.
void ascii_upper_case(char *text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
}

int number_of_name_operand(const char *operand) {
  char *name = dup_string_or_die(operand);
  ascii_upper_case(name);
  int number;
  if (signal_number_from_name(name, &number) != 0 &&
      strncmp(name, "SIG", 3) == 0)
    signal_number_from_name(name + 3, &number);
  free(name);
  return number;
}

bool is_printable_ascii(const char *text) {
  for (; *text != '\0'; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

// Only a number the table or the real-time range can name is accepted, so
// that every accepted operand can later be shown by name.  Names and
// numbers are read the same in every locale; only an operand with bytes
// beyond printable ASCII has the locale loaded first, for what it shows.
int signal_from_operand(const char *operand, char *name_buffer) {
  if (!is_printable_ascii(operand)) need_locale();
  int number = is_ascii_digit(operand[0]) ? number_of_numeric_operand(operand)
                                          : number_of_name_operand(operand);
  if (number >= 0 && signal_name_from_number(number, name_buffer) == 0)
    return number;
  print_error(0, translate("%s: invalid signal"), quote_for_message(operand));
  return -1;
}
