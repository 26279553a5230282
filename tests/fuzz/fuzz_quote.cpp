// Fuzz target for the quoting engine.  Input: a style byte, a flag byte, a
// set-up byte (locale, extra set present, custom marks), then the 32 bytes
// of the extra set when present, then the text.  Checks, for every input:
// measuring and writing agree and the result is NUL-terminated; a smaller
// buffer gets the first bytes of the rendering and nothing past its size;
// a text given up to its NUL renders like the same text counted; errno is
// kept; shell-always output read as the shell reads it gives back the text,
// and its double-quoted form holds nothing the shell would act on; c
// output read as C string literals gives back the text.
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "../unit/quote_readers.h"
#include "quote.h"

namespace {

constexpr const char *LOCALES[] = {"C", "C.UTF-8", "zh_CN.GB18030"};
constexpr const char *MARKS[][2] = {{"<", ">"}, {"[[", "]]"}, {"", ""},
                                    {"«", "»"}, {"'", "'"},   {"\"", ""}};
constexpr size_t GUARD = 16;
constexpr char GUARD_BYTE = '\x5a';

[[noreturn]] void violated(const char *property, std::string_view text) {
  fprintf(stderr, "quoting property violated: %s (text of %zu bytes)\n",
          property, text.size());
  abort();
}

// Returns true when the locale could be made current.
bool use_locale(unsigned index) {
  static int current = -1;
  if (current == static_cast<int>(index)) return true;
  if (!setlocale(LC_ALL, LOCALES[index])) {
    setlocale(LC_ALL, "C");
    current = 0;
    return index == 0;
  }
  current = static_cast<int>(index);
  return true;
}

struct Call {
  QuotingStyle style;
  int flags;
  const uint32_t *extra;
  const char *opening, *closing;
};

size_t render(const Call &c, char *buffer, size_t size, const char *text,
              size_t length) {
  return quote_into_buffer(buffer, size, text, length, c.style, c.flags,
                           c.extra, c.opening, c.closing);
}

// Reads a word as the shell does: single quotes, double quotes and
// backslashes outside quotes.  Inside double quotes only literal bytes are
// accepted, since the engine puts nothing else there.
std::optional<std::string> read_shell_word(std::string_view s,
                                           std::string_view text) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i++];
    if (c == '\'') {
      size_t end = s.find('\'', i);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(s.substr(i, end - i));
      i = end + 1;
    } else if (c == '"') {
      size_t end = s.find('"', i);
      if (end == std::string_view::npos) return std::nullopt;
      std::string_view inside = s.substr(i, end - i);
      if (inside.find_first_of("$`\\") != std::string_view::npos)
        violated("shell-active byte inside double quotes", text);
      out.append(inside);
      i = end + 1;
    } else if (c == '\\') {
      if (i == s.size()) return std::nullopt;
      out += s[i++];
    } else {
      out += c;
    }
  }
  return out;
}

void check_sizes(const Call &c, std::string_view text, const std::string &full,
                 size_t length) {
  size_t n = full.size();
  std::string buffer;
  auto check_size = [&](size_t size) {
    buffer.assign(size + GUARD, GUARD_BYTE);
    if (render(c, buffer.data(), size, text.data(), length) != n)
      violated("result depends on the size", text);
    for (size_t k = size; k < size + GUARD; ++k)
      if (buffer[k] != GUARD_BYTE) violated("wrote past the size", text);
    size_t kept = size < n ? size : n;
    if (buffer.compare(0, kept, full, 0, kept) != 0)
      violated("a small buffer did not get the first bytes", text);
    if (size > n && buffer[n] != '\0') violated("no NUL after the end", text);
  };
  for (size_t size = 0; size <= n + 1 && size <= 48; ++size) check_size(size);
  for (size_t size : {n / 2, n > 0 ? n - 1 : 0, n, n + 1}) check_size(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  Call c;
  c.style = static_cast<QuotingStyle>(data[0] % 11);
  c.flags = data[1] & 7;
  unsigned setup = data[2];
  bool have_extra = setup & 4;
  unsigned locale = (setup & 3) % 3;
  const char *const *marks = MARKS[(setup >> 3) % std::size(MARKS)];
  c.opening = marks[0];
  c.closing = marks[1];
  data += 3;
  size -= 3;
  uint32_t extra[8] = {};
  if (have_extra) {
    if (size < sizeof extra) return 0;
    memcpy(extra, data, sizeof extra);
    data += sizeof extra;
    size -= sizeof extra;
  }
  c.extra = have_extra ? extra : nullptr;
  if (!use_locale(locale)) return 0;

  std::string_view text(reinterpret_cast<const char *>(data), size);
  errno = 4242;
  size_t n = render(c, nullptr, 0, text.data(), text.size());
  if (errno != 4242) violated("errno changed while measuring", text);
  std::string full(n + 1 + GUARD, GUARD_BYTE);
  if (render(c, full.data(), n + 1, text.data(), text.size()) != n)
    violated("writing and measuring disagree", text);
  if (errno != 4242) violated("errno changed while writing", text);
  if (full[n] != '\0') violated("no NUL after the rendering", text);
  for (size_t k = n + 1; k < full.size(); ++k)
    if (full[k] != GUARD_BYTE) violated("wrote past length + 1", text);
  full.resize(n);
  check_sizes(c, text, full, text.size());

  if (text.find('\0') == std::string_view::npos) {
    std::string terminated(text);
    std::string again(n + 1, '\0');
    if (render(c, again.data(), n + 1, terminated.c_str(), QUOTE_TO_NUL) != n ||
        again.compare(0, n, full) != 0)
      violated("up to the NUL differs from counted", text);
  }

  if (c.style == QS_SHELL_ALWAYS && c.flags == 0 && !c.extra) {
    std::optional<std::string> back = read_shell_word(full, text);
    if (!back || *back != text)
      violated("shell-always does not read back", text);
  }
  // In GB18030 a printable character may end in a backslash, which a C
  // reader of bytes would take for an escape; only the other locales read
  // back byte for byte.
  if ((c.style == QS_C || c.style == QS_C_MAYBE) && !c.extra && locale != 2) {
    bool unquoted = c.style == QS_C_MAYBE || (c.flags & QF_OMIT_QUOTES) != 0;
    std::optional<std::string> back =
        unquoted && (full.empty() || full[0] != '"')
            ? std::optional<std::string>(full)
            : read_marked_literal(full, "\"", "\"", true);
    if (!back || *back != text) violated("c does not read back", text);
  }
  return 0;
}
