// Loading the locale now or on first use: what a load sets, which uses load
// a deferred locale and which do not, that it happens once, and that errno
// survives it.
#include "locale_setup.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <stdlib.h>

#include <clocale>
#include <cwchar>
#include <functional>
#include <string>

#include "duration.h"
#include "i18n.h"
#include "locale_probes.h"
#include "quote.h"
#include "signal_names.h"
#include "test_locale.h"
#include "usage.h"

// The duration parser's usage exit; no operand below is rejected.
[[noreturn]] void show_usage(int) {
  abort();
}

namespace {

constexpr char DOMAIN[] = "basekit";
// A catalog that translates only "(C)", to "©".
constexpr char CATALOGS[] = TEST_CATALOG_ROOT "/copyright_sign";
constexpr char USER_LOCALE[] = "de_DE.UTF-8";

std::string current_locale() {
  return std::setlocale(LC_ALL, nullptr);
}

// The environment names USER_LOCALE; the process starts in C.
class LocaleSetupTest : public LocaleTest {
 protected:
  void SetUp() override {
    if (!set_test_locale(USER_LOCALE))
      GTEST_SKIP() << USER_LOCALE << " is not available";
    std::setlocale(LC_ALL, "C");
    setenv("LC_ALL", USER_LOCALE, 1);
  }
  void TearDown() override {
    pending_locale_domain = nullptr;
    unsetenv("LC_ALL");
    LocaleTest::TearDown();
  }
};

TEST_F(LocaleSetupTest, LoadSetsLocaleDomainAndCatalogsAndKeepsErrno) {
  errno = EILSEQ;
  load_locale(DOMAIN, CATALOGS);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(current_locale(), USER_LOCALE);
  EXPECT_STREQ(textdomain(nullptr), DOMAIN);
  EXPECT_STREQ(bindtextdomain(DOMAIN, nullptr), CATALOGS);
  EXPECT_STREQ(translate("(C)"), "\xc2\xa9");
}

// A program that defers nothing keeps the locale it set itself, whatever
// the environment says: the library's own uses load nothing.
TEST_F(LocaleSetupTest, NothingDeferredLeavesTheLocaleAlone) {
  translate("(C)");
  quote_for_message("x");
  need_locale();
  EXPECT_EQ(current_locale(), "C");
}

struct Use {
  const char *name;
  std::function<void()> call;
  bool loads;
};

const Use USES[] = {
    {"translate", [] { EXPECT_STREQ(translate("(C)"), "\xc2\xa9"); }, true},
    {"quote_for_message",
     [] { EXPECT_STREQ(quote_for_message("x"), "\xe2\x80\x98x\xe2\x80\x99"); },
     true},
    {"c-style quoting", [] { quote_in_style(QS_C, "x"); }, true},
    {"current_charset_name",
     [] { EXPECT_STREQ(current_charset_name(), "UTF-8"); }, true},
    {"decode_multibyte_char",
     [] {
       mbstate_t state{};
       wchar_t wide;
       EXPECT_EQ(decode_multibyte_char(&wide, "\xc3\xa9", 2, &state), 2u);
     },
     true},
    {"locale_is_not_c", [] { EXPECT_TRUE(locale_is_not_c(LC_CTYPE)); }, true},
    {"copy_locale_name",
     [] {
       char name[64];
       EXPECT_EQ(copy_locale_name(LC_NUMERIC, name, sizeof name), 0);
       EXPECT_STREQ(name, USER_LOCALE);
     },
     true},
    {"query_locale_name",
     [] { EXPECT_STREQ(query_locale_name(LC_CTYPE), USER_LOCALE); }, true},
    {"comma duration", [] { EXPECT_EQ(duration_from_text("2,5"), 2.5); }, true},
    {"hexadecimal duration", [] { EXPECT_EQ(duration_from_text("0x10"), 16); },
     true},
    {"integer duration", [] { EXPECT_EQ(duration_from_text("10m"), 600); },
     false},
    {"plain fraction", [] { EXPECT_EQ(duration_from_text("2.5m"), 150); },
     false},
    {"signal name",
     [] {
       char name[SIGNAL_NAME_BUFFER_SIZE];
       EXPECT_EQ(signal_from_operand("hup", name), 1);
     },
     false},
    {"non-ASCII signal operand",
     [] {
       char name[SIGNAL_NAME_BUFFER_SIZE];
       testing::internal::CaptureStderr();
       EXPECT_EQ(signal_from_operand("\xc3\xa9", name), -1);
       std::string err = testing::internal::GetCapturedStderr();
       EXPECT_NE(err.find("\xe2\x80\x98\xc3\xa9\xe2\x80\x99"),
                 std::string::npos)
           << err;
     },
     true},
};

TEST_F(LocaleSetupTest, DeferredLocaleLoadsAtTheFirstUseThatNeedsIt) {
  for (const Use &use : USES) {
    SCOPED_TRACE(use.name);
    std::setlocale(LC_ALL, "C");
    defer_locale(DOMAIN, CATALOGS);
    use.call();
    EXPECT_EQ(current_locale(), use.loads ? USER_LOCALE : "C");
    EXPECT_EQ(pending_locale_domain == nullptr, use.loads);
    pending_locale_domain = nullptr;
  }
}

TEST_F(LocaleSetupTest, DeferredLocaleLoadsOnce) {
  defer_locale(DOMAIN, CATALOGS);
  need_locale();
  EXPECT_EQ(current_locale(), USER_LOCALE);
  std::setlocale(LC_ALL, "C");
  need_locale();
  translate("(C)");
  EXPECT_EQ(current_locale(), "C");
}

// setlocale sets errno when the environment names a locale that does not
// exist; a report that names the caller's error must not see that.
TEST_F(LocaleSetupTest, DeferredLoadKeepsErrno) {
  for (const char *environment : {USER_LOCALE, "xx_XX.UTF-8"}) {
    SCOPED_TRACE(environment);
    setenv("LC_ALL", environment, 1);
    defer_locale(DOMAIN, CATALOGS);
    errno = EILSEQ;
    need_locale();
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(pending_locale_domain, nullptr);
  }
}

}  // namespace
