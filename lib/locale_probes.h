// Small queries on the current locale, used by the quoting engine.
#pragma once

#include <cstddef>
#include <cwchar>

// nl_langinfo(CODESET), or "ASCII" when that is null or empty.
const char *current_charset_name();
// mbrtowc, except that in a C or POSIX LC_CTYPE an undecodable byte decodes
// as itself (one byte, wide value 0..255).  wide_out may be null.
size_t decode_multibyte_char(wchar_t *wide_out, const char *bytes, size_t n,
                             mbstate_t *state);
// True when the category's locale is named something other than C or POSIX.
bool locale_is_not_c(int category);
// Copies the category's locale name: 0, ERANGE when truncated, EINVAL when
// the C library gives no name.
int copy_locale_name(int category, char *buffer, size_t size);
const char *query_locale_name(int category);
