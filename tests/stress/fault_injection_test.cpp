// Failing system calls and allocations, injected into the real binary by
// the test preload library: each failure gives its diagnostic and the
// status it calls for, and nothing worse (no crash, no hang).
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include "process_pool.h"

namespace {

using stress::Finished;

Finished run_with_faults(const std::string &rules,
                         const std::vector<std::string> &args,
                         const std::vector<std::string> &env = {}) {
  stress::ProcessPool pool;
  stress::Launch how;
  how.argv = {stress::runcap_binary()};
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  how.extra_env = {"LD_PRELOAD=" FAULT_PRELOAD, "FAULT_INJECT=" + rules};
  // A sanitized binary wants its runtime first; the preload comes before.
  if (RUNCAP_SANITIZED)
    how.extra_env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  how.extra_env.insert(how.extra_env.end(), env.begin(), env.end());
  how.deadline_seconds = 10;
  pid_t pid = pool.launch(how);
  Finished done = pool.wait_for(pid);
  EXPECT_TRUE(pool.leftovers(pid).empty()) << rules;
  return done;
}

bool exited(const Finished &f, int code) {
  return !f.timed_out && WIFEXITED(f.status) && WEXITSTATUS(f.status) == code;
}

std::string with_error(const char *message, int errnum) {
  return std::string(message) + ": " + strerror(errnum) + "\n";
}

struct FaultCase {
  const char *name;
  const char *rules;
  std::vector<std::string> args;
  int expected_exit;
  std::string expected_message;  // the end of standard error; "" for none
  double min_seconds;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << c.name;
}

const FaultCase FAULTS[] = {
    {"fork",
     "fork",
     {"5", "true"},
     125,
     with_error("fork system call failed", EAGAIN),
     0},
    {"waitpid",
     "waitpid",
     {"5", "true"},
     125,
     with_error("error waiting for command", EINVAL),
     0},
    {"prctl_before_reraise",
     "prctl",
     {"5", "sh", "-c", "kill -USR1 $$"},
     128 + SIGUSR1,
     with_error("warning: disabling core dumps failed", EINVAL),
     0},
    // Without a POSIX timer the whole-second alarm takes over: 0.2 s is
    // rounded up to one second.
    {"timer_create",
     "timer_create=EAGAIN",
     {"0.2", "sleep", "5"},
     124,
     with_error("warning: timer_create", EAGAIN),
     0.9},
    {"timer_create_not_supported",
     "timer_create=ENOSYS",
     {"0.2", "sleep", "5"},
     124,
     "",
     0.9},
    {"timer_settime",
     "timer_settime",
     {"0.2", "sleep", "5"},
     124,
     with_error("warning: timer_settime", EINVAL),
     0.9},
    {"grace_timer_quietly_falls_back",
     "timer_create@2",
     {"-k", "0.1", "0.5", "sh", "-c", "trap '' TERM; exec sleep 5"},
     -1,
     "",
     0.9},
};

class InjectedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, GivesItsMessageAndStatus) {
  const FaultCase &c = GetParam();
  Finished f = run_with_faults(c.rules, c.args);
  ASSERT_FALSE(f.timed_out);
  if (c.expected_exit < 0)
    EXPECT_TRUE(WIFSIGNALED(f.status) && WTERMSIG(f.status) == SIGKILL)
        << stress::describe_status(f.status);
  else
    EXPECT_TRUE(exited(f, c.expected_exit))
        << stress::describe_status(f.status);
  if (c.expected_message.empty()) {
    EXPECT_EQ(f.err, "");
  } else {
    ASSERT_GE(f.err.size(), c.expected_message.size()) << f.err;
    EXPECT_EQ(f.err.substr(f.err.size() - c.expected_message.size()),
              c.expected_message);
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
  }
  EXPECT_GE(f.seconds, c.min_seconds);
}

INSTANTIATE_TEST_SUITE_P(Calls, InjectedFault, ::testing::ValuesIn(FAULTS),
                         [](const auto &p) { return p.param.name; });

// Whichever sigprocmask call fails, the run warns and still ends on time:
// the wait must sleep with a mask under which CHLD and ALRM get through.
TEST(InjectedFault, AnyFailingSigprocmaskOnlyWarns) {
  for (const char *rule :
       {"sigprocmask@1", "sigprocmask@2", "sigprocmask@3", "sigprocmask@4",
        "sigprocmask@5", "sigprocmask@1+"}) {
    for (const auto &[args, code] :
         {std::pair<std::vector<std::string>, int>{{"5", "true"}, 0},
          {{"0.2", "sleep", "5"}, 124}}) {
      Finished f = run_with_faults(rule, args);
      EXPECT_TRUE(exited(f, code))
          << rule << " " << args[0] << ": " << stress::describe_status(f.status)
          << " " << f.err;
      EXPECT_LT(f.seconds, 4.0) << rule;
      // Everything said is the warning, once per line (there may be none
      // when that call number is not reached on this path).  runcap and
      // its child may both warn, and error() writes a line in pieces, so
      // their lines may interleave: the bytes are compared in any order.
      std::string line = stress::runcap_binary() + ": " +
                         with_error("warning: sigprocmask", EINVAL);
      size_t lines =
          static_cast<size_t>(std::count(f.err.begin(), f.err.end(), '\n'));
      std::string expected;
      for (size_t i = 0; i < lines; ++i) expected += line;
      std::string got = f.err;
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected) << rule << ": " << f.err;
    }
  }
}

// Allocation failing at the first and at each later request, once or for
// good, in a German UTF-8 locale (so that start-up does allocate) and on a
// path that quotes a long operand: the run either is unaffected or ends
// with "memory exhausted" and status 125.  The messages are asked for in
// the language qaa, for which no catalog exists anywhere, so that they stay
// English where runcap's German catalog is installed.
TEST(InjectedFault, FailingAllocationEndsWithMemoryExhausted) {
  if (RUNCAP_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail here";
  std::string long_name = "/no/such/" + std::string(400, 'x');
  int exhausted = 0;
  for (int n = 1; n <= 40; ++n)
    for (const char *later : {"", "+"}) {
      std::string rule = "alloc@" + std::to_string(n) + later;
      Finished f = run_with_faults(rule, {"5", long_name},
                                   {"LC_ALL=de_DE.UTF-8", "LANGUAGE=qaa"});
      ASSERT_FALSE(f.timed_out) << rule;
      ASSERT_TRUE(WIFEXITED(f.status))
          << rule << ": " << stress::describe_status(f.status);
      int code = WEXITSTATUS(f.status);
      if (code == 125) {
        ++exhausted;
        const std::string tail = "memory exhausted\n";
        ASSERT_GE(f.err.size(), tail.size()) << rule << ": " << f.err;
        EXPECT_EQ(f.err.substr(f.err.size() - tail.size()), tail) << rule;
      } else {
        EXPECT_EQ(code, 127) << rule << ": " << f.err;
        EXPECT_NE(f.err.find("xxxx"), std::string::npos)
            << rule << ": " << f.err;
      }
    }
  // Quoting the 400-byte operand needs memory of its own, so some rule
  // must have reached the checked allocation.
  EXPECT_GT(exhausted, 0);
}

}  // namespace
