// Test helpers for the quoting module: a readable form of byte strings, and
// a reader that turns an escaping style's rendering back into its text.
// Used by the unit tests and by the fuzz target, so it needs no GoogleTest.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Bytes outside printable ASCII shown as <HH>.
inline std::string shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

// Reads the escape after a backslash at s[i]: C's letters and octal digits,
// or the closing mark, which a backslash before it stands for.
inline bool read_escape(std::string_view s, size_t &i, std::string_view closing,
                        std::string &out) {
  if (!closing.empty() && s.substr(i, closing.size()) == closing) {
    out += closing;
    i += closing.size();
    return true;
  }
  char c = s[i++];
  constexpr std::string_view letters = "abfnrtv\\\"'?";
  constexpr std::string_view values = "\a\b\f\n\r\t\v\\\"'?";
  if (size_t k = letters.find(c); k != std::string_view::npos) {
    out += values[k];
    return true;
  }
  if (c < '0' || c > '7') return false;
  int value = c - '0';
  for (int d = 1; d < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++d)
    value = value * 8 + (s[i++] - '0');
  out += static_cast<char>(value);
  return true;
}

// Reads a rendering between the opening and the closing mark under C
// string-literal rules.  With `adjacent` (the c styles), "" inside joins two
// literals, as the trigraph break writes, and any other double quote there
// is a fault.  Returns nothing when the rendering is malformed.
inline std::optional<std::string> read_marked_literal(std::string_view s,
                                                      std::string_view opening,
                                                      std::string_view closing,
                                                      bool adjacent) {
  if (s.size() < opening.size() + closing.size() ||
      s.substr(0, opening.size()) != opening ||
      s.substr(s.size() - closing.size()) != closing)
    return std::nullopt;
  std::string_view body =
      s.substr(opening.size(), s.size() - opening.size() - closing.size());
  std::string out;
  for (size_t i = 0; i < body.size();) {
    if (body[i] == '\\') {
      if (++i == body.size() || !read_escape(body, i, closing, out))
        return std::nullopt;
    } else if (adjacent && body.substr(i, 2) == "\"\"") {
      i += 2;
    } else if (adjacent && body[i] == '"') {
      return std::nullopt;
    } else {
      out += body[i++];
    }
  }
  return out;
}
