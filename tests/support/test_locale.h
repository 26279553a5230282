// Locale helpers for tests.  The test locales live in LOCPATH (made by the
// make_test_locales fixture); a test whose locale is missing skips.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

inline bool set_test_locale(const char *name) {
  return std::setlocale(LC_ALL, name) != nullptr;
}

// Switches LC_ALL to the named locale or skips the current test.
#define REQUIRE_LOCALE(name)                                                 \
  do {                                                                       \
    if (!set_test_locale(name))                                              \
      GTEST_SKIP() << "locale " << (name) << " is not available (LOCPATH="   \
                   << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "") \
                   << ")";                                                   \
  } while (0)

// Restores the C locale after each test of a fixture.
class LocaleTest : public ::testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};
