// The quoting engine: renders bytes in one of eleven styles into a caller's
// buffer of fixed size, measuring the complete rendering as it goes.
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "i18n.h"
#include "locale_probes.h"
#include "locale_setup.h"
#include "quote.h"

const char *const style_name_table[11] = {
    "literal", "shell",   "shell-always", "shell-escape", "shell-escape-always",
    "c",       "c-maybe", "escape",       "locale",       "clocale",
    nullptr,
};

namespace {

// What a byte does before the common tail.  Every byte not listed in the
// table below is BC_OTHER: it is tested for printability (and decoded in a
// multibyte locale) before anything is written.
enum ByteClass : unsigned char {
  BC_OTHER,
  BC_NUL,
  BC_CONTROL_ESCAPE,  // BEL BS FF VT: escaped, harmless to the shell
  BC_BLANK_ESCAPE,    // HT LF CR: escaped, and the shell needs quotes
  BC_BACKSLASH,
  BC_SPACE,
  BC_HASH_TILDE,  // special to the shell at the start of a word only
  BC_BRACE,       // special to the shell as a word of its own only
  BC_SHELL_SPECIAL,
  BC_QUESTION,
  BC_SINGLE_QUOTE,
  BC_PLAIN,  // safe everywhere, unchanged
};

struct ByteTables {
  ByteClass byte_class[256];
  char escape_letter[256];
};

constexpr void set_class(ByteTables &t, const char *bytes, ByteClass c) {
  for (; *bytes; ++bytes) t.byte_class[static_cast<unsigned char>(*bytes)] = c;
}

constexpr ByteTables make_byte_tables() {
  ByteTables t{};
  for (ByteClass &c : t.byte_class) c = BC_OTHER;
  set_class(t,
            "%+,-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ]_"
            "abcdefghijklmnopqrstuvwxyz",
            BC_PLAIN);
  set_class(t, "!\"$&()*;<=>[^`|", BC_SHELL_SPECIAL);
  set_class(t, "\a\b\f\v", BC_CONTROL_ESCAPE);
  set_class(t, "\t\n\r", BC_BLANK_ESCAPE);
  set_class(t, "\\", BC_BACKSLASH);
  set_class(t, " ", BC_SPACE);
  set_class(t, "#~", BC_HASH_TILDE);
  set_class(t, "{}", BC_BRACE);
  set_class(t, "?", BC_QUESTION);
  set_class(t, "'", BC_SINGLE_QUOTE);
  t.byte_class[0] = BC_NUL;
  // Each escaped byte, then its letter.
  const char *pairs = "\aa\bb\ff\vv\tt\nn\rr\\\\";
  for (; *pairs; pairs += 2)
    t.escape_letter[static_cast<unsigned char>(pairs[0])] = pairs[1];
  return t;
}

constexpr ByteTables BYTE_TABLES = make_byte_tables();

// Message keys of the locale marks.  Untranslated, the catalog hands back
// the key itself, which is how a missing translation is told.
// TRANSLATORS: the opening quotation mark of your language, such as the
// left single quotation mark; keep it short.
constexpr char OPENING_KEY[] = N_("`");
// TRANSLATORS: the closing quotation mark matching the opening one.
constexpr char CLOSING_KEY[] = N_("'");

// One pass over the text: its set-up and its running state.
struct QuoteRun {
  char *buffer;
  size_t size;         // size in force: 0 while measuring
  size_t caller_size;  // the caller's size, kept while measuring
  const char *text;
  size_t length;  // a byte count, or QUOTE_TO_NUL until first needed
  QuotingStyle style;
  int flags;
  const uint32_t *extra_chars;
  const char *opening_mark;
  const char *closing_mark;
  size_t closing_length;
  bool unibyte;
  bool escapes;
  bool omit_quotes;
  bool shell;
  bool c_run;
  bool second_pass;  // may not start measuring again
  size_t out;
  bool measuring;
  bool segment_open;
  bool quote_met;
  bool all_compatible;
  bool restart;
};

bool at_end(const QuoteRun &r, size_t i) {
  return r.length == QUOTE_TO_NUL ? r.text[i] == '\0' : i >= r.length;
}

// Turns a NUL-terminated text into a counted one, at most once per pass.
size_t text_length(QuoteRun &r) {
  if (r.length == QUOTE_TO_NUL) r.length = strlen(r.text);
  return r.length;
}

bool in_extra_set(const QuoteRun &r, unsigned char c) {
  return r.extra_chars && ((r.extra_chars[c / 32] >> (c % 32)) & 1);
}

void put(QuoteRun &r, char c) {
  if (r.out < r.size) r.buffer[r.out] = c;
  ++r.out;
}

void put_text(QuoteRun &r, const char *s) {
  while (*s) put(r, *s++);
}

// Every backslash of an escape goes through here.  A run that could still
// leave its marks off must not: an escape shows that the text needs them,
// so the run starts over with quotes.  Returns false in that case.
bool put_escape_backslash(QuoteRun &r) {
  if (r.omit_quotes) {
    r.restart = true;
    return false;
  }
  if (r.shell && r.escapes && !r.segment_open) {
    put_text(r, "'$'");
    r.segment_open = true;
  }
  put(r, '\\');
  return true;
}

// A byte stored as itself: an open $'...' segment is closed first.
void put_plain(QuoteRun &r, char c) {
  if (r.segment_open) {
    put_text(r, "''");
    r.segment_open = false;
  }
  put(r, c);
}

void put_octal_escape(QuoteRun &r, unsigned char c) {
  if (!put_escape_backslash(r)) return;
  put(r, static_cast<char>('0' + (c >> 6)));
  put(r, static_cast<char>('0' + ((c >> 3) & 7)));
  put(r, static_cast<char>('0' + (c & 7)));
}

// Shell runs that may leave their quotes off must quote a text containing
// this byte.  Returns false when the run restarts.
bool force_quotes(QuoteRun &r) {
  if (r.shell && r.omit_quotes) {
    r.restart = true;
    return false;
  }
  return true;
}

// Writes a byte that reached the common tail, with a backslash before it
// when it is a closing-mark character or belongs to the extra set in a run
// where the set counts.
void common_tail(QuoteRun &r, unsigned char c, bool compatible,
                 bool closing_char) {
  bool backslash = closing_char || (in_extra_set(r, c) &&
                                    ((r.escapes && !r.shell) || r.omit_quotes));
  if (backslash) {
    if (!put_escape_backslash(r)) return;
    put(r, static_cast<char>(c));
  } else {
    put_plain(r, static_cast<char>(c));
  }
  if (!compatible) r.all_compatible = false;
}

bool matches_closing_mark(QuoteRun &r, size_t i) {
  if (r.text[i] != r.closing_mark[0]) return false;
  if (r.closing_length == 1) return true;
  size_t length = text_length(r);
  return length - i >= r.closing_length &&
         memcmp(r.text + i, r.closing_mark, r.closing_length) == 0;
}

bool is_trigraph_end(char c) {
  return c && strchr("!'()-/<=>", c);
}

// How many bytes the character at i covers and whether it is printable, in
// a multibyte locale.  Also tells whether a later byte of the character is
// one the shell treats specially, so that the quoting decisions that look
// at single bytes are not fooled by a character ending in such a byte.
struct MultibyteChar {
  size_t bytes;
  bool printable;
  bool shell_special_tail;   // [ \ ^ ` |: quotes needed
  bool double_quote_unsafe;  // \ ` $ ": must not stand inside double quotes
};

MultibyteChar decode_character(QuoteRun &r, size_t i) {
  size_t length = text_length(r);
  MultibyteChar m = {0, true, false, false};
  mbstate_t state;
  memset(&state, 0, sizeof state);
  do {
    wchar_t wide;
    size_t n = decode_multibyte_char(&wide, r.text + i + m.bytes,
                                     length - i - m.bytes, &state);
    if (n == 0) break;
    if (n == static_cast<size_t>(-1)) {
      m.printable = false;
      break;
    }
    if (n == static_cast<size_t>(-2)) {
      m.printable = false;
      while (i + m.bytes < length && r.text[i + m.bytes] != '\0') ++m.bytes;
      break;
    }
    for (size_t j = 1; j < n; ++j) {
      char b = r.text[i + m.bytes + j];
      if (b && strchr("[\\^`|", b)) m.shell_special_tail = true;
      if (b && strchr("\\`$\"", b)) m.double_quote_unsafe = true;
    }
    if (!iswprint(static_cast<wint_t>(wide))) m.printable = false;
    m.bytes += n;
  } while (!mbsinit(&state));
  if (m.bytes == 0) m.bytes = 1;
  return m;
}

// A byte of no special class: a whole character in a unibyte locale, the
// start of one in a multibyte locale.  Returns the position after it.
size_t quote_other(QuoteRun &r, size_t i, bool closing_char) {
  unsigned char c = static_cast<unsigned char>(r.text[i]);
  MultibyteChar m = {1, isprint(c) != 0, false, false};
  if (!r.unibyte) {
    m = decode_character(r, i);
    if (m.shell_special_tail && !force_quotes(r)) return i;
  }
  // A character that hides a shell-active byte after its first one is not
  // safe inside double quotes for a shell that reads bytes, so it keeps a
  // shell-quoted text from being rerun in the c style.
  bool compatible = m.printable && !m.double_quote_unsafe;
  if (m.bytes == 1 && !(r.escapes && !m.printable)) {
    common_tail(r, c, compatible, closing_char);
    return i + 1;
  }
  const unsigned char *bytes =
      reinterpret_cast<const unsigned char *>(r.text + i);
  if (r.escapes && !m.printable) {
    for (size_t j = 0; j < m.bytes && !r.restart; ++j)
      put_octal_escape(r, bytes[j]);
  } else {
    if (closing_char) {
      if (!put_escape_backslash(r)) return i;
      put(r, static_cast<char>(bytes[0]));
    } else {
      put_plain(r, static_cast<char>(bytes[0]));
    }
    for (size_t j = 1; j < m.bytes; ++j) put(r, static_cast<char>(bytes[j]));
  }
  if (!compatible) r.all_compatible = false;
  return i + m.bytes;
}

// A NUL never counts as compatible, even when it is dropped: the shell
// styles then keep their single-quoted form, which shows the text as given.
void quote_nul(QuoteRun &r, size_t i) {
  r.all_compatible = false;
  if (!r.escapes) {
    if (!(r.flags & QF_DROP_NUL)) common_tail(r, 0, false, false);
    return;
  }
  if (!put_escape_backslash(r)) return;
  // Before a digit the escape takes three octal digits, so that the digit
  // is not read as part of it.  The digits belong to the escape and never
  // get a backslash of their own from the extra set.
  if (!r.shell && !at_end(r, i + 1) && r.text[i + 1] >= '0' &&
      r.text[i + 1] <= '9') {
    put(r, '0');
    put(r, '0');
  }
  put(r, '0');
}

// A single quote in a shell run.  From here on the run writes nothing until
// it knows whether the c form replaces it; the rendering is counted and,
// if still wanted, written by a second pass.
void quote_shell_single_quote(QuoteRun &r) {
  r.quote_met = true;
  if (!force_quotes(r)) return;
  if (r.size != 0 && !r.measuring && !r.second_pass) {
    r.measuring = true;
    r.caller_size = r.size;
    r.size = 0;
  }
  put_text(r, "'\\''");
  r.segment_open = false;
}

// Quotes the character at i; returns the position after it.
size_t quote_character(QuoteRun &r, size_t i) {
  unsigned char c = static_cast<unsigned char>(r.text[i]);
  bool closing_char = false;
  if (r.escapes && !r.shell && r.closing_length != 0 &&
      matches_closing_mark(r, i)) {
    if (r.omit_quotes) {
      r.restart = true;
      return i;
    }
    closing_char = true;
  }
  bool compatible = true;
  switch (BYTE_TABLES.byte_class[c]) {
    case BC_NUL:
      quote_nul(r, i);
      return i + 1;
    case BC_BLANK_ESCAPE:
      if (!force_quotes(r)) return i;
      [[fallthrough]];
    case BC_CONTROL_ESCAPE:
      if (!r.escapes) {
        common_tail(r, c, false, closing_char);
        return i + 1;
      }
      // The escape letter is part of the escape: the extra set does not
      // apply to it and it does not close a $'...' segment.
      if (put_escape_backslash(r)) put(r, BYTE_TABLES.escape_letter[c]);
      r.all_compatible = false;
      return i + 1;
    case BC_BACKSLASH:
      r.all_compatible = false;
      if (r.shell) {
        if (force_quotes(r)) put_plain(r, '\\');
      } else if (r.escapes && !(r.omit_quotes && r.closing_length != 0)) {
        if (put_escape_backslash(r)) put(r, '\\');
      } else {
        put_plain(r, '\\');
      }
      return i + 1;
    case BC_SPACE:
      if (!force_quotes(r)) return i;
      break;
    case BC_HASH_TILDE:
      compatible = i == 0;
      if (compatible && !force_quotes(r)) return i;
      break;
    case BC_BRACE:
      compatible = i == 0 && at_end(r, 1);
      if (compatible && !force_quotes(r)) return i;
      break;
    case BC_SHELL_SPECIAL:
      compatible = false;
      if (!force_quotes(r)) return i;
      break;
    case BC_QUESTION:
      compatible = false;
      if (!force_quotes(r)) return i;
      if (r.c_run && (r.flags & QF_BREAK_TRIGRAPHS) && !at_end(r, i + 1) &&
          r.text[i + 1] == '?' && !at_end(r, i + 2) &&
          is_trigraph_end(r.text[i + 2])) {
        if (r.omit_quotes) {
          r.restart = true;
          return i;
        }
        put_text(r, "?\"\"?");
        r.all_compatible = false;
        unsigned char third = static_cast<unsigned char>(r.text[i + 2]);
        common_tail(r, third, BYTE_TABLES.byte_class[third] == BC_PLAIN, false);
        return i + 3;
      }
      break;
    case BC_SINGLE_QUOTE:
      if (r.shell) {
        quote_shell_single_quote(r);
        return i + 1;
      }
      r.quote_met = true;
      break;
    case BC_PLAIN:
      break;
    case BC_OTHER:
      return quote_other(r, i, closing_char);
  }
  common_tail(r, c, compatible, closing_char);
  return i + 1;
}

// Quotes the whole text.  Bytes that are safe everywhere, outside the
// extra set and not the start of the closing mark, are the bulk of most
// texts: they are copied without the full per-character decision.
void scan_text(QuoteRun &r) {
  unsigned char closing_first =
      r.escapes && !r.shell ? static_cast<unsigned char>(r.closing_mark[0]) : 0;
  bool fast = r.extra_chars == nullptr;
  for (size_t i = 0; !r.restart && !at_end(r, i);) {
    unsigned char c = static_cast<unsigned char>(r.text[i]);
    if (fast && BYTE_TABLES.byte_class[c] == BC_PLAIN && c != closing_first &&
        !r.segment_open) {
      put(r, static_cast<char>(c));
      ++i;
    } else {
      i = quote_character(r, i);
    }
  }
}

void set_up_run(QuoteRun &r, QuotingStyle style, int flags,
                const char *opening_mark, const char *closing_mark) {
  bool omit_flag = (flags & QF_OMIT_QUOTES) != 0;
  r.style = style;
  r.flags = flags;
  r.escapes = true;
  r.omit_quotes = omit_flag;
  r.shell = false;
  r.c_run = false;
  r.opening_mark = r.closing_mark = "";
  switch (style) {
    case QS_LITERAL:
      r.escapes = false;
      r.omit_quotes = false;
      break;
    case QS_SHELL:
    case QS_SHELL_ESCAPE:
    case QS_SHELL_ALWAYS:
    case QS_SHELL_ESCAPE_ALWAYS:
      r.shell = true;
      r.opening_mark = r.closing_mark = "'";
      r.escapes = style == QS_SHELL_ESCAPE ||
                  (style == QS_SHELL_ESCAPE_ALWAYS && !omit_flag);
      if (style == QS_SHELL || style == QS_SHELL_ESCAPE) r.omit_quotes = true;
      break;
    case QS_C_MAYBE:
    case QS_C:
      r.c_run = true;
      r.opening_mark = r.closing_mark = "\"";
      if (style == QS_C_MAYBE) r.omit_quotes = true;
      break;
    case QS_ESCAPE:
      r.omit_quotes = false;
      break;
    case QS_LOCALE:
    case QS_CLOCALE:
      r.opening_mark = translate(OPENING_KEY);
      if (r.opening_mark == OPENING_KEY)
        r.opening_mark = charset_quote_mark(OPENING_KEY, style);
      r.closing_mark = translate(CLOSING_KEY);
      if (r.closing_mark == CLOSING_KEY)
        r.closing_mark = charset_quote_mark(CLOSING_KEY, style);
      break;
    case QS_CUSTOM:
      r.opening_mark = opening_mark;
      r.closing_mark = closing_mark;
      break;
  }
  r.closing_length = strlen(r.closing_mark);
}

// The style a run starts over in when it finds that it needs its marks.
QuotingStyle restart_style(const QuoteRun &r) {
  if (r.shell) return r.escapes ? QS_SHELL_ESCAPE_ALWAYS : QS_SHELL_ALWAYS;
  if (r.style == QS_C_MAYBE) return QS_C;
  return r.style;
}

size_t quote_pass(char *buffer, size_t size, const char *text, size_t length,
                  QuotingStyle style, int flags, const uint32_t *extra_chars,
                  const char *opening_mark, const char *closing_mark,
                  bool unibyte, bool second_pass) {
  for (;;) {
    QuoteRun r;
    r.buffer = buffer;
    r.size = r.caller_size = size;
    r.text = text;
    r.length = length;
    r.extra_chars = extra_chars;
    r.unibyte = unibyte;
    r.second_pass = second_pass;
    r.out = 0;
    r.measuring = r.segment_open = r.quote_met = r.restart = false;
    r.all_compatible = true;
    set_up_run(r, style, flags, opening_mark, closing_mark);
    if (!r.omit_quotes) put_text(r, r.opening_mark);
    scan_text(r);
    // An empty shell word would vanish: the empty text needs its quotes.
    if (!r.restart && r.shell && r.omit_quotes && r.out == 0) r.restart = true;
    if (r.restart) {
      style = restart_style(r);
      flags &= ~QF_OMIT_QUOTES;
      extra_chars = nullptr;
      length = r.length;
      continue;
    }
    if (r.shell && !r.omit_quotes && r.quote_met) {
      if (r.all_compatible)
        return quote_pass(buffer, size, text, r.length, QS_C, r.flags,
                          extra_chars, nullptr, nullptr, unibyte, false);
      if (r.measuring)
        return quote_pass(buffer, r.caller_size, text, r.length, r.style,
                          r.flags, extra_chars, nullptr, nullptr, unibyte,
                          true);
    }
    if (!r.omit_quotes) put_text(r, r.closing_mark);
    if (r.out < r.size) r.buffer[r.out] = '\0';
    return r.out;
  }
}

// True when the charset name is this name, letters in any case.
bool charset_is(const char *name, const char *wanted) {
  for (; *wanted; ++name, ++wanted) {
    unsigned char a = static_cast<unsigned char>(*name);
    unsigned char b = static_cast<unsigned char>(*wanted);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return *name == '\0';
}

}  // namespace

const char *charset_quote_mark(const char *key, QuotingStyle style) {
  bool opening = key[0] == '`';
  const char *charset = current_charset_name();
  if (charset_is(charset, "UTF-8"))
    return opening ? "\xe2\x80\x98" : "\xe2\x80\x99";
  if (charset_is(charset, "GB18030")) return opening ? "\xa1\xae" : "\xa1\xaf";
  return style == QS_CLOCALE ? "\"" : "'";
}

size_t quote_into_buffer(char *buffer, size_t size, const char *text,
                         size_t length, QuotingStyle style, int flags,
                         const uint32_t *extra_chars, const char *opening_mark,
                         const char *closing_mark) {
  // Taken as unsigned, so that negative values abort as well.
  if (static_cast<unsigned>(style) > QS_CUSTOM) abort();
  // Every style reads the locale: which bytes are printable, how they
  // group into characters, and the marks.
  need_locale();
  int saved_errno = errno;
  bool unibyte = MB_CUR_MAX == 1;
  size_t result =
      quote_pass(buffer, size, text, length, style, flags, extra_chars,
                 opening_mark, closing_mark, unibyte, false);
  errno = saved_errno;
  return result;
}

size_t escape_unprintable_into(char *buffer, size_t size, const char *text,
                               size_t length) {
  need_locale();
  int saved_errno = errno;
  QuoteRun r = {};
  r.buffer = buffer;
  r.size = size;
  r.text = text;
  r.length = length;
  r.unibyte = MB_CUR_MAX == 1;
  for (size_t i = 0; !at_end(r, i);) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    ByteClass byte_class = BYTE_TABLES.byte_class[c];
    if (byte_class == BC_CONTROL_ESCAPE || byte_class == BC_BLANK_ESCAPE) {
      put(r, '\\');
      put(r, BYTE_TABLES.escape_letter[c]);
      ++i;
      continue;
    }
    if (byte_class != BC_OTHER) {
      put(r, static_cast<char>(c));
      ++i;
      continue;
    }
    MultibyteChar m = {1, isprint(c) != 0, false, false};
    if (!r.unibyte) m = decode_character(r, i);
    for (size_t j = 0; j < m.bytes; ++j) {
      unsigned char b = static_cast<unsigned char>(text[i + j]);
      if (m.printable) {
        put(r, static_cast<char>(b));
      } else {
        put(r, '\\');
        put(r, static_cast<char>('0' + (b >> 6)));
        put(r, static_cast<char>('0' + ((b >> 3) & 7)));
        put(r, static_cast<char>('0' + (b & 7)));
      }
    }
    i += m.bytes;
  }
  if (r.out < size) buffer[r.out] = '\0';
  errno = saved_errno;
  return r.out;
}
