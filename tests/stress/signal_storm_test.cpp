// Signal storms: HUP, INT, TERM, ALRM and the chosen signal sent to runcap
// at random moments from its first microseconds on (before it forks, between
// the fork and the wait, during the wait and during a grace period).  Every
// run must end within its bound, in an outcome the supervisor allows for some
// moment of delivery, and leave nothing running in its process group.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "harness.h"

namespace {

using cli::RunOptions;
using cli::RunResult;

struct StormCase {
  const char *name;
  std::vector<std::string> args;  // after the binary
  int expiry_signal;              // what the run sends on expiry
  bool escalates;                 // a -k grace period ends in KILL
  bool foreground;
  double min_delay_ms, max_delay_ms;
  int runs;
  int max_signals;  // each run gets 1 to max_signals signals
};

// A limit far beyond the bound turns a signal that was lost into a hang.
const StormCase STORMS[] = {
    {"start_up", {"20", "sleep", "30"}, SIGTERM, false, false, 0, 3, 1500, 1},
    {"start_up_chosen_signal",
     {"-s", "USR1", "20", "sleep", "30"},
     SIGUSR1,
     false,
     false,
     0,
     3,
     800,
     3},
    {"waiting", {"20", "sleep", "30"}, SIGTERM, false, false, 2, 40, 400, 2},
    {"grace_period",
     {"-k", "0.3", "-s", "USR1", "0.02", "sh", "-c",
      "trap '' USR1; exec sleep 30"},
     SIGUSR1,
     true,
     false,
     0,
     330,
     300,
     2},
    {"foreground_grace_period",
     {"--foreground", "-k", "0.3", "0.02", "sh", "-c",
      "trap '' TERM; exec sleep 30"},
     SIGTERM,
     true,
     true,
     0,
     330,
     300,
     2},
};

constexpr double RUN_BOUND_SECONDS = 5.0;

// The outcomes some moment of delivery allows.  Before the handlers are
// installed a signal kills by its default action; from then until fork has
// returned (and in the child before exec) the handler exits 128 + the
// signal, ALRM standing for the expiry signal; afterwards the signal is
// passed on, and the supervisor dies like its command or, once expired,
// exits 124.  A grace period may end in KILL: group-wide it kills the
// supervisor, in the foreground it makes the supervisor exit 137.
bool allowed(const StormCase &c, const std::vector<int> &sent, int status) {
  bool alarm_sent = std::count(sent.begin(), sent.end(), SIGALRM) > 0;
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (std::count(sent.begin(), sent.end(), sig) > 0) return true;
    return sig == SIGKILL && c.escalates && !c.foreground;
  }
  if (!WIFEXITED(status)) return false;
  int code = WEXITSTATUS(status);
  if (code == 124) return alarm_sent || c.escalates;
  if (code == 128 + SIGKILL && c.escalates && c.foreground) return true;
  for (int sig : sent) {
    int passed = sig == SIGALRM ? c.expiry_signal : sig;
    if (code == 128 + passed) return true;
  }
  return false;
}

struct Event {
  double at;  // seconds after launch
  int sig;
};

struct Active {
  double launched;
  std::vector<Event> events;  // sorted, not yet sent
  std::vector<int> sent;
  std::string schedule;  // for messages
};

void PrintTo(const StormCase &c, std::ostream *os) {
  *os << c.name;
}

class SignalStorm : public ::testing::TestWithParam<StormCase> {};

TEST_P(SignalStorm, EveryRunEndsAllowedAndLeavesNothingBehind) {
  const StormCase &c = GetParam();
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  if (const char *s = getenv("STRESS_SEED"))
    seed = static_cast<unsigned>(atol(s));
  SCOPED_TRACE("STRESS_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<int> pool_of_signals = {SIGHUP, SIGINT, SIGTERM, SIGALRM};
  if (c.expiry_signal != SIGTERM) pool_of_signals.push_back(c.expiry_signal);
  std::uniform_int_distribution<size_t> pick(0, pool_of_signals.size() - 1);
  std::uniform_int_distribution<int> how_many(1, c.max_signals);
  std::uniform_real_distribution<double> delay(c.min_delay_ms * 1e-3,
                                               c.max_delay_ms * 1e-3);

  cli::ChildPool pool;
  std::map<pid_t, Active> active;
  int launched = 0, failures = 0;
  size_t signals_sent = 0;
  std::string examples;
  auto fail = [&](const Active &a, const std::string &why) {
    ++failures;
    if (examples.size() < 1500) examples += a.schedule + ": " + why + "\n";
  };
  const int parallel = cli::batch_parallelism();
  while (launched < c.runs || !active.empty()) {
    while (launched < c.runs && static_cast<int>(active.size()) < parallel) {
      RunOptions options;
      options.args = c.args;
      options.deadline_seconds = RUN_BOUND_SECONDS;
      options.settle_seconds = 1;
      Active a;
      for (int n = how_many(random); n > 0; --n)
        a.events.push_back({delay(random), pool_of_signals[pick(random)]});
      std::sort(a.events.begin(), a.events.end(),
                [](const Event &x, const Event &y) { return x.at < y.at; });
      for (const Event &e : a.events)
        a.schedule += std::string(sigabbrev_np(e.sig)) + "@" +
                      std::to_string(e.at * 1e3) + "ms ";
      a.launched = cli::now_seconds();
      pid_t pid = pool.start(options);
      ASSERT_GT(pid, 0);
      active.emplace(pid, std::move(a));
      ++launched;
    }
    double now = cli::now_seconds(), next = now + 0.05;
    for (auto &[pid, a] : active)
      if (!a.events.empty())
        next = std::min(next, a.launched + a.events.front().at);
    RunResult done;
    if (pool.wait_any(next, &done)) {
      Active &a = active.at(done.pid);
      signals_sent += a.sent.size();
      if (done.timed_out)
        fail(a,
             "still running after " + std::to_string(RUN_BOUND_SECONDS) + " s");
      else if (!allowed(c, a.sent, done.raw_status))
        fail(a, done.status_text() + ", stderr '" + done.err + "'");
      if (!done.leftover.empty())
        fail(a, std::to_string(done.leftover.size()) +
                    " process(es) left in the group after " +
                    done.status_text());
      active.erase(done.pid);
      continue;
    }
    now = cli::now_seconds();
    for (auto &[pid, a] : active)
      while (!a.events.empty() && a.launched + a.events.front().at <= now) {
        if (pool.send(pid, a.events.front().sig))  // not once reaped
          a.sent.push_back(a.events.front().sig);
        a.events.erase(a.events.begin());
      }
  }
  EXPECT_EQ(failures, 0) << examples;
  std::printf("%s: %d runs, %zu signals sent, %d failed\n", c.name, launched,
              signals_sent, failures);
}

INSTANTIATE_TEST_SUITE_P(Storms, SignalStorm, ::testing::ValuesIn(STORMS),
                         [](const auto &p) { return p.param.name; });

}  // namespace
