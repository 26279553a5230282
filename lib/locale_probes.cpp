// Locale probes: read-only queries on the locale that setlocale established
// (each first loads the part of a deferred locale that it reads, so that it
// answers for the user's).
#include "locale_probes.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include "locale_setup.h"

const char *current_charset_name() {
  need_locale();
  const char *name = nl_langinfo(CODESET);
  return name == nullptr || name[0] == '\0' ? "ASCII" : name;
}

// In the C and POSIX locales every byte is a character of its own, even
// where the C library's mbrtowc rejects bytes above 0x7F.
size_t decode_multibyte_char(wchar_t *wide_out, const char *bytes, size_t n,
                             mbstate_t *state) {
  need_locale();
  wchar_t local;
  wchar_t *out = wide_out != nullptr ? wide_out : &local;
  size_t r = mbrtowc(out, bytes, n, state);
  if (r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2)) return r;
  if (n == 0 || locale_is_not_c(LC_CTYPE)) return r;
  *out = static_cast<unsigned char>(bytes[0]);
  return 1;
}

bool locale_is_not_c(int category) {
  // A name that does not fit counts as C: a caller that cannot tell must
  // fall back to the byte-per-character view.
  char name[257];
  if (copy_locale_name(category, name, sizeof name) != 0) return false;
  return strcmp(name, "C") != 0 && strcmp(name, "POSIX") != 0;
}

int copy_locale_name(int category, char *buffer, size_t size) {
  need_locale_category(category);
  const char *name = setlocale(category, nullptr);
  if (name == nullptr) {
    if (size != 0) buffer[0] = '\0';
    return EINVAL;
  }
  size_t length = strlen(name);
  if (length < size) {
    memcpy(buffer, name, length + 1);
    return 0;
  }
  if (size != 0) {
    memcpy(buffer, name, size - 1);
    buffer[size - 1] = '\0';
  }
  return ERANGE;
}

const char *query_locale_name(int category) {
  need_locale_category(category);
  return setlocale(category, nullptr);
}
