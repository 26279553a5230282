// Loading the locale now or a part at a time on first use: what a load
// sets, which uses load which part of a deferred locale and which load
// nothing, that a part loads once, that loading in parts ends where loading
// everything at once ends (a category that names a missing locale included),
// and that errno survives it.
#include "locale_setup.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
// A second test locale, for environments that mix two.
constexpr char OTHER_LOCALE[] = "en_US.UTF-8";

std::string locale_name(int category = LC_ALL) {
  return std::setlocale(category, nullptr);
}

// Each category with the part of a deferred set-up that sets it.
struct CategoryPart {
  int category;
  const char *variable;
  unsigned part;
};
const CategoryPart CATEGORIES[] = {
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

// The process starts in C, with the text domain of no program.
class LocaleSetupTest : public LocaleTest {
 protected:
  void SetUp() override {
    for (const char *name : {USER_LOCALE, OTHER_LOCALE})
      if (!set_test_locale(name)) GTEST_SKIP() << name << " is not available";
    std::setlocale(LC_ALL, "C");
    textdomain("messages");
    set_environment({{"LC_ALL", USER_LOCALE}});
  }
  void TearDown() override {
    pending_locale_parts = 0;
    set_environment({});
    textdomain("messages");
    LocaleTest::TearDown();
  }
  // Unsets every locale variable, then sets those given.
  static void set_environment(const std::map<std::string, std::string> &env) {
    unsetenv("LC_ALL");
    unsetenv("LANG");
    for (const CategoryPart &c : CATEGORIES) unsetenv(c.variable);
    for (const auto &[name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
  }
};

TEST_F(LocaleSetupTest, LoadSetsLocaleDomainAndCatalogsAndKeepsErrno) {
  errno = EILSEQ;
  load_locale(DOMAIN, CATALOGS);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(locale_name(), USER_LOCALE);
  EXPECT_STREQ(textdomain(nullptr), DOMAIN);
  EXPECT_STREQ(bindtextdomain(DOMAIN, nullptr), CATALOGS);
  EXPECT_STREQ(translate("(C)"), "\xc2\xa9");
}

// A program that defers nothing keeps the locale it set itself, whatever
// the environment says: the library's own uses load nothing.
TEST_F(LocaleSetupTest, NothingDeferredLeavesTheLocaleAlone) {
  translate("(C)");
  quote_for_message("x");
  duration_from_text("0x10");
  need_locale();
  need_numeric_locale();
  need_locale_category(LC_ALL);
  EXPECT_EQ(locale_name(), "C");
  EXPECT_STREQ(textdomain(nullptr), "messages");
}

struct Use {
  const char *name;
  std::function<void()> call;
  unsigned loads;  // the parts
};

const Use USES[] = {
    {"translate", [] { EXPECT_STREQ(translate("(C)"), "\xc2\xa9"); },
     LOCALE_PART_TEXT},
    {"quote_for_message",
     [] { EXPECT_STREQ(quote_for_message("x"), "\xe2\x80\x98x\xe2\x80\x99"); },
     LOCALE_PART_TEXT},
    {"c-style quoting", [] { quote_in_style(QS_C, "x"); }, LOCALE_PART_TEXT},
    {"current_charset_name",
     [] { EXPECT_STREQ(current_charset_name(), "UTF-8"); }, LOCALE_PART_TEXT},
    {"decode_multibyte_char",
     [] {
       mbstate_t state{};
       wchar_t wide;
       EXPECT_EQ(decode_multibyte_char(&wide, "\xc3\xa9", 2, &state), 2u);
     },
     LOCALE_PART_TEXT},
    {"locale_is_not_c", [] { EXPECT_TRUE(locale_is_not_c(LC_CTYPE)); },
     LOCALE_PART_TEXT},
    {"copy_locale_name of LC_NUMERIC",
     [] {
       char name[64];
       EXPECT_EQ(copy_locale_name(LC_NUMERIC, name, sizeof name), 0);
       EXPECT_STREQ(name, USER_LOCALE);
     },
     LOCALE_PART_NUMBERS},
    {"query_locale_name of LC_CTYPE",
     [] { EXPECT_STREQ(query_locale_name(LC_CTYPE), USER_LOCALE); },
     LOCALE_PART_TEXT},
    {"query_locale_name of LC_TIME",
     [] { EXPECT_STREQ(query_locale_name(LC_TIME), USER_LOCALE); },
     LOCALE_PART_OTHERS},
    {"query_locale_name of LC_ALL",
     [] { EXPECT_STREQ(query_locale_name(LC_ALL), USER_LOCALE); },
     LOCALE_PART_ALL},
    {"comma duration", [] { EXPECT_EQ(duration_from_text("2,5"), 2.5); },
     LOCALE_PART_NUMBERS},
    {"hexadecimal duration", [] { EXPECT_EQ(duration_from_text("0x10"), 16); },
     LOCALE_PART_NUMBERS},
    {"integer duration", [] { EXPECT_EQ(duration_from_text("10m"), 600); }, 0},
    {"plain fraction", [] { EXPECT_EQ(duration_from_text("2.5m"), 150); }, 0},
    {"duration without a digit",
     [] { EXPECT_TRUE(std::isinf(duration_from_text("inf"))); }, 0},
    {"signal name",
     [] {
       char name[SIGNAL_NAME_BUFFER_SIZE];
       EXPECT_EQ(signal_from_operand("hup", name), 1);
     },
     0},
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
     LOCALE_PART_TEXT},
};

// Each category is the user's once its part has loaded, and "C" until
// then; the domain is bound with the text part.
TEST_F(LocaleSetupTest, DeferredLocaleLoadsThePartTheFirstUseNeeds) {
  for (const Use &use : USES) {
    SCOPED_TRACE(use.name);
    std::setlocale(LC_ALL, "C");
    textdomain("messages");
    defer_locale(DOMAIN, CATALOGS);
    use.call();
    for (const CategoryPart &c : CATEGORIES)
      EXPECT_EQ(locale_name(c.category),
                (use.loads & c.part) != 0 ? USER_LOCALE : "C")
          << c.variable;
    EXPECT_STREQ(textdomain(nullptr),
                 (use.loads & LOCALE_PART_TEXT) != 0 ? DOMAIN : "messages");
    EXPECT_EQ(pending_locale_parts, LOCALE_PART_ALL & ~use.loads);
  }
}

TEST_F(LocaleSetupTest, EachPartLoadsOnce) {
  defer_locale(DOMAIN, CATALOGS);
  need_locale();
  EXPECT_EQ(locale_name(LC_CTYPE), USER_LOCALE);
  std::setlocale(LC_ALL, "C");
  need_locale();
  translate("(C)");
  EXPECT_EQ(locale_name(), "C");
  // The other parts are still to come.
  need_numeric_locale();
  EXPECT_EQ(locale_name(LC_NUMERIC), USER_LOCALE);
  EXPECT_EQ(locale_name(LC_CTYPE), "C");
  EXPECT_EQ(pending_locale_parts, unsigned{LOCALE_PART_OTHERS});
}

// An environment, and the orders in which parts may be needed.
struct Environment {
  const char *name;
  std::map<std::string, std::string> variables;
};

const Environment ENVIRONMENTS[] = {
    {"LC_ALL", {{"LC_ALL", USER_LOCALE}}},
    {"LANG", {{"LANG", USER_LOCALE}}},
    {"LC_ALL over the rest",
     {{"LC_ALL", USER_LOCALE}, {"LANG", "xx_XX.UTF-8"}, {"LC_TIME", "C"}}},
    {"empty LC_ALL", {{"LC_ALL", ""}, {"LANG", USER_LOCALE}}},
    {"nothing set", {}},
    {"LC_ALL missing", {{"LC_ALL", "xx_XX.UTF-8"}}},
    {"LANG missing", {{"LANG", "xx_XX.UTF-8"}}},
    // What the whole load does with these decides what each part does.
    {"LC_COLLATE missing",
     {{"LANG", USER_LOCALE}, {"LC_COLLATE", "xx_XX.UTF-8"}}},
    {"LC_TIME missing", {{"LANG", USER_LOCALE}, {"LC_TIME", "nonexistent"}}},
    {"LC_MESSAGES missing",
     {{"LANG", USER_LOCALE}, {"LC_MESSAGES", "xx_XX.UTF-8"}}},
    {"LC_NUMERIC missing",
     {{"LANG", USER_LOCALE}, {"LC_NUMERIC", "xx_XX.UTF-8"}}},
    {"LC_CTYPE missing", {{"LANG", USER_LOCALE}, {"LC_CTYPE", "xx_XX"}}},
    {"only the needed categories exist",
     {{"LANG", "xx_XX.UTF-8"},
      {"LC_CTYPE", USER_LOCALE},
      {"LC_MESSAGES", USER_LOCALE},
      {"LC_NUMERIC", USER_LOCALE}}},
    {"a name that cannot be a locale",
     {{"LANG", USER_LOCALE}, {"LC_PAPER", "../x"}}},
    {"two locales mixed",
     {{"LANG", USER_LOCALE},
      {"LC_NUMERIC", OTHER_LOCALE},
      {"LC_TIME", OTHER_LOCALE}}},
    {"messages apart", {{"LANG", OTHER_LOCALE}, {"LC_MESSAGES", USER_LOCALE}}},
    {"C for some", {{"LANG", USER_LOCALE}, {"LC_COLLATE", "POSIX"}}},
    {"another spelling of the codeset",
     {{"LANG", USER_LOCALE}, {"LC_MONETARY", "de_DE.utf8"}}},
};

const std::vector<std::vector<unsigned>> ORDERS = {
    {LOCALE_PART_TEXT, LOCALE_PART_NUMBERS, LOCALE_PART_OTHERS},
    {LOCALE_PART_NUMBERS, LOCALE_PART_TEXT, LOCALE_PART_OTHERS},
    {LOCALE_PART_OTHERS, LOCALE_PART_NUMBERS, LOCALE_PART_TEXT},
};

void need_part(unsigned part) {
  if (part == LOCALE_PART_TEXT) need_locale();
  if (part == LOCALE_PART_NUMBERS) need_numeric_locale();
  if (part == LOCALE_PART_OTHERS) need_locale_category(LC_TIME);
}

// setlocale(LC_ALL, "") either sets every category from the environment
// or, when one of them names a locale that does not load, none: after each
// part, its categories are what the whole load made them, the others "C".
TEST_F(LocaleSetupTest, PartsEndWhereTheWholeLoadEnds) {
  for (const Environment &e : ENVIRONMENTS) {
    SCOPED_TRACE(e.name);
    set_environment(e.variables);
    std::setlocale(LC_ALL, "C");
    bool whole_loads = std::setlocale(LC_ALL, "") != nullptr;
    std::map<int, std::string> whole;
    for (const CategoryPart &c : CATEGORIES)
      whole[c.category] = locale_name(c.category);
    std::string whole_name = locale_name();
    for (const std::vector<unsigned> &order : ORDERS) {
      SCOPED_TRACE("first part " + std::to_string(order.front()));
      std::setlocale(LC_ALL, "C");
      defer_locale(DOMAIN, CATALOGS);
      unsigned loaded = 0;
      for (unsigned part : order) {
        errno = EILSEQ;
        need_part(part);
        EXPECT_EQ(errno, EILSEQ);
        loaded |= part;
        for (const CategoryPart &c : CATEGORIES)
          EXPECT_EQ(locale_name(c.category),
                    (loaded & c.part) != 0 ? whole[c.category] : "C")
              << c.variable << " after parts " << loaded;
      }
      EXPECT_EQ(locale_name(), whole_name);
    }
    // The table is known to hold both outcomes.
    if (std::string(e.name) == "LANG") {
      EXPECT_TRUE(whole_loads);
    }
    if (std::string(e.name) == "LC_TIME missing") {
      EXPECT_FALSE(whole_loads);
    }
  }
}

}  // namespace
