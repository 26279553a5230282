// The program name recorded from argv[0], and the fatal null argv[0].
#include "program_name.h"

#include <errno.h>
#include <error.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>

namespace {

// Puts the C library's names back after each case, so that cases (and the
// rest of the binary) start from the names the process was started with.
class ProgramNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_name_ = program_invocation_name;
    saved_short_name_ = program_invocation_short_name;
  }
  void TearDown() override {
    program_invocation_name = saved_name_;
    program_invocation_short_name = saved_short_name_;
    invocation_name = nullptr;
  }
  char *saved_name_ = nullptr;
  char *saved_short_name_ = nullptr;
};

struct NameCase {
  const char *argv0;
  const char *name;
  const char *short_name;  // null: left as the C library set it
};

constexpr NameCase name_cases[] = {
    {"runcap", "runcap", nullptr},
    {"/usr/bin/runcap", "/usr/bin/runcap", nullptr},
    {"src/.libs/runcap", "runcap", nullptr},
    {"src/.libs/lt-runcap", "runcap", "runcap"},
    {".libs/lt-runcap", ".libs/lt-runcap", nullptr},
    {"/.libs/lt-x", "x", "x"},
    {"/.libs/x", "x", nullptr},
    {"a/.libs/lt-", "", ""},
    {"/a/.libs/sub/lt-runcap", "/a/.libs/sub/lt-runcap", nullptr},
    {"src/libs/lt-runcap", "src/libs/lt-runcap", nullptr},
    {"src/.libs/ltrun", "ltrun", nullptr},
    {"x/.libs/", "", nullptr},
    {"", "", nullptr},
};

class ProgramNameTableTest : public ProgramNameTest,
                             public ::testing::WithParamInterface<NameCase> {};

void PrintTo(const NameCase &c, std::ostream *os) {
  *os << '"' << c.argv0 << '"';
}

TEST_P(ProgramNameTableTest, RecordsName) {
  const NameCase &c = GetParam();
  // A copy: the recorded names must point into the caller's own text.
  std::string argv0 = c.argv0;
  char *short_before = program_invocation_short_name;
  record_program_name(argv0.c_str());

  ASSERT_NE(invocation_name, nullptr);
  EXPECT_STREQ(invocation_name, c.name);
  EXPECT_EQ(program_invocation_name, invocation_name);
  EXPECT_GE(invocation_name, argv0.c_str());
  EXPECT_LE(invocation_name, argv0.c_str() + argv0.size());
  if (c.short_name == nullptr) {
    EXPECT_EQ(program_invocation_short_name, short_before);
  } else {
    EXPECT_EQ(program_invocation_short_name, invocation_name);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramNameTableTest,
                         ::testing::ValuesIn(name_cases));

// error prints the recorded name in front of every diagnostic.
TEST(ProgramNameDeathTest, DiagnosticsCarryRecordedName) {
  EXPECT_EXIT(
      {
        record_program_name("src/.libs/lt-runcap");
        error(3, 0, "%s", "something failed");
      },
      ::testing::ExitedWithCode(3), "^runcap: something failed\n$");
  EXPECT_EXIT(
      {
        record_program_name(".libs/lt-runcap");
        error(3, 0, "%s", "something failed");
      },
      ::testing::ExitedWithCode(3), "^\\.libs/lt-runcap: something failed\n$");
}

// The whole of standard error must be the one 55-byte line.
TEST(ProgramNameDeathTest, NullArgv0Aborts) {
  EXPECT_EXIT(
      record_program_name(nullptr), ::testing::KilledBySignal(SIGABRT),
      "^A NULL argv\\[0\\] was passed through an exec system call\\.\n$");
}

}  // namespace
