// Many runs of the real binary in parallel batches: every one must end with
// the expected status, well inside its deadline, and say nothing.
#include <gtest/gtest.h>

#include "process_pool.h"

namespace {

using stress::Finished;
using stress::Launch;

struct BatchCase {
  const char *name;
  int count;
  std::vector<std::string> args;  // after the binary
  int expected_exit;
};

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
  stress::ProcessPool pool;
  int wrong = 0, hung = 0, noisy = 0;
  std::string examples;
  auto note = [&](const Finished &f, const char *what) {
    if (examples.size() < 800)
      examples += std::string(what) + ": " + stress::describe_status(f.status) +
                  " after " + std::to_string(f.seconds) + " s, stderr '" +
                  f.err + "'\n";
  };
  stress::run_batch(
      pool, c.count,
      [&](int) {
        Launch how;
        how.argv = {stress::runcap_binary()};
        how.argv.insert(how.argv.end(), c.args.begin(), c.args.end());
        how.deadline_seconds = 30;
        return how;
      },
      [&](const Finished &f, int) {
        if (f.timed_out) {
          ++hung;
          note(f, "hung");
        } else if (!WIFEXITED(f.status) ||
                   WEXITSTATUS(f.status) != c.expected_exit) {
          ++wrong;
          note(f, "wrong status");
        } else if (!f.err.empty() || !f.out.empty()) {
          ++noisy;
          note(f, "output");
        }
      });
  EXPECT_EQ(hung, 0) << examples;
  EXPECT_EQ(wrong, 0) << examples;
  EXPECT_EQ(noisy, 0) << examples;
}

INSTANTIATE_TEST_SUITE_P(Batches, ParallelRuns, ::testing::ValuesIn(BATCHES),
                         [](const auto &p) { return p.param.name; });

}  // namespace
