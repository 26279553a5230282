// The installed runcap in German.  The binary under test comes from the
// staged install (see CMakeLists.txt), which binds to the catalogs it
// installed itself; the expected texts are looked up in those same catalogs
// by this process, so a message the program fails to translate, or prints
// out of order, shows as a difference.
#include <gtest/gtest.h>
#include <libintl.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "harness.h"
#include "test_locale.h"

namespace {

constexpr char GERMAN[] = "de_DE.UTF-8";

std::string format(const char *fmt, const std::string &a = "",
                   const std::string &b = "") {
  char buffer[4096];
  snprintf(buffer, sizeof buffer, fmt, a.c_str(), b.c_str());
  return buffer;
}

class InstalledRuncapTest : public LocaleTest {
 protected:
  void SetUp() override {
    REQUIRE_LOCALE(GERMAN);
    bindtextdomain(PACKAGE_DOMAIN, STAGED_LOCALEDIR);
    textdomain(PACKAGE_DOMAIN);
  }

  // The catalog's translation, which must differ from the English text.
  std::string german(const char *english) {
    const char *text = dcgettext(PACKAGE_DOMAIN, english, LC_MESSAGES);
    EXPECT_STRNE(text, english) << "not translated";
    return text;
  }

  cli::RunResult run(std::vector<std::string> args,
                     const char *locale = GERMAN) {
    cli::RunOptions options;
    options.program = STAGED_RUNCAP;
    options.args = std::move(args);
    options.env["LC_ALL"] = locale;
    return cli::run(options);
  }

  std::string try_help() {
    return format(german("Try '%s --help' for more information.\n").c_str(),
                  "runcap");
  }
};

// The golden English help text up to the documentation trailer is cut into
// the longest runs of whole lines that the catalog translates (the name as
// invoked written %s there, as in the catalog), each of which is replaced
// by its translation; the trailer comes from its own messages.
TEST_F(InstalledRuncapTest, HelpTextIsTheCatalogsInOrder) {
  const std::string golden = cli::golden_help();
  const size_t trailer = golden.find("\n@PACKAGE_NAME@ online help");
  ASSERT_NE(trailer, std::string::npos) << golden;
  std::string body = std::regex_replace(golden.substr(0, trailer),
                                        std::regex("@PROGRAM@"), "%s");
  std::string expected;
  for (size_t at = 0; at < body.size();) {
    size_t run_end = std::string::npos;
    for (size_t end = body.find('\n', at); end != std::string::npos;
         end = body.find('\n', end + 1)) {
      const std::string lines = body.substr(at, end + 1 - at);
      if (dcgettext(PACKAGE_DOMAIN, lines.c_str(), LC_MESSAGES) != lines)
        run_end = end + 1;
    }
    ASSERT_NE(run_end, std::string::npos)
        << "not translated: " << body.substr(at, body.find('\n', at) - at);
    expected +=
        std::regex_replace(german(body.substr(at, run_end - at).c_str()),
                           std::regex("%s"), "runcap");
    at = run_end;
  }
  expected += format(german("\n%s online help: <%s>\n").c_str(), PACKAGE_NAME,
                     PACKAGE_HOME_PAGE);
  expected +=
      german("Report any translation bugs to <" PACKAGE_TRANSLATION_TEAM ">\n");
  expected += format(german("Full documentation <%s%s>\n").c_str(),
                     PACKAGE_HOME_PAGE, "runcap");
  expected += format(
      german("or available locally via: info '(basekit) %s%s'\n").c_str(),
      "runcap", " invocation");

  cli::RunResult r = run({"--help"});
  EXPECT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.out.rfind("Aufruf: runcap [OPTION] DAUER BEFEHL [ARG]...\n", 0),
            0u)
      << r.out;
}

// The German help keeps the English layout: as many lines, each indented as
// its English line, the option names in the same places, and no line wider
// than the terminal's 80 columns.
TEST_F(InstalledRuncapTest, HelpTextKeepsTheEnglishLayout) {
  const std::vector<std::string> english =
      cli::split_lines(run({"--help"}, "C").out);
  const std::vector<std::string> german_lines =
      cli::split_lines(run({"--help"}).out);
  ASSERT_EQ(german_lines.size(), english.size());
  const std::regex option_head("^ +(-[a-z], )?--[a-z-]+");
  for (size_t i = 0; i < english.size(); ++i) {
    const std::string &en = english[i];
    const std::string &de = german_lines[i];
    EXPECT_EQ(de.find_first_not_of(' '), en.find_first_not_of(' '))
        << "line " << i + 1 << ":\n"
        << en << "\n"
        << de;
    std::smatch en_head, de_head;
    if (std::regex_search(en, en_head, option_head)) {
      ASSERT_TRUE(std::regex_search(de, de_head, option_head)) << de;
      EXPECT_EQ(de_head.str(), en_head.str());
    }
    size_t columns = 0;
    for (unsigned char c : de) columns += (c & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << de;
  }
}

TEST_F(InstalledRuncapTest, DiagnosticsQuoteOperandsWithGermanMarks) {
  cli::RunResult bad_signal = run({"-s", "FOO", "1", "true"});
  EXPECT_EQ(bad_signal.exit_status(), 125) << bad_signal.describe();
  EXPECT_EQ(bad_signal.err,
            "runcap: \u201EFOO\u201C: ungültiges Signal\n" + try_help());

  cli::RunResult bad_duration = run({"1x", "true"});
  EXPECT_EQ(bad_duration.exit_status(), 125) << bad_duration.describe();
  EXPECT_EQ(bad_duration.err,
            "runcap: ungültige Zeitspanne \u201E1x\u201C\n" + try_help());

  cli::RunResult missing = run({"1", "no-such-command-for-runcap"});
  EXPECT_EQ(missing.exit_status(), 127) << missing.describe();
  EXPECT_EQ(missing.err,
            "runcap: Befehl \u201Eno-such-command-for-runcap\u201C konnte "
            "nicht ausgeführt werden: " +
                std::string(strerror(ENOENT)) + "\n");
}

// A comma is the German decimal separator: 0,5 is half a second, so the
// limit expires long before the command's own end.  In the C locale the
// same operand is not a number.
TEST_F(InstalledRuncapTest, AcceptsTheDecimalComma) {
  cli::RunResult quick = run({"2,5", "true"});
  EXPECT_EQ(quick.exit_status(), 0) << quick.describe();
  EXPECT_EQ(quick.err, "");

  cli::RunResult expired = run({"-v", "0,5", "sleep", "30"});
  EXPECT_EQ(expired.exit_status(), 124) << expired.describe();
  EXPECT_LT(expired.seconds, 4.0);
  EXPECT_EQ(expired.err,
            "runcap: sende Signal TERM an Befehl \u201Esleep\u201C\n");

  cli::RunResult c_locale = run({"2,5", "true"}, "C");
  EXPECT_EQ(c_locale.exit_status(), 125) << c_locale.describe();
  EXPECT_EQ(c_locale.err.rfind("runcap: invalid time interval '2,5'\n", 0), 0u)
      << c_locale.err;
}

// Where the German reading stops at a full stop, the C locale reads on.
TEST_F(InstalledRuncapTest, RetriesAFullStopInTheCLocale) {
  for (const char *operand : {"2.5", "0.05m", "1.5s"}) {
    cli::RunResult r = run({operand, "true"});
    EXPECT_EQ(r.exit_status(), 0) << operand << ": " << r.describe();
    EXPECT_EQ(r.err, "") << operand;
  }
  cli::RunResult expired = run({"0.5", "sleep", "30"});
  EXPECT_EQ(expired.exit_status(), 124) << expired.describe();
  EXPECT_LT(expired.seconds, 4.0);
}

TEST_F(InstalledRuncapTest, VersionBannerHasTheCopyrightSign) {
  std::string expected =
      std::string("runcap (") + PACKAGE_NAME + ") " + PACKAGE_VERSION + "\n";
  char rights[512];
  snprintf(rights, sizeof rights, PACKAGE_RIGHTS_FORMAT, "\u00A9",
           PACKAGE_RIGHTS_YEAR);
  expected += std::string(rights) + "\n";
  expected +=
      format(german(PACKAGE_LICENCE_NOTICE).c_str(), PACKAGE_LICENCE_URL);
  expected += "\n";
  expected += format(german("Written by %s.\n").c_str(), PACKAGE_AUTHOR);

  cli::RunResult r = run({"--version"});
  EXPECT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(dcgettext(PACKAGE_DOMAIN, "(C)", LC_MESSAGES),
            std::string("\u00A9"));
}

// The catalogs do not reach a C-locale run.
TEST_F(InstalledRuncapTest, StaysEnglishInTheCLocale) {
  cli::RunResult r = run({"-s", "FOO", "1", "true"}, "C");
  EXPECT_EQ(r.exit_status(), 125);
  EXPECT_EQ(r.err.rfind("runcap: 'FOO': invalid signal\n", 0), 0u) << r.err;
}

}  // namespace
