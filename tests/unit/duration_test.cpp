// Duration operands: the conversion layers, the sign and unit rules, the
// C-locale retry under a comma locale, and the lazily made C-locale handle.
#include "duration.h"

#include <dlfcn.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "quote.h"
#include "test_locale.h"
#include "usage.h"

namespace {

constexpr char USAGE_HINT[] =
    "Try 'duration_test --help' for more information.\n";

// The newlocale seam: this binary defines newlocale, so the library's call
// binds here; it counts calls, records the request and can fail on demand,
// forwarding to the C library's definition otherwise.
int newlocale_calls = 0;
bool newlocale_fails = false;
int newlocale_last_mask = 0;
std::string newlocale_last_name;
locale_t newlocale_last_base = nullptr;

using NewLocaleFunction = locale_t (*)(int, const char *, locale_t);

// Drops the process-wide handle so that a test sees it being made.
void forget_c_locale_handle() {
  if (posix_locale_handle != nullptr) freelocale(posix_locale_handle);
  posix_locale_handle = nullptr;
}

}  // namespace

extern "C" locale_t newlocale(int mask, const char *name,
                              locale_t base) noexcept {
  static NewLocaleFunction real =
      reinterpret_cast<NewLocaleFunction>(dlsym(RTLD_NEXT, "newlocale"));
  ++newlocale_calls;
  newlocale_last_mask = mask;
  newlocale_last_name = name != nullptr ? name : "(null)";
  newlocale_last_base = base;
  if (newlocale_fails || real == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(mask, name, base);
}

// The program's usage exit, reduced to its hint.
[[noreturn]] void show_usage(int status) {
  std::fputs(USAGE_HINT, stderr);
  std::exit(status);
}

namespace {

const double INF = std::numeric_limits<double>::infinity();

// nullopt: the operand is rejected with status 125.
struct DurationCase {
  const char *text;
  std::optional<double> in_c;
  std::optional<double> in_comma_locale;
};

constexpr std::optional<double> INVALID;

const DurationCase duration_cases[] = {
    {"10", 10, 10},
    {"10s", 10, 10},
    {"1.5m", 90, 90},
    {"2h", 2 * 3600, 2 * 3600},
    {"0.5d", 0.5 * 86400, 0.5 * 86400},
    {"0", 0, 0},
    {"0s", 0, 0},
    {"-0", -0.0, -0.0},
    {"-1e-999", -0.0, -0.0},
    {"-1", INVALID, INVALID},
    {"-0.5m", INVALID, INVALID},
    {"-inf", INVALID, INVALID},
    {"nan", INVALID, INVALID},
    {"NAN", INVALID, INVALID},
    {"nans", INVALID, INVALID},
    {"-1e-320", INVALID, INVALID},
    {"10S", INVALID, INVALID},
    {"10M", INVALID, INVALID},
    {"10sec", INVALID, INVALID},
    {"10x", INVALID, INVALID},
    {"10ms", INVALID, INVALID},
    {"10 s", INVALID, INVALID},
    {"10s ", INVALID, INVALID},
    {" 10", 10, 10},
    {"\t10m", 600, 600},
    {"10 ", INVALID, INVALID},
    {"", INVALID, INVALID},
    {"s", INVALID, INVALID},
    {".", INVALID, INVALID},
    {",", INVALID, INVALID},
    {"m1", INVALID, INVALID},
    {".5", 0.5, 0.5},
    {"5.", 5, 5},
    {"+5", 5, 5},
    {"1e3", 1000, 1000},
    {"1e3s", 1000, 1000},
    {"0x10", 16, 16},
    {"0x1d", 29, 29},
    {"0x1p4m", 960, 960},
    {"inf", INF, INF},
    {"INFINITY", INF, INF},
    {"infm", INF, INF},
    {"1e999", INF, INF},
    {"1e999d", INF, INF},
    {"1e308d", INF, INF},
    {"1e-999", 0, 0},
    {"1e-320", 1e-320, 1e-320},
    {"2.5", 2.5, 2.5},
    {"2.5m", 150, 150},
    {"1.5e999", INF, INF},
    {"2,5", INVALID, 2.5},
    {"2,5m", INVALID, 150},
    {",5h", INVALID, 1800},
    {"2,5.5", INVALID, INVALID},
    {"2.5,5", INVALID, INVALID},
};

// Compares so that 0 and -0 are told apart and NaN never matches.
void expect_same_duration(double expected, double actual, const char *text) {
  EXPECT_EQ(expected, actual) << "operand \"" << text << "\"";
  EXPECT_EQ(std::signbit(expected), std::signbit(actual))
      << "operand \"" << text << "\"";
}

// The whole of what a rejected operand leaves on standard error.
std::string expected_rejection(const char *text) {
  return std::string(program_invocation_name) + ": invalid time interval " +
         quote_for_message(text) + "\n" + USAGE_HINT;
}

class DurationTest : public LocaleTest {
 protected:
  void TearDown() override {
    newlocale_fails = false;
    LocaleTest::TearDown();
  }

  void check_all(std::optional<double> DurationCase::*column) {
    for (const DurationCase &c : duration_cases) {
      const std::optional<double> &want = c.*column;
      if (want) {
        expect_same_duration(*want, duration_from_text(c.text), c.text);
      } else {
        std::string message = expected_rejection(c.text);
        EXPECT_EXIT(
            duration_from_text(c.text), testing::ExitedWithCode(125),
            testing::AllOf(testing::Eq(message), testing::HasSubstr(c.text)))
            << "operand \"" << c.text << "\"";
      }
    }
  }
};

TEST_F(DurationTest, OperandsInTheCLocale) {
  REQUIRE_LOCALE("C");
  check_all(&DurationCase::in_c);
}

TEST_F(DurationTest, OperandsInACommaLocale) {
  REQUIRE_LOCALE("de_DE.UTF-8");
  ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
  check_all(&DurationCase::in_comma_locale);
}

// The converter layer on its own: where it stops, what it returns, and that
// errno follows the conversion whose reading was taken.
struct AnyLocaleCase {
  const char *locale;
  const char *text;
  double value;
  size_t stop;
  int error_number;
};

const AnyLocaleCase any_locale_cases[] = {
    {"C", "2.5", 2.5, 3, 0},
    {"C", "2,5", 2, 1, 0},
    {"C", "x", 0, 0, 0},
    {"C", "1e999x", INF, 5, ERANGE},
    {"de_DE.UTF-8", "2,5", 2.5, 3, 0},
    {"de_DE.UTF-8", "2.5", 2.5, 3, 0},
    {"de_DE.UTF-8", "2,5m", 2.5, 3, 0},
    {"de_DE.UTF-8", "2.5m", 2.5, 3, 0},
    {"de_DE.UTF-8", "10s", 10, 2, 0},
    {"de_DE.UTF-8", ".", 0, 0, 0},
    {"de_DE.UTF-8", "1.5e999", INF, 7, ERANGE},
    {"de_DE.UTF-8", "1,5e999.5", INF, 7, ERANGE},
    {"de_DE.UTF-8", "1,5.5e999", 1.5, 3, 0},
};

TEST_F(DurationTest, AnyLocaleConverterTakesTheFurtherReading) {
  for (const AnyLocaleCase &c : any_locale_cases) {
    SCOPED_TRACE(std::string(c.locale) + " \"" + c.text + "\"");
    if (!set_test_locale(c.locale))
      GTEST_SKIP() << "locale " << c.locale << " is not available";
    char *stop = nullptr;
    errno = 0;
    double value = parse_double_any_locale(c.text, &stop);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(stop, c.text + c.stop);
    EXPECT_EQ(errno, c.error_number);
    // The stop slot is optional.
    errno = 0;
    EXPECT_EQ(parse_double_any_locale(c.text, nullptr), c.value);
  }
}

// A reading that loses the retry must not lose the errno of the reading
// that won: the current locale's overflow stays visible.
TEST_F(DurationTest, AnyLocaleConverterKeepsTheWinnersErrno) {
  REQUIRE_LOCALE("de_DE.UTF-8");
  char *stop;
  errno = 0;
  EXPECT_EQ(parse_double_any_locale("1,5e999m", &stop), INF);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(stop, "m");
  errno = EDOM;  // not cleared by the converter
  EXPECT_EQ(parse_double_any_locale("2,5m", &stop), 2.5);
  EXPECT_EQ(errno, EDOM);
}

struct ValidatedCase {
  const char *text;
  bool ok_with_stop;
  bool ok_whole_text;
  double value;
  size_t stop;
  int error_number;
};

const ValidatedCase validated_cases[] = {
    {"5", true, true, 5, 1, 0},
    {"5s", true, false, 5, 1, 0},
    {"", false, false, 0, 0, 0},
    {"x", false, false, 0, 0, 0},
    {"1e999", false, false, INF, 5, ERANGE},
    {"-1e999", false, false, -INF, 6, ERANGE},
    {"1e-999", true, true, 0, 6, ERANGE},
    {"1e-320", false, false, 1e-320, 6, ERANGE},
    {"-1", true, true, -1, 2, 0},
    {"inf", true, true, INF, 3, 0},
};

TEST_F(DurationTest, ValidatedConversion) {
  for (const ValidatedCase &c : validated_cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const char *stop = nullptr;
    double value = -7;
    errno = ERANGE;  // left over from elsewhere; must be cleared first
    EXPECT_EQ(
        parse_double_validated(c.text, &stop, &value, parse_double_c_locale),
        c.ok_with_stop);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(stop, c.text + c.stop);
    EXPECT_EQ(errno, c.error_number);

    value = -7;
    errno = ERANGE;
    EXPECT_EQ(
        parse_double_validated(c.text, nullptr, &value, parse_double_c_locale),
        c.ok_whole_text);
    EXPECT_EQ(value, c.value);
  }
  // A NaN converts; rejecting it is the duration rule's business.
  double value = 0;
  EXPECT_TRUE(
      parse_double_validated("nan", nullptr, &value, parse_double_c_locale));
  EXPECT_TRUE(std::isnan(value));
}

// Integers of 1 to 15 digits convert without strtod: exactly, and to the
// double the general conversion gives.  Longer runs of digits, signs,
// blanks, fractions and other suffixes are left to the general path.
struct IntegerCase {
  const char *text;
  bool exact;
};

const IntegerCase integer_cases[] = {
    {"0", true},
    {"7", true},
    {"10s", true},
    {"10m", true},
    {"10h", true},
    {"10d", true},
    {"000000000000000", true},
    {"000000000000001", true},
    {"123456789012345", true},
    {"999999999999999", true},
    {"999999999999999s", true},
    {"999999999999999d", true},
    {"0000000000000001", false},
    {"1234567890123456", false},
    {"9999999999999999", false},
    {"1234567890123456m", false},
    {"", false},
    {"s", false},
    {"+5", false},
    {"-5", false},
    {" 5", false},
    {"5 ", false},
    {"5.", false},
    {"5.0", false},
    {"1e3", false},
    {"0x10", false},
    {"10x", false},
    {"10S", false},
    {"10ss", false},
    {"10s ", false},
};

TEST_F(DurationTest, IntegersConvertExactlyWithoutStrtod) {
  REQUIRE_LOCALE("C");
  for (const IntegerCase &c : integer_cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    double seconds = -7;
    ASSERT_EQ(exact_integer_duration(c.text, &seconds), c.exact);
    if (!c.exact) {
      EXPECT_EQ(seconds, -7) << "nothing is stored for other texts";
      continue;
    }
    // What the general path makes of the same text.
    const char *end;
    double general;
    ASSERT_TRUE(parse_double_validated(c.text, &end, &general,
                                       parse_double_any_locale));
    const double factors[] = {1, 60, 3600, 86400};
    const char suffixes[] = "smhd";
    double factor =
        *end == '\0' ? 1 : factors[strchr(suffixes, *end) - suffixes];
    expect_same_duration(general * factor, seconds, c.text);
    expect_same_duration(seconds, duration_from_text(c.text), c.text);
  }
}

// Random integers of every length up to the 15-digit limit, each with
// every suffix.
TEST_F(DurationTest, RandomIntegersMatchStrtod) {
  REQUIRE_LOCALE("C");
  std::mt19937_64 random(12);
  for (int i = 0; i < 20000; ++i) {
    uint64_t limit = 10;
    for (uint64_t length = 1 + random() % 15; length > 1; --length) limit *= 10;
    std::string digits = std::to_string(random() % limit);
    for (const char *suffix : {"", "s", "m", "h", "d"}) {
      std::string text = digits + suffix;
      double seconds;
      ASSERT_TRUE(exact_integer_duration(text.c_str(), &seconds)) << text;
      double factor = *suffix == 'm'   ? 60
                      : *suffix == 'h' ? 3600
                      : *suffix == 'd' ? 86400
                                       : 1;
      ASSERT_EQ(seconds, std::strtod(digits.c_str(), nullptr) * factor) << text;
    }
  }
}

// Digits with at most one full stop and one unit letter read alike in
// every locale, thanks to the C-locale retry; so a program that has not
// loaded its locale yet may read them in the C locale.
struct AlikeCase {
  const char *text;
  bool alike;
};

const AlikeCase alike_cases[] = {
    {"10", true},   {"10s", true},   {"2.5", true},    {"2.5m", true},
    {".5", true},   {"5.", true},    {"5.d", true},    {"0.000001h", true},
    {"", false},    {".", false},    {"s", false},     {".s", false},
    {"2,5", false}, {"2,5m", false}, {"1.2.3", false}, {"0x10", false},
    {"1e3", false}, {"inf", false},  {"nan", false},   {"+5", false},
    {"-5", false},  {" 5", false},   {"5 ", false},    {"5x", false},
    {"5ms", false}, {"5S", false},
};

TEST_F(DurationTest, PlainOperandsReadAlikeInEveryLocale) {
  for (const AlikeCase &c : alike_cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(reads_alike_in_every_locale(c.text), c.alike);
    if (!c.alike) continue;
    REQUIRE_LOCALE("C");
    double in_c = duration_from_text(c.text);
    REQUIRE_LOCALE("de_DE.UTF-8");
    expect_same_duration(in_c, duration_from_text(c.text), c.text);
  }
}

class CLocaleHandleTest : public DurationTest {
 protected:
  void SetUp() override { forget_c_locale_handle(); }
};

TEST_F(CLocaleHandleTest, MadeOnceByTheFirstRetry) {
  REQUIRE_LOCALE("C");
  int before = newlocale_calls;
  EXPECT_EQ(duration_from_text("10"), 10);
  EXPECT_EQ(duration_from_text("10s"), 10);
  EXPECT_EQ(newlocale_calls, before) << "no retry was needed";
  EXPECT_EQ(posix_locale_handle, nullptr);

  EXPECT_EQ(duration_from_text("1.5s"), 1.5);
  EXPECT_EQ(newlocale_calls, before + 1);
  EXPECT_EQ(newlocale_last_mask, LC_ALL_MASK);
  EXPECT_EQ(newlocale_last_name, "C");
  EXPECT_EQ(newlocale_last_base, nullptr);
  locale_t made = posix_locale_handle;
  ASSERT_NE(made, nullptr);

  for (const char *text : {"1.5m", "2h", "0.5d", "0x1d", "infm"})
    duration_from_text(text);
  char *stop;
  EXPECT_EQ(parse_double_c_locale("3.25", &stop), 3.25);
  EXPECT_EQ(newlocale_calls, before + 1);
  EXPECT_EQ(posix_locale_handle, made);
}

TEST_F(CLocaleHandleTest, CommaLocaleRetryMakesItOnce) {
  REQUIRE_LOCALE("de_DE.UTF-8");
  int before = newlocale_calls;
  EXPECT_EQ(duration_from_text("2,5"), 2.5);
  EXPECT_EQ(newlocale_calls, before);
  EXPECT_EQ(duration_from_text("2.5"), 2.5);
  EXPECT_EQ(duration_from_text("2.5m"), 150);
  EXPECT_EQ(duration_from_text("1.25h"), 4500);
  EXPECT_EQ(newlocale_calls, before + 1);
}

// Without a C locale only the current locale's syntax is read; nothing is
// printed, and each later conversion tries to make the locale again.
TEST_F(CLocaleHandleTest, UnavailableCLocaleReadsNothing) {
  REQUIRE_LOCALE("de_DE.UTF-8");
  newlocale_fails = true;
  int before = newlocale_calls;
  const char text[] = "2.5";
  char *stop = nullptr;
  errno = 0;
  EXPECT_EQ(parse_double_c_locale(text, &stop), 0);
  EXPECT_EQ(stop, text);
  EXPECT_EQ(errno, 0) << "the failed locale request must not show as errno";
  EXPECT_EQ(parse_double_c_locale(text, nullptr), 0);
  EXPECT_EQ(newlocale_calls, before + 2);
  EXPECT_EQ(posix_locale_handle, nullptr);

  EXPECT_EQ(duration_from_text("2,5"), 2.5);
  EXPECT_EQ(duration_from_text("2,5m"), 150);
  EXPECT_EQ(newlocale_calls, before + 3);
  EXPECT_EXIT(
      {
        newlocale_fails = true;
        forget_c_locale_handle();
        duration_from_text("2.5");
      },
      testing::ExitedWithCode(125), testing::Eq(expected_rejection("2.5")));

  newlocale_fails = false;
  EXPECT_EQ(parse_double_c_locale(text, &stop), 2.5);
  EXPECT_EQ(stop, text + 3);
  EXPECT_NE(posix_locale_handle, nullptr);
  EXPECT_EQ(duration_from_text("2.5"), 2.5);
  EXPECT_EQ(newlocale_calls, before + 4);
}

TEST_F(CLocaleHandleTest, UnavailableCLocaleKeepsSuffixesInTheCLocale) {
  REQUIRE_LOCALE("C");
  newlocale_fails = true;
  EXPECT_EQ(duration_from_text("10s"), 10);
  EXPECT_EQ(duration_from_text("1.5m"), 90);
  EXPECT_EQ(posix_locale_handle, nullptr);
}

}  // namespace
