// The version banner through each of its four entry points, and the support
// lines.  Output is collected in memory streams and compared whole.
#include "version_banner.h"

#include <gtest/gtest.h>
#include <libintl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "test_locale.h"

namespace {

constexpr const char *NAMES[] = {"Ann", "Bo",  "Cy",  "Di", "Ed", "Flo",
                                 "Gus", "Hal", "Ida", "Jo", "Kit"};
constexpr size_t NAME_COUNT = std::size(NAMES);

// The authors line expected for each count 0 to 11.
constexpr const char *AUTHOR_LINES[] = {
    "",
    "Written by Ann.\n",
    "Written by Ann and Bo.\n",
    "Written by Ann, Bo, and Cy.\n",
    "Written by Ann, Bo, Cy,\nand Di.\n",
    "Written by Ann, Bo, Cy,\nDi, and Ed.\n",
    "Written by Ann, Bo, Cy,\nDi, Ed, and Flo.\n",
    "Written by Ann, Bo, Cy,\nDi, Ed, Flo, and Gus.\n",
    "Written by Ann, Bo, Cy,\nDi, Ed, Flo, Gus,\nand Hal.\n",
    "Written by Ann, Bo, Cy,\nDi, Ed, Flo, Gus,\nHal, and Ida.\n",
    "Written by Ann, Bo, Cy,\nDi, Ed, Flo, Gus,\nHal, Ida, and others.\n",
    "Written by Ann, Bo, Cy,\nDi, Ed, Flo, Gus,\nHal, Ida, and others.\n",
};
static_assert(std::size(AUTHOR_LINES) == NAME_COUNT + 1);

// Runs print into a memory stream and returns what it wrote.
std::string capture(const std::function<void(FILE *)> &print) {
  char *data = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&data, &size);
  print(stream);
  fclose(stream);
  std::string text(data, size);
  free(data);
  return text;
}

std::string format_setting(const char *format, const char *text, int number) {
  char buffer[512];
  snprintf(buffer, sizeof buffer, format, text, number);
  return buffer;
}

// Everything before the authors line: the first line, the rights notice
// with the given sign, the licence notice and a blank line.
std::string expected_head(const std::string &first_line, const char *sign) {
  char licence[512];
  snprintf(licence, sizeof licence, PACKAGE_LICENCE_NOTICE,
           PACKAGE_LICENCE_URL);
  return first_line +
         format_setting(PACKAGE_RIGHTS_FORMAT, sign, PACKAGE_RIGHTS_YEAR) +
         "\n" + licence + "\n";
}

// Calls the va_list entry point with the arguments of this call.
void banner_through_va(FILE *stream, const char *command, const char *package,
                       const char *version, ...) {
  va_list authors;
  va_start(authors, version);
  print_version_banner_va(stream, command, package, version, authors);
  va_end(authors);
}

enum class Entry { COUNTED, LIST, VA, VARIADIC };

struct BannerCase {
  Entry entry;
  size_t count;
};

void PrintTo(const BannerCase &c, std::ostream *os) {
  constexpr const char *entry_names[] = {"counted", "list", "va", "variadic"};
  *os << entry_names[static_cast<int>(c.entry)] << " with " << c.count
      << " names";
}

std::string banner(Entry entry, size_t count, const char *command) {
  // The names followed by null pointers: a list ends at its first null.
  const char *list[NAME_COUNT + 1] = {};
  for (size_t i = 0; i < count; ++i) list[i] = NAMES[i];
  const char *pkg = "Orvo basekit";
  const char *ver = "1.2.3";
  return capture([&](FILE *f) {
    switch (entry) {
      case Entry::COUNTED:
        print_version_banner_counted(f, command, pkg, ver, list, count);
        break;
      case Entry::LIST:
        print_version_banner_list(f, command, pkg, ver, list);
        break;
      case Entry::VA:
        banner_through_va(f, command, pkg, ver, list[0], list[1], list[2],
                          list[3], list[4], list[5], list[6], list[7], list[8],
                          list[9], list[10], nullptr);
        break;
      case Entry::VARIADIC:
        print_version_banner(f, command, pkg, ver, list[0], list[1], list[2],
                             list[3], list[4], list[5], list[6], list[7],
                             list[8], list[9], list[10], nullptr);
        break;
    }
  });
}

class BannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(BannerTest, CreditsAuthors) {
  const BannerCase &c = GetParam();
  EXPECT_EQ(banner(c.entry, c.count, "runcap"),
            expected_head("runcap (Orvo basekit) 1.2.3\n", "(C)") +
                AUTHOR_LINES[c.count]);
}

std::vector<BannerCase> all_banner_cases() {
  std::vector<BannerCase> cases;
  for (Entry e : {Entry::COUNTED, Entry::LIST, Entry::VA, Entry::VARIADIC})
    for (size_t n = 0; n <= NAME_COUNT; ++n) cases.push_back({e, n});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, BannerTest,
                         ::testing::ValuesIn(all_banner_cases()));

TEST(Banner, NullCommandName) {
  for (Entry e : {Entry::COUNTED, Entry::LIST, Entry::VA, Entry::VARIADIC})
    EXPECT_EQ(banner(e, 1, nullptr),
              expected_head("Orvo basekit 1.2.3\n", "(C)") + AUTHOR_LINES[1]);
}

TEST(Banner, HeadHasFixedShape) {
  std::string head = banner(Entry::COUNTED, 0, "runcap");
  std::string rights = "Copyright (C) " + std::to_string(PACKAGE_RIGHTS_YEAR);
  EXPECT_EQ(head.find("runcap (Orvo basekit) 1.2.3\n" + rights), 0u);
  // First line, rights, three licence lines, blank line.
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 6);
  EXPECT_EQ(head.substr(head.size() - 2), "\n\n");
  EXPECT_NE(head.find(PACKAGE_LICENCE_URL), std::string::npos);
}

// A counted list is taken at its word: ten or more names, null or not
// after them, name nine and then "others".
TEST(Banner, CountedIgnoresNamesPastNine) {
  const char *with_null[] = {"Ann", "Bo",  "Cy",  "Di",  "Ed",
                             "Flo", "Gus", "Hal", "Ida", nullptr};
  std::string text = capture([&](FILE *f) {
    print_version_banner_counted(f, "runcap", "Orvo basekit", "1.2.3",
                                 with_null, 10);
  });
  EXPECT_EQ(text, expected_head("runcap (Orvo basekit) 1.2.3\n", "(C)") +
                      AUTHOR_LINES[10]);
}

// No more than ten names are read: the null pointer after the tenth may be
// left out.
void banner_without_sentinel(FILE *stream, ...) {
  va_list authors;
  va_start(authors, stream);
  print_version_banner_va(stream, "runcap", "Orvo basekit", "1.2.3", authors);
  va_end(authors);
}

TEST(Banner, TenNamesNeedNoTerminator) {
  std::string text = capture([](FILE *f) {
    banner_without_sentinel(f, NAMES[0], NAMES[1], NAMES[2], NAMES[3], NAMES[4],
                            NAMES[5], NAMES[6], NAMES[7], NAMES[8], NAMES[9]);
  });
  EXPECT_EQ(text, expected_head("runcap (Orvo basekit) 1.2.3\n", "(C)") +
                      AUTHOR_LINES[10]);
}

TEST(Banner, ListIsCountedToItsEnd) {
  const char *many[40] = {};
  for (int i = 0; i < 39; ++i) many[i] = "X";
  std::string text = capture([&](FILE *f) {
    print_version_banner_list(f, "runcap", "Orvo basekit", "1.2.3", many);
  });
  EXPECT_NE(text.find("X, and others.\n"), std::string::npos);
}

// The test catalog translates only "(C)": the sign changes and the rest of
// the banner stays as built.
TEST_F(LocaleTest, TranslatedCopyrightSign) {
  REQUIRE_LOCALE("de_DE.UTF-8");
  unsetenv("LANGUAGE");
  const char *old_domain = textdomain(nullptr);
  std::string saved_domain = old_domain != nullptr ? old_domain : "messages";
  ASSERT_NE(bindtextdomain("basekit", TEST_CATALOG_ROOT "/copyright_sign"),
            nullptr);
  ASSERT_NE(textdomain("basekit"), nullptr);
  std::string text = banner(Entry::VARIADIC, 2, "runcap");
  textdomain(saved_domain.c_str());
  EXPECT_EQ(text, expected_head("runcap (Orvo basekit) 1.2.3\n", "©") +
                      AUTHOR_LINES[2]);
}

TEST(SupportLines, NameWhereToReportAndFindHelp) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    print_support_lines();
    fflush(stdout);
    _exit(ferror(stdout) ? 1 : 0);
  }
  close(p[1]);
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(p[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(p[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, std::string("\nReport bugs to: ") + PACKAGE_REPORT_ADDRESS +
                      "\nOrvo basekit home page: <" + PACKAGE_HOME_PAGE +
                      ">\nGeneral help using Orvo software: <" +
                      PACKAGE_GENERAL_HELP + ">\n");
}

}  // namespace
