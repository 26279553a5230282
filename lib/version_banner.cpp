// The --version banner and the support lines.  Every text but the first
// line and the rights notice goes through the message catalog.
#include "version_banner.h"

#include "build_settings.h"
#include "i18n.h"

// The authors line for each count of names; the last entry serves ten or
// more and names the first nine.
constexpr const char *AUTHOR_FORMATS[] = {
    nullptr,
    N_("Written by %s.\n"),
    N_("Written by %s and %s.\n"),
    N_("Written by %s, %s, and %s.\n"),
    N_("Written by %s, %s, %s,\nand %s.\n"),
    N_("Written by %s, %s, %s,\n%s, and %s.\n"),
    N_("Written by %s, %s, %s,\n%s, %s, and %s.\n"),
    N_("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"),
    N_("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"),
    N_("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"),
    N_("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n"),
};
constexpr size_t MOST_NAMED = 9;
constexpr size_t MOST_READ = 10;

void print_version_banner_counted(FILE *stream, const char *command_name,
                                  const char *package, const char *version,
                                  const char *const *authors, size_t count) {
  if (command_name != nullptr)
    fprintf(stream, "%s (%s) %s\n", command_name, package, version);
  else
    fprintf(stream, "%s %s\n", package, version);

  // The sign is the catalog's, so that a translation may use the symbol.
  fprintf(stream, PACKAGE_RIGHTS_FORMAT, translate("(C)"), PACKAGE_RIGHTS_YEAR);
  fputc('\n', stream);
  fprintf(stream, translate(PACKAGE_LICENCE_NOTICE), PACKAGE_LICENCE_URL);
  fputc('\n', stream);

  if (count == 0) return;
  // Every format takes as many names as it has placeholders; the unused
  // tail of the nine is null and never read.
  const char *names[MOST_NAMED] = {};
  size_t named = count < MOST_NAMED ? count : MOST_NAMED;
  for (size_t i = 0; i < named; ++i) names[i] = authors[i];
  size_t form = count < MOST_READ ? count : MOST_READ;
  fprintf(stream, translate(AUTHOR_FORMATS[form]), names[0], names[1], names[2],
          names[3], names[4], names[5], names[6], names[7], names[8]);
}

void print_version_banner_list(FILE *stream, const char *command_name,
                               const char *package, const char *version,
                               const char *const *authors) {
  size_t count = 0;
  while (authors[count] != nullptr) ++count;
  print_version_banner_counted(stream, command_name, package, version, authors,
                               count);
}

// Reads at most ten names, so the null pointer after a tenth is optional.
void print_version_banner_va(FILE *stream, const char *command_name,
                             const char *package, const char *version,
                             va_list authors) {
  const char *names[MOST_READ];
  size_t count = 0;
  while (count < MOST_READ) {
    const char *name = va_arg(authors, const char *);
    if (name == nullptr) break;
    names[count++] = name;
  }
  print_version_banner_counted(stream, command_name, package, version, names,
                               count);
}

void print_version_banner(FILE *stream, const char *command_name,
                          const char *package, const char *version, ...) {
  va_list authors;
  va_start(authors, version);
  print_version_banner_va(stream, command_name, package, version, authors);
  va_end(authors);
}

void print_support_lines() {
  putchar('\n');
  printf(translate("Report bugs to: %s\n"), PACKAGE_REPORT_ADDRESS);
  printf(translate("%s home page: <%s>\n"), PACKAGE_NAME, PACKAGE_HOME_PAGE);
  printf(translate("General help using Orvo software: <%s>\n"),
         PACKAGE_GENERAL_HELP);
}
