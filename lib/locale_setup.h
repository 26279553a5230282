// The locale and the message domain of a program: set from the environment
// at once, or deferred and then set a part at a time, each part when the
// first piece of work that needs it comes.  What the program shows is the
// same either way.
#pragma once

// The parts of a deferred set-up.
enum LocalePart : unsigned {
  // LC_CTYPE and LC_MESSAGES, and the message domain bound: message
  // lookups (the program's and the C library's, strerror's), quoting,
  // help and version texts.
  LOCALE_PART_TEXT = 1,
  // LC_NUMERIC: numbers read with the user's decimal separator.
  LOCALE_PART_NUMBERS = 2,
  // Every other category: only a query that names one needs them.
  LOCALE_PART_OTHERS = 4,
  LOCALE_PART_ALL = 7,
};

// The parts a deferred set-up has still to do (0 when nothing is pending).
extern unsigned pending_locale_parts;

// Sets the locale from the environment (setlocale(LC_ALL, "")), binds the
// message domain to directory and makes it the current domain.  The strings
// are not copied.  errno is preserved.
void load_locale(const char *domain, const char *directory);

// Leaves the same set-up to the need_* calls below, part by part.  A
// program that never calls this keeps whatever locale it set itself, so
// they are no-ops for it (the unit tests rely on that).
void defer_locale(const char *domain, const char *directory);

// Does the pending ones among parts.  The first call also decides, once
// for the run, whether setlocale(LC_ALL, "") would have failed as a whole
// (some category names a locale that does not exist): then every category
// stays "C", as it would have.  errno is preserved.
void load_pending_locale(unsigned parts);

// A diagnostic, a quoted text or a help or version text is coming.
inline void need_locale() {
  if ((pending_locale_parts & LOCALE_PART_TEXT) != 0)
    load_pending_locale(LOCALE_PART_TEXT);
}

// A number is about to be read with the user's decimal separator.
inline void need_numeric_locale() {
  if ((pending_locale_parts & LOCALE_PART_NUMBERS) != 0)
    load_pending_locale(LOCALE_PART_NUMBERS);
}

// Something is about to query the category (LC_ALL: every category).
void need_locale_category(int category);
