// The locale and the message domain of a program: set from the environment
// at once, or deferred until the first piece of work that needs them.
#pragma once

// Non-null while a deferred set-up is pending: the domain to bind.
extern const char *pending_locale_domain;

// Sets the locale from the environment (setlocale(LC_ALL, "")), binds the
// message domain to directory and makes it the current domain.  The strings
// are not copied.  errno is preserved.
void load_locale(const char *domain, const char *directory);

// Leaves the same set-up for the first need_locale call.  A program that
// never calls this keeps whatever locale it set itself, so need_locale is
// a no-op for it (the unit tests rely on that).
void defer_locale(const char *domain, const char *directory);

void load_pending_locale();

// Called before anything reads the locale or the message catalog: message
// lookups, quoting, the locale probes, help and version texts, operands
// that read differently in different locales.  errno is preserved.
inline void need_locale() {
  if (pending_locale_domain != nullptr) load_pending_locale();
}
