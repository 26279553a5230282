// Setting the locale from the environment, now or a part at a time on first
// use.  A supervisor's success path reads no message, quotes nothing and
// converts only operands that read alike in every locale, so it loads no
// category at all; a diagnostic needs LC_CTYPE and LC_MESSAGES, a decimal
// comma only LC_NUMERIC.  No path needs LC_COLLATE, whose table is the
// largest.
//
// setlocale(LC_ALL, "") at start-up fails as a unit: when any category
// names a locale that cannot be loaded, every category stays "C".  Loading
// parts later gives the same outcome because the first load decides, once
// for the run, whether that would have happened:
// - the categories it loads are set by setlocale itself, whose failure
//   decides for them;
// - each other category is probed by setting it from the environment and
//   at once back to "C", so that setlocale's own rules (locale archive,
//   LOCPATH, aliases, normalised codeset names) decide, but only when the
//   environment gives it a name that none of the categories loaded now
//   (nor an earlier probe) uses: a locale is installed whole (the archive
//   takes only complete sets, localedef writes every category), so a name
//   that loads for one category loads for all.
// Probing every category would cost what loading in parts saves: in a fresh
// process a probe of one category costs what setting it does (10 to 30
// microseconds here, the opening and mapping of its file, after some 60
// for the first category of all), so ten probes cost what
// setlocale(LC_ALL, "") does; bench/locale_parts.cpp measures it.  With
// LANG alone or LC_ALL, as most environments have it, no probe is made.
// (newlocale of the one category would probe as well, but the C library
// leaks its copy of LOCPATH on every call.)
#include "locale_setup.h"

#include <errno.h>
#include <libintl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>

unsigned pending_locale_parts = 0;

namespace {

struct Category {
  int id;
  const char *variable;
  LocalePart part;
};

constexpr Category CATEGORIES[] = {
    {LC_CTYPE, "LC_CTYPE", LOCALE_PART_TEXT},
    {LC_MESSAGES, "LC_MESSAGES", LOCALE_PART_TEXT},
    {LC_NUMERIC, "LC_NUMERIC", LOCALE_PART_NUMBERS},
    {LC_TIME, "LC_TIME", LOCALE_PART_OTHERS},
    {LC_COLLATE, "LC_COLLATE", LOCALE_PART_OTHERS},
    {LC_MONETARY, "LC_MONETARY", LOCALE_PART_OTHERS},
    {LC_PAPER, "LC_PAPER", LOCALE_PART_OTHERS},
    {LC_NAME, "LC_NAME", LOCALE_PART_OTHERS},
    {LC_ADDRESS, "LC_ADDRESS", LOCALE_PART_OTHERS},
    {LC_TELEPHONE, "LC_TELEPHONE", LOCALE_PART_OTHERS},
    {LC_MEASUREMENT, "LC_MEASUREMENT", LOCALE_PART_OTHERS},
    {LC_IDENTIFICATION, "LC_IDENTIFICATION", LOCALE_PART_OTHERS},
};
#ifdef __LC_LAST
// Every category that setlocale(LC_ALL, "") sets is in the table.
static_assert(std::size(CATEGORIES) == __LC_LAST - 1);
#endif

const char *deferred_domain = nullptr;
const char *deferred_directory = nullptr;

// Whether setlocale(LC_ALL, "") would have set every category.
enum class WholeLocale { UNDECIDED, LOADS, FAILS };
WholeLocale whole_locale = WholeLocale::UNDECIDED;

// The name setlocale(category, "") looks for: LC_ALL, else the category's
// own variable, else LANG, an empty value counting as unset; "C" when none
// is set.
const char *name_in_environment(const Category &c) {
  for (const char *variable : {"LC_ALL", c.variable, "LANG"}) {
    const char *name = getenv(variable);
    if (name != nullptr && name[0] != '\0') return name;
  }
  return "C";
}

bool is_built_in(const char *name) {
  return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}

bool is_listed(const char *const *names, size_t count, const char *name) {
  for (size_t i = 0; i < count; i++)
    if (strcmp(names[i], name) == 0) return true;
  return false;
}

// Whether every category outside parts loads, judged as the comment at the
// top says.
bool other_categories_load(unsigned parts) {
  const char *known[std::size(CATEGORIES)];
  size_t count = 0;
  for (const Category &c : CATEGORIES)
    if ((c.part & parts) != 0) known[count++] = name_in_environment(c);
  for (const Category &c : CATEGORIES) {
    if ((c.part & parts) != 0) continue;
    const char *name = name_in_environment(c);
    if (is_built_in(name) || is_listed(known, count, name)) continue;
    if (setlocale(c.id, "") == nullptr) return false;
    setlocale(c.id, "C");
    known[count++] = name;
  }
  return true;
}

bool set_from_environment(unsigned parts) {
  for (const Category &c : CATEGORIES)
    if ((c.part & parts) != 0 && setlocale(c.id, "") == nullptr) return false;
  return true;
}

void set_to_c(unsigned parts) {
  for (const Category &c : CATEGORIES)
    if ((c.part & parts) != 0) setlocale(c.id, "C");
}

}  // namespace

void load_locale(const char *domain, const char *directory) {
  int saved_errno = errno;
  setlocale(LC_ALL, "");
  bindtextdomain(domain, directory);
  textdomain(domain);
  errno = saved_errno;
}

void defer_locale(const char *domain, const char *directory) {
  deferred_domain = domain;
  deferred_directory = directory;
  whole_locale = WholeLocale::UNDECIDED;
  pending_locale_parts = LOCALE_PART_ALL;
}

// The parts are dropped from the pending ones first, so that nothing the
// set-up itself calls could start them again.  A category that fails here
// (its locale is missing, or installed in part) puts back to "C" every
// category set so far, as the whole load would have left them.
void load_pending_locale(unsigned parts) {
  int saved_errno = errno;
  parts &= pending_locale_parts;
  pending_locale_parts &= ~parts;
  if (whole_locale == WholeLocale::UNDECIDED)
    whole_locale =
        other_categories_load(parts) ? WholeLocale::LOADS : WholeLocale::FAILS;
  if (whole_locale == WholeLocale::LOADS && !set_from_environment(parts)) {
    whole_locale = WholeLocale::FAILS;
    set_to_c(LOCALE_PART_ALL & ~pending_locale_parts);
  }
  if ((parts & LOCALE_PART_TEXT) != 0) {
    bindtextdomain(deferred_domain, deferred_directory);
    textdomain(deferred_domain);
  }
  errno = saved_errno;
}

void need_locale_category(int category) {
  unsigned parts = LOCALE_PART_ALL;
  for (const Category &c : CATEGORIES)
    if (c.id == category) parts = c.part;
  if ((pending_locale_parts & parts) != 0) load_pending_locale(parts);
}
