// Locale probes, exercised through real locales (the test locales in
// LOCPATH, plus locales under unusual names made by linking to them).
#include "locale_probes.h"

#include <dlfcn.h>
#include <errno.h>
#include <langinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "temp_path.h"
#include "test_locale.h"

namespace {

// When set, nl_langinfo(CODESET) gives this instead of the locale's answer;
// lets the test see a C library that names no charset.
bool codeset_forced = false;
char *forced_codeset = nullptr;

}  // namespace

// Replaces the C library's nl_langinfo for this test binary; every other
// query, and CODESET unless forced, goes to the real one.
extern "C" char *nl_langinfo(nl_item item) noexcept {
  using Real = char *(*)(nl_item);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "nl_langinfo"));
  if (item == CODESET && codeset_forced) return forced_codeset;
  return real(item);
}

namespace {

class CharsetNameTest : public LocaleTest {
 protected:
  void TearDown() override {
    codeset_forced = false;
    LocaleTest::TearDown();
  }
};

TEST_F(CharsetNameTest, NamesTheLocaleCharset) {
  struct {
    const char *locale;
    const char *charset;
  } const cases[] = {{"C", "ANSI_X3.4-1968"},
                     {"C.UTF-8", "UTF-8"},
                     {"en_US.UTF-8", "UTF-8"},
                     {"zh_CN.GB18030", "GB18030"}};
  for (const auto &c : cases) {
    if (!set_test_locale(c.locale)) continue;  // C is always there
    EXPECT_STREQ(current_charset_name(), c.charset) << c.locale;
  }
}

TEST_F(CharsetNameTest, MissingOrEmptyCodesetIsAscii) {
  static char empty[] = "";
  codeset_forced = true;
  forced_codeset = empty;
  EXPECT_STREQ(current_charset_name(), "ASCII");
  forced_codeset = nullptr;
  EXPECT_STREQ(current_charset_name(), "ASCII");
  static char named[] = "KOI8-R";
  forced_codeset = named;
  EXPECT_STREQ(current_charset_name(), "KOI8-R");
}

constexpr size_t INVALID = SIZE_MAX;
constexpr size_t INCOMPLETE = SIZE_MAX - 1;

struct DecodeCase {
  const char *locale;
  const char *bytes;
  size_t n;
  size_t result;
  wchar_t wide;  // checked when the result is 0 or a length
};

// The byte-per-character fallback belongs to the C and POSIX locales only;
// elsewhere undecodable and incomplete input is reported as mbrtowc does.
constexpr DecodeCase decode_cases[] = {
    {"C", "\xe9", 1, 1, 0xE9},
    {"C", "\xff", 1, 1, 0xFF},
    {"C", "\xc3\xa9", 2, 1, 0xC3},
    {"C", "a", 1, 1, L'a'},
    {"C", "", 1, 0, 0},
    {"C", "\xe9", 0, INCOMPLETE, 0},
    {"POSIX", "\x80", 1, 1, 0x80},
    {"POSIX", "\xe9", 0, INCOMPLETE, 0},
    {"C.UTF-8", "\xe9", 1, INCOMPLETE, 0},
    {"C.UTF-8", "\xff", 1, INVALID, 0},
    {"C.UTF-8", "\xc3\xa9", 2, 2, 0xE9},
    {"C.UTF-8", "\xe2\x80\x98x", 4, 3, 0x2018},
    {"C.UTF-8", "\xe9", 0, INCOMPLETE, 0},
    {"en_US.UTF-8", "\xe9", 1, INCOMPLETE, 0},
    {"en_US.UTF-8", "\xff", 1, INVALID, 0},
    {"zh_CN.GB18030", "\x81", 1, INCOMPLETE, 0},
    {"zh_CN.GB18030", "\xff", 1, INVALID, 0},
    {"zh_CN.GB18030", "\x81\x30\x81\x30", 4, 4, 0x80},
    {"zh_CN.GB18030", "\x81", 0, INCOMPLETE, 0},
};

void PrintTo(const DecodeCase &c, std::ostream *os) {
  *os << c.locale << ", " << c.n << " byte(s) from 0x" << std::hex
      << (static_cast<unsigned char>(c.bytes[0]) | 0u);
}

class DecodeTest : public LocaleTest,
                   public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, DecodesOneCharacter) {
  const DecodeCase &c = GetParam();
  REQUIRE_LOCALE(c.locale);
  bool decoded = c.result != INVALID && c.result != INCOMPLETE;

  wchar_t wide = L'?';
  mbstate_t state{};
  EXPECT_EQ(decode_multibyte_char(&wide, c.bytes, c.n, &state), c.result);
  if (decoded) {
    EXPECT_EQ(static_cast<unsigned long>(wide),
              static_cast<unsigned long>(c.wide));
    EXPECT_TRUE(mbsinit(&state));
  }

  // Without a place for the character the result is the same.
  mbstate_t fresh{};
  EXPECT_EQ(decode_multibyte_char(nullptr, c.bytes, c.n, &fresh), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeTest, ::testing::ValuesIn(decode_cases));

// Only LC_CTYPE decides whether the fallback applies.
TEST_F(LocaleTest, DecodeFollowsCharacterTypeCategory) {
  REQUIRE_LOCALE("C.UTF-8");
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  wchar_t wide = 0;
  mbstate_t state{};
  EXPECT_EQ(decode_multibyte_char(&wide, "\xff", 1, &state), 1u);
  EXPECT_EQ(static_cast<unsigned long>(wide), 0xFFul);

  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  state = mbstate_t{};
  EXPECT_EQ(decode_multibyte_char(&wide, "\xff", 1, &state), INVALID);
}

// The incomplete-sequence state carries over to the next call, as mbrtowc's
// does.
TEST_F(LocaleTest, DecodeKeepsCallersState) {
  REQUIRE_LOCALE("C.UTF-8");
  wchar_t wide = 0;
  mbstate_t state{};
  EXPECT_EQ(decode_multibyte_char(&wide, "\xe2\x80", 2, &state), INCOMPLETE);
  EXPECT_FALSE(mbsinit(&state));
  EXPECT_EQ(decode_multibyte_char(&wide, "\x98", 1, &state), 1u);
  EXPECT_EQ(static_cast<unsigned long>(wide), 0x2018ul);
}

// Locales under chosen names: a private LOCPATH whose entries link to the
// test C.UTF-8 locale, so that setlocale accepts names like "c" or a name of
// a chosen length.
class NamedLocaleTest : public LocaleTest {
 protected:
  void SetUp() override {
    const char *path = getenv("LOCPATH");
    if (path == nullptr) GTEST_SKIP() << "LOCPATH is not set";
    saved_path_ = path;
    target_ = saved_path_ + "/C.UTF-8";
    struct stat st;
    if (stat((target_ + "/LC_CTYPE").c_str(), &st) != 0)
      GTEST_SKIP() << "locale C.UTF-8 is not available in " << saved_path_;
    std::string pattern = temp_template("locale_probes_test.");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("LOCPATH", dir_.c_str(), 1);
  }

  void TearDown() override {
    LocaleTest::TearDown();
    if (!saved_path_.empty()) setenv("LOCPATH", saved_path_.c_str(), 1);
    for (const std::string &link : links_) unlink(link.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // Makes name a locale and sets LC_CTYPE to it.
  bool set_ctype_named(const std::string &name) {
    std::string link = dir_ + "/" + name;
    if (symlink(target_.c_str(), link.c_str()) != 0) return false;
    links_.push_back(link);
    return setlocale(LC_CTYPE, name.c_str()) != nullptr;
  }

  std::string saved_path_, target_, dir_;
  std::vector<std::string> links_;
};

TEST_F(NamedLocaleTest, OnlyExactCAndPosixCountAsC) {
  struct {
    const char *name;
    bool not_c;
  } const cases[] = {{"c", true}, {"POSIXLY", true}, {"posix", true}};
  for (const auto &c : cases) {
    ASSERT_TRUE(set_ctype_named(c.name)) << c.name;
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), c.name);
    EXPECT_EQ(locale_is_not_c(LC_CTYPE), c.not_c) << c.name;
  }
}

TEST_F(LocaleTest, BuiltInAndInstalledNames) {
  struct {
    const char *name;
    bool not_c;
  } const cases[] = {{"C", false},
                     {"POSIX", false},
                     {"C.UTF-8", true},
                     {"en_US.UTF-8", true},
                     {"de_DE.UTF-8", true}};
  for (const auto &c : cases) {
    if (setlocale(LC_ALL, c.name) == nullptr) {
      ADD_FAILURE() << "locale " << c.name << " is missing";
      continue;
    }
    EXPECT_EQ(locale_is_not_c(LC_CTYPE), c.not_c) << c.name;
    EXPECT_EQ(locale_is_not_c(LC_MESSAGES), c.not_c) << c.name;
    EXPECT_EQ(locale_is_not_c(LC_ALL), c.not_c) << c.name;
  }
  // A category that has no name at all reads as C.
  EXPECT_FALSE(locale_is_not_c(9999));
}

// A mixed LC_ALL has a composite name; its length is tuned with the length
// of the LC_CTYPE name so that it is exactly 256 or 257 bytes.
TEST_F(NamedLocaleTest, NameThatDoesNotFitCountsAsC) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  ASSERT_TRUE(set_ctype_named("x"));
  size_t base = strlen(setlocale(LC_ALL, nullptr)) - 1;
  ASSERT_LT(base, 200u);
  for (size_t total : {256u, 257u, 300u}) {
    std::string name(total - base, 'x');
    ASSERT_TRUE(set_ctype_named(name)) << name.size();
    ASSERT_EQ(strlen(setlocale(LC_ALL, nullptr)), total);
    EXPECT_EQ(locale_is_not_c(LC_ALL), total < 257) << total;
    EXPECT_TRUE(locale_is_not_c(LC_CTYPE)) << total;
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  }
}

struct CopyCase {
  size_t size;
  int result;
  const char *stored;  // null: nothing may be written
};

// "C.UTF-8" has 7 bytes.
constexpr CopyCase copy_cases[] = {
    {64, 0, "C.UTF-8"}, {8, 0, "C.UTF-8"}, {7, ERANGE, "C.UTF-"},
    {2, ERANGE, "C"},   {1, ERANGE, ""},   {0, ERANGE, nullptr},
};

void PrintTo(const CopyCase &c, std::ostream *os) {
  *os << "size " << c.size;
}

class CopyLocaleNameTest : public LocaleTest,
                           public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyLocaleNameTest, CopiesWithinSize) {
  const CopyCase &c = GetParam();
  REQUIRE_LOCALE("C.UTF-8");
  char buffer[80];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(copy_locale_name(LC_CTYPE, buffer, c.size), c.result);
  size_t written = 0;
  if (c.stored != nullptr) {
    EXPECT_STREQ(buffer, c.stored);
    written = strlen(c.stored) + 1;
  }
  EXPECT_LE(written, c.size);
  for (size_t i = written; i < sizeof buffer; ++i)
    ASSERT_EQ(buffer[i], '#') << "byte " << i << " was written";
}

INSTANTIATE_TEST_SUITE_P(Table, CopyLocaleNameTest,
                         ::testing::ValuesIn(copy_cases));

TEST(CopyLocaleName, NoNameGivesEinval) {
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(copy_locale_name(9999, buffer, sizeof buffer), EINVAL);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');

  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(copy_locale_name(9999, buffer, 0), EINVAL);
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace
