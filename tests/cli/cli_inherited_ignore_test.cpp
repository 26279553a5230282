// Signals that runcap's invoker set to ignored: nohup's HUP, the INT and
// QUIT of a background job that a non-interactive shell started, or the
// chosen signal.  runcap neither catches nor passes them on, and the
// command inherits them ignored; ALRM is caught all the same, for the
// timer, and the chosen signal is still sent on expiry.  PIPE and XFSZ runcap
// ignores for itself while it supervises, and gives back to the command as it
// found them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>

#include "harness.h"

namespace cli {
namespace {

// The mask of a /proc status field ("SigIgn:\t0000000000001000").
uint64_t mask_of(const std::string &text, const std::string &field) {
  size_t at = text.find(field + ":\t");
  if (at == std::string::npos) return 0;
  return strtoull(text.c_str() + at + field.size() + 2, nullptr, 16);
}

bool has(uint64_t mask, int sig) {
  return (mask >> (sig - 1)) & 1;
}

std::string status_of(pid_t pid) {
  return read_file("/proc/" + std::to_string(pid) + "/status");
}

// Waits until sig is no longer pending for pid: runcap has then taken it,
// by a handler or by discarding it.
bool taken(pid_t pid, int sig) {
  double deadline = now_seconds() + 10;
  for (;;) {
    std::string status = status_of(pid);
    if (!has(mask_of(status, "SigPnd"), sig) &&
        !has(mask_of(status, "ShdPnd"), sig))
      return true;
    if (now_seconds() > deadline) return false;
  }
}

// The distinct signals the command recorded, ascending.
std::vector<int> received(const std::string &record) {
  std::vector<int> sigs;
  for (const std::string &line : split_lines(read_file(record)))
    if (line.rfind("command got ", 0) == 0)
      sigs.push_back(std::atoi(line.c_str() + 12));
  std::sort(sigs.begin(), sigs.end());
  sigs.erase(std::unique(sigs.begin(), sigs.end()), sigs.end());
  return sigs;
}

bool contains(const std::vector<int> &sigs, int sig) {
  return std::find(sigs.begin(), sigs.end(), sig) != sigs.end();
}

// Unless a case says otherwise the expiry sends USR1, on which the command
// exits; it records any of INT, QUIT, HUP and TERM that reach it.
const std::vector<std::string> RECORDS_ALL = {
    "status",  "catch", "1", "2",     "3",     "15",
    "exit-on", "10",    "0", "ready", "sleep", "30"};

struct IgnoreCase {
  const char *name;
  std::vector<std::string> options;  // -s USR1 is added unless -s is given
  std::vector<int> inherited_ignored;
  std::vector<int> sent;  // to runcap once the command is ready, in order
  std::vector<std::string> actions;
  std::vector<int> received;  // by the command, ascending
  int outcome;                // exit status, or -signal
};

const IgnoreCase IGNORE_CASES[] = {
    {"Nohup", {}, {SIGHUP}, {SIGHUP}, RECORDS_ALL, {SIGUSR1}, 124},
    {"NohupForeground",
     {"--foreground"},
     {SIGHUP},
     {SIGHUP},
     RECORDS_ALL,
     {SIGUSR1},
     124},
    // An ignored HUP does not start the grace period either: the expiry
    // does, and the command exits on its signal before the KILL.
    {"NohupGrace",
     {"-k", "30"},
     {SIGHUP},
     {SIGHUP},
     RECORDS_ALL,
     {SIGUSR1},
     124},
    {"BackgroundJob",
     {},
     {SIGINT, SIGQUIT},
     {SIGINT, SIGQUIT},
     RECORDS_ALL,
     {SIGUSR1},
     124},
    {"BackgroundJobForeground",
     {"--foreground"},
     {SIGINT, SIGQUIT},
     {SIGINT, SIGQUIT},
     RECORDS_ALL,
     {SIGUSR1},
     124},
    {"TermIgnored", {}, {SIGTERM}, {SIGTERM}, RECORDS_ALL, {SIGUSR1}, 124},
    // Only what was ignored stays so: the other signals are passed on.
    {"OnlyTheIgnoredOnes",
     {},
     {SIGINT, SIGQUIT},
     {SIGINT, SIGHUP},
     RECORDS_ALL,
     {SIGHUP, SIGUSR1},
     124},
    {"NothingIgnored", {}, {}, {SIGHUP}, RECORDS_ALL, {SIGHUP, SIGUSR1}, 124},
    // The chosen signal, ignored: not caught, yet sent on expiry.
    {"ChosenSignalIgnored",
     {"-s", "HUP"},
     {SIGHUP},
     {SIGHUP},
     {"status", "catch", "2", "3", "15", "exit-on", "1", "0", "ready", "sleep",
      "30"},
     {SIGHUP},
     124},
    {"ChosenSignalIgnoredGrace",
     {"-s", "HUP", "-k", "0.2"},
     {SIGHUP},
     {},
     {"status", "catch", "1", "ready", "sleep", "30"},
     {SIGHUP},
     -SIGKILL},
    {"ChosenSignalIgnoredGraceForeground",
     {"--foreground", "-s", "HUP", "-k", "0.2"},
     {SIGHUP},
     {},
     {"status", "catch", "1", "ready", "sleep", "30"},
     {SIGHUP},
     137},
    // A chosen signal outside the terminating ones, ignored: not caught and
    // not passed on either, yet sent on expiry.
    {"ChosenUsr1Ignored",
     {},
     {SIGUSR1},
     {SIGUSR1},
     RECORDS_ALL,
     {SIGUSR1},
     124},
    // ALRM is the timer's: caught however it was inherited.
    {"AlarmIgnored", {}, {SIGALRM}, {}, RECORDS_ALL, {SIGUSR1}, 124},
};

void PrintTo(const IgnoreCase &c, std::ostream *os) {
  *os << c.name;
}

class InheritedIgnore : public ::testing::TestWithParam<IgnoreCase> {};

TEST_P(InheritedIgnore, StaysIgnoredInRuncapAndTheCommand) {
  const IgnoreCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::vector<std::string> runcap_options = c.options;
  bool usr1_chosen = std::find(runcap_options.begin(), runcap_options.end(),
                               "-s") == runcap_options.end();
  if (usr1_chosen) runcap_options.insert(runcap_options.end(), {"-s", "USR1"});
  RunOptions options;
  options.args = runcap_args(runcap_options, "60", record, c.actions);
  options.ignored_signals = c.inherited_ignored;
  options.deadline_seconds = 20;
  Child child(options);
  ASSERT_TRUE(wait_for_text(record, "command ready\n")) << read_file(record);
  std::string own = status_of(child.pid());
  // Each signal is dealt with before the next is sent: a signal passed on
  // is awaited in the record (when two reach the command at once, the one
  // that makes it exit may run first), one that is not, in runcap.
  for (int sig : c.sent) {
    child.send(sig);
    if (!contains(c.inherited_ignored, sig))
      ASSERT_TRUE(wait_for_text(record, "command got " + std::to_string(sig)))
          << read_file(record);
    else
      ASSERT_TRUE(taken(child.pid(), sig)) << "signal " << sig;
  }
  child.send(SIGALRM);
  RunResult r = child.wait();
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_EQ(received(record), c.received) << read_file(record);

  uint64_t runcap_caught = mask_of(own, "SigCgt");
  uint64_t runcap_ignored = mask_of(own, "SigIgn");
  uint64_t command_ignored = mask_of(read_file(record), "command SigIgn");
  EXPECT_TRUE(has(runcap_caught, SIGALRM));
  std::vector<int> handled = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGALRM};
  if (usr1_chosen) handled.push_back(SIGUSR1);
  for (int sig : handled) {
    bool inherited = contains(c.inherited_ignored, sig);
    if (sig != SIGALRM) {
      EXPECT_EQ(has(runcap_caught, sig), !inherited) << "runcap, " << sig;
      EXPECT_EQ(has(runcap_ignored, sig), inherited) << "runcap, " << sig;
    }
    EXPECT_EQ(has(command_ignored, sig), inherited) << "command, " << sig;
  }
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, InheritedIgnore,
                         ::testing::ValuesIn(IGNORE_CASES),
                         [](const auto &test) { return test.param.name; });

// The real timer still fires when the invoker ignored ALRM.
TEST(InheritedIgnore, TimerExpiresWithAlarmIgnored) {
  TempDir dir;
  RunOptions options;
  options.args = runcap_args({}, "0.2", dir.file("record"),
                             {"exit-on", "15", "0", "sleep", "30"});
  options.ignored_signals = {SIGALRM};
  options.deadline_seconds = 20;
  RunResult r = run(options);
  ASSERT_TRUE(ended_as(r, 124));
  EXPECT_LT(r.seconds, 10.0);
}

// runcap ignores PIPE and XFSZ while it supervises, so that no write of its
// own ends it; the command gets what runcap inherited, as TTIN and TTOU
// get their defaults back.
struct DispositionCase {
  const char *name;
  std::vector<int> inherited_ignored;
};

const DispositionCase DISPOSITION_CASES[] = {
    {"NoneIgnored", {}},
    {"PipeIgnored", {SIGPIPE}},
    {"XfszIgnored", {SIGXFSZ}},
    {"BothIgnored", {SIGPIPE, SIGXFSZ}},
    {"TerminalStopsIgnoredToo", {SIGPIPE, SIGTTIN, SIGTTOU}},
};

void PrintTo(const DispositionCase &c, std::ostream *os) {
  *os << c.name;
}

class WriteSignals : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(WriteSignals, IgnoredInRuncapAndAsInheritedInTheCommand) {
  const DispositionCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options;
  options.args =
      runcap_args({}, "60", record, {"status", "ready", "sleep", "30"});
  options.ignored_signals = c.inherited_ignored;
  Child child(options);
  ASSERT_TRUE(wait_for_text(record, "command ready\n")) << read_file(record);
  std::string own =
      read_file("/proc/" + std::to_string(child.pid()) + "/status");
  child.send(SIGALRM);
  RunResult r = child.wait();
  ASSERT_TRUE(ended_as(r, 124));

  uint64_t runcap_ignored = mask_of(own, "SigIgn");
  for (int sig : {SIGPIPE, SIGXFSZ, SIGTTIN, SIGTTOU})
    EXPECT_TRUE(has(runcap_ignored, sig)) << "runcap, signal " << sig;
  uint64_t command_ignored = mask_of(read_file(record), "command SigIgn");
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    bool inherited = contains(c.inherited_ignored, sig);
    EXPECT_EQ(has(command_ignored, sig), inherited)
        << "command, signal " << sig;
  }
  for (int sig : {SIGTTIN, SIGTTOU})
    EXPECT_FALSE(has(command_ignored, sig)) << "command, signal " << sig;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteSignals,
                         ::testing::ValuesIn(DISPOSITION_CASES),
                         [](const auto &test) { return test.param.name; });

}  // namespace
}  // namespace cli
