// Many runs of the real binary in parallel batches: every one must end with
// the expected status, well inside its deadline, say nothing and leave
// nothing running.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace {

using cli::RunOptions;
using cli::RunResult;

struct BatchCase {
  const char *name;
  int count;
  std::vector<std::string> args;
  int expected_exit;
};

// The short limit is a real timer: what it races does not change the
// outcome, a sleep of a second.
const BatchCase BATCHES[] = {
    {"quick_command", 10000, {"5", "true"}, 0},
    {"short_limit", 2000, {"0.01", "sleep", "1"}, 124},
};

void PrintTo(const BatchCase &c, std::ostream *os) {
  *os << c.name;
}

class ParallelRuns : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ParallelRuns, EveryRunEndsWithTheExpectedStatus) {
  const BatchCase &c = GetParam();
  cli::ChildPool pool;
  int wrong = 0, noisy = 0, left = 0;
  std::string examples;
  auto note = [&](const RunResult &r, const char *what) {
    if (examples.size() < 800)
      examples += std::string(what) + ": " + r.status_text() + " after " +
                  std::to_string(r.seconds) + " s, stderr '" + r.err + "'\n";
  };
  cli::run_batch(
      pool, c.count,
      [&](int) {
        RunOptions options;
        options.args = c.args;
        options.deadline_seconds = 30;
        return options;
      },
      [&](const RunResult &r, int) {
        if (!r.exited() || r.exit_status() != c.expected_exit) {
          ++wrong;
          note(r, "wrong status");
        } else if (!r.err.empty() || !r.out.empty()) {
          ++noisy;
          note(r, "output");
        } else if (!r.leftover.empty()) {
          ++left;
          note(r, "left processes behind");
        }
      });
  EXPECT_EQ(wrong, 0) << examples;
  EXPECT_EQ(noisy, 0) << examples;
  EXPECT_EQ(left, 0) << examples;
  std::printf("%s: %d runs, %d failed\n", c.name, c.count,
              wrong + noisy + left);
}

INSTANTIATE_TEST_SUITE_P(Batches, ParallelRuns, ::testing::ValuesIn(BATCHES),
                         [](const auto &p) { return p.param.name; });

}  // namespace
