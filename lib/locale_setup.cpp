// Setting the locale from the environment, now or on first use.  A
// supervisor's success path reads no message, quotes nothing and converts
// only operands that read alike in every locale, so it need not pay for
// loading the locale's category files.
#include "locale_setup.h"

#include <errno.h>
#include <libintl.h>
#include <locale.h>

const char *pending_locale_domain = nullptr;
static const char *pending_locale_directory = nullptr;

void load_locale(const char *domain, const char *directory) {
  int saved_errno = errno;
  setlocale(LC_ALL, "");
  bindtextdomain(domain, directory);
  textdomain(domain);
  errno = saved_errno;
}

void defer_locale(const char *domain, const char *directory) {
  pending_locale_domain = domain;
  pending_locale_directory = directory;
}

// The pending mark is dropped first, so that nothing the set-up itself
// calls could start it again.
void load_pending_locale() {
  const char *domain = pending_locale_domain;
  pending_locale_domain = nullptr;
  load_locale(domain, pending_locale_directory);
}
