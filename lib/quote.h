// Quoting: renders arbitrary bytes unambiguously and printably for
// diagnostics, in one of eleven styles (the engine), plus the options record
// and the slot cache of ready-made, NUL-terminated results (the front ends).
#pragma once

#include <cstddef>
#include <cstdint>

enum QuotingStyle : int {
  QS_LITERAL = 0,
  QS_SHELL = 1,
  QS_SHELL_ALWAYS = 2,
  QS_SHELL_ESCAPE = 3,
  QS_SHELL_ESCAPE_ALWAYS = 4,
  QS_C = 5,
  QS_C_MAYBE = 6,
  QS_ESCAPE = 7,
  QS_LOCALE = 8,
  QS_CLOCALE = 9,
  QS_CUSTOM = 10,
};

enum : int {
  QF_DROP_NUL = 1,
  QF_OMIT_QUOTES = 2,
  QF_BREAK_TRIGRAPHS = 4,
};

// Names of styles 0 to 9 in value order, then a null entry.
extern const char *const style_name_table[11];

// A length of QUOTE_TO_NUL means the text ends at its first NUL byte.
constexpr size_t QUOTE_TO_NUL = SIZE_MAX;

// --- Engine -----------------------------------------------------------------

// Renders text into buffer (size bytes; may be null when size is 0) and
// returns the length of the complete rendering without its NUL, whatever
// size is.  Never writes at or beyond buffer + size.  extra_chars is a
// 256-bit set (8 words) or null.  The marks are used by QS_CUSTOM only.
size_t quote_into_buffer(char *buffer, size_t size, const char *text,
                         size_t length, QuotingStyle style, int flags,
                         const uint32_t *extra_chars, const char *opening_mark,
                         const char *closing_mark);

// Copies text (length bytes, or to its NUL) with only what a terminal
// would take for something else rendered as escapes, as the escaping
// styles render it: control characters as \n, \t, ... or octal (\033),
// and bytes that do not decode in the locale as octal.  Everything
// printable, quotes and backslashes included, stays as it is.  Returns the
// length of the whole rendering; writes at most size bytes, with a NUL
// when it fits.
size_t escape_unprintable_into(char *buffer, size_t size, const char *text,
                               size_t length);

// Built-in mark for the locale and clocale styles; key is "`" (opening) or
// "'" (closing).
const char *charset_quote_mark(const char *key, QuotingStyle style);

// --- Options ----------------------------------------------------------------

struct QuoteOptions {
  QuotingStyle style;
  int flags;
  uint32_t extra_chars[8];
  const char *opening_mark;
  const char *closing_mark;
};

// Used wherever an options pointer is null; starts all zero (literal).
extern QuoteOptions default_quote_options;
// The locale style, for diagnostics.
extern const QuoteOptions message_quote_options;

// Every operation below leaves the caller's errno unchanged.
QuoteOptions *copy_quote_options(const QuoteOptions *options);
QuotingStyle quote_options_style(const QuoteOptions *options);
void quote_options_set_style(QuoteOptions *options, QuotingStyle style);
int quote_options_set_char(QuoteOptions *options, char c, int on);
int quote_options_set_flags(QuoteOptions *options, int flags);
void quote_options_set_marks(QuoteOptions *options, const char *opening_mark,
                             const char *closing_mark);

size_t quote_with_options_into(char *buffer, size_t size, const char *text,
                               size_t length, const QuoteOptions *options);
char *quote_with_options_alloc(const char *text, size_t length,
                               size_t *out_length, const QuoteOptions *options);
char *quote_with_options_dup(const char *text, size_t length,
                             const QuoteOptions *options);

// --- Slot cache -------------------------------------------------------------

struct QuoteSlot {
  size_t capacity;
  char *buffer;
};

// Slot 0 starts with this buffer; exposed so callers and tests can tell it.
extern char static_slot_buffer[256];
extern QuoteSlot *quote_slots;
extern int quote_slot_count;

// Renders into slot n (0 <= n < INT_MAX) and returns its buffer, valid until
// the next call for slot n or release_quote_slots.
char *quote_into_slot(int n, const char *text, size_t length,
                      const QuoteOptions *options);
void release_quote_slots();

char *quote_slot(int n, const char *text);
char *quote_slot_len(int n, const char *text, size_t length);
char *quote_default(const char *text);
char *quote_default_len(const char *text, size_t length);
char *quote_slot_style(int n, QuotingStyle style, const char *text);
char *quote_slot_style_len(int n, QuotingStyle style, const char *text,
                           size_t length);
char *quote_in_style(QuotingStyle style, const char *text);
char *quote_in_style_len(QuotingStyle style, const char *text, size_t length);
char *quote_with_char_len(const char *text, size_t length, char c);
char *quote_with_char(const char *text, char c);
char *quote_with_colon(const char *text);
char *quote_with_colon_len(const char *text, size_t length);
char *quote_slot_style_colon(int n, QuotingStyle style, const char *text);
char *quote_slot_custom_len(int n, const char *opening_mark,
                            const char *closing_mark, const char *text,
                            size_t length);
char *quote_slot_custom(int n, const char *opening_mark,
                        const char *closing_mark, const char *text);
char *quote_custom(const char *opening_mark, const char *closing_mark,
                   const char *text);
char *quote_custom_len(const char *opening_mark, const char *closing_mark,
                       const char *text, size_t length);
char *quote_slot_for_message_len(int n, const char *text, size_t length);
char *quote_for_message_len(const char *text, size_t length);
char *quote_slot_for_message(int n, const char *text);
// The locale-style rendering of one operand for a diagnostic, in slot 0.
char *quote_for_message(const char *text);
