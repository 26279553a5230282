// Which signals reach the command and its process group, in which order,
// what --verbose says about them, and what the command inherits.  The
// expiry is an ALRM sent to runcap once the command is ready.  The grace
// period has tests of its own, in cli_grace_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "harness.h"

namespace cli {
namespace {

// How many lines of text are line.
size_t count_in(const std::string &text, const std::string &line) {
  std::vector<std::string> lines = split_lines(text);
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

size_t count_lines(const std::string &record, const std::string &line) {
  return count_in(read_file(record), line);
}

std::string verbose_line(const std::string &name) {
  return "runcap: sending signal " + name + " to command '" SIGNAL_PROBE "'\n";
}

struct EscalationCase {
  const char *name;
  std::vector<std::string> options;
  std::vector<std::string> actions;   // before the probe's "ready"
  std::vector<int> received;          // by the command, in order
  std::vector<std::string> reported;  // --verbose names, in order
  int outcome;                        // exit status, or -signal
};

// Exits 0 on the first signal of the usual candidates.
const std::vector<std::string> EXIT_ON_ANY = {
    "exit-on", "1",  "0", "exit-on", "2",  "0", "exit-on", "3",  "0",
    "exit-on", "10", "0", "exit-on", "12", "0", "exit-on", "15", "0"};

const EscalationCase ESCALATION_CASES[] = {
    {"DefaultIsTerm", {}, EXIT_ON_ANY, {15}, {}, 124},
    {"ShortName", {"-s", "INT"}, EXIT_ON_ANY, {2}, {}, 124},
    {"LowerCaseName", {"-s", "hup"}, EXIT_ON_ANY, {1}, {}, 124},
    {"PrefixedName", {"-s", "SIGUSR1"}, EXIT_ON_ANY, {10}, {}, 124},
    {"Number", {"-s", "12"}, EXIT_ON_ANY, {12}, {}, 124},
    {"ExitStatusNumber", {"-s", "130"}, EXIT_ON_ANY, {2}, {}, 124},
    {"LongOption", {"--signal=QUIT"}, EXIT_ON_ANY, {3}, {}, 124},
    {"LastSignalWins", {"-s", "INT", "-s", "HUP"}, EXIT_ON_ANY, {1}, {}, 124},
    {"VerboseTerm", {"-v"}, EXIT_ON_ANY, {15}, {"TERM"}, 124},
    {"VerboseInt", {"-v", "-s", "INT"}, EXIT_ON_ANY, {2}, {"INT"}, 124},
    // Sending CHLD to the group must not leave runcap deaf to the
    // command's end: the command outlives the expiry and exits by itself.
    {"ChldAsTheSignal", {"-s", "CHLD"}, {"exit-on", "17", "0"}, {17}, {}, 124},
};

void PrintTo(const EscalationCase &c, std::ostream *os) {
  *os << c.name;
}

class Escalation : public ::testing::TestWithParam<EscalationCase> {};

TEST_P(Escalation, CommandGetsTheSignalsInOrder) {
  const EscalationCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::vector<std::string> actions = c.actions;
  actions.insert(actions.end(), {"ready", "sleep", "30"});
  RunOptions options;
  options.args = runcap_args(c.options, "60", record, actions);
  options.deadline_seconds = 25;
  Child runcap(options);
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  runcap.send(SIGALRM);
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_EQ(signals_received(record), c.received) << read_file(record);
  std::string expected_err;
  for (const std::string &name : c.reported) expected_err += verbose_line(name);
  EXPECT_EQ(r.err, expected_err);
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Escalation,
                         ::testing::ValuesIn(ESCALATION_CASES),
                         [](const auto &test) { return test.param.name; });

// A real-time signal is named relative to the range the C library reports.
// It is sent before CONT, but with a higher number it may be handled after.
TEST(EscalationRealTime, RtminPlusOneIsSentAndNamed) {
  TempDir dir;
  std::string record = dir.file("record");
  int sig = SIGRTMIN + 1;
  RunOptions options;
  options.args = runcap_args(
      {"-v", "-s", "RTMIN+1"}, "60", record,
      {"exit-on", std::to_string(sig), "0", "ready", "sleep", "30"});
  RunResult r = run_to_expiry(options, record);
  ASSERT_TRUE(ended_as(r, 124));
  std::vector<int> got = signals_received(record);
  ASSERT_FALSE(got.empty()) << read_file(record);
  EXPECT_EQ(got.back(), sig) << read_file(record);
  EXPECT_EQ(r.err, verbose_line("RTMIN+1"));
}

// What the command does once ready, before the expiry: it leaves a
// descendant in its process group, or it stops itself.
enum class Before { kDescendant, kStopped };

struct GroupCase {
  const char *name;
  std::vector<std::string> options;
  Before before;
  std::vector<std::string> actions;  // the probe's
  int outcome;                       // exit status, or -signal
  std::vector<int> received;         // by the command, in order
  std::vector<int> descendant_received;
  size_t left_running;  // processes left in the group by the end
};

// The descendant keeps the command's handlers.
const std::vector<std::string> WITH_DESCENDANT = {
    "catch", "18", "exit-on", "15", "0", "descendant", "ready", "sleep", "30"};

const GroupCase GROUP_CASES[] = {
    // The group gets the signal, descendants included; the command exits
    // on the TERM, which comes before the CONT.
    {"Descendant",
     {},
     Before::kDescendant,
     WITH_DESCENDANT,
     124,
     {SIGTERM},
     {SIGTERM},
     0},
    // In the foreground only the command is signalled, and no CONT follows.
    {"DescendantForeground",
     {"--foreground"},
     Before::kDescendant,
     WITH_DESCENDANT,
     124,
     {SIGTERM},
     {},
     1},
    // Held while the command is stopped, TERM is handled once CONT has
    // woken it.
    {"Stopped",
     {},
     Before::kStopped,
     {"status", "catch", "15", "exit-on", "18", "0", "ready", "stop", "sleep",
      "30"},
     124,
     {SIGTERM, SIGCONT},
     {},
     0},
    // In the foreground nothing continues a stopped command: only the KILL
    // at the end of the grace period (its own timer) ends it.
    {"StoppedForeground",
     {"--foreground", "-k", "0.5"},
     Before::kStopped,
     {"status", "catch", "18", "exit-on", "15", "0", "ready", "stop", "sleep",
      "30"},
     137,
     {},
     {},
     0},
};

void PrintTo(const GroupCase &c, std::ostream *os) {
  *os << c.name;
}

class ProcessGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ProcessGroup, IsSignalledUnlessForeground) {
  const GroupCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options;
  options.args = runcap_args(c.options, "60", record, c.actions);
  options.deadline_seconds = 25;
  // What is meant to be left running is not waited for.
  if (c.left_running > 0) options.settle_seconds = 0;
  Child runcap(options);
  if (c.before == Before::kDescendant) {
    ASSERT_TRUE(wait_for_ready(record, "descendant")) << read_file(record);
  }
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  if (c.before == Before::kStopped) {
    ASSERT_TRUE(wait_for_state(recorded_pid(record), 'T')) << read_file(record);
  }
  runcap.send(SIGALRM);
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_EQ(signals_received(record), c.received) << read_file(record);
  // The descendant may still be busy dying when runcap has ended.
  if (!c.descendant_received.empty()) {
    EXPECT_TRUE(wait_for_text(
        record,
        "descendant got " + std::to_string(c.descendant_received.back()) + "\n",
        10))
        << read_file(record);
  }
  EXPECT_EQ(signals_received(record, "descendant"), c.descendant_received)
      << read_file(record);
  EXPECT_EQ(count_lines(record, "command resumed"), 0u) << read_file(record);
  EXPECT_EQ(r.leftover.size(), c.left_running);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessGroup, ::testing::ValuesIn(GROUP_CASES),
                         [](const auto &test) { return test.param.name; });

// Standard error a stream socket, as a log socket of a service manager:
// the report goes out with send, without waiting.  When the socket is full
// the report is dropped, and the signals go out all the same.
struct SocketCase {
  const char *name;
  bool full;  // the test fills the socket before runcap starts
  std::vector<std::string> options;
  std::vector<std::string> actions;   // before the probe's "ready"
  int outcome;                        // exit status, or -signal
  std::vector<std::string> reported;  // --verbose names, as they arrive
  double at_least;                    // seconds from the expiry to the end
};

const SocketCase SOCKET_CASES[] = {
    {"Report", false, {"-v"}, {"exit-on", "15", "0"}, 124, {"TERM"}, 0},
    {"ReportsOfTheGracePeriod",
     false,
     {"-v", "-k", "0.3"},
     {"catch", "15"},
     -SIGKILL,
     {"TERM", "KILL"},
     0.3},
    {"FullSocket",
     true,
     {"-v", "-k", "0.3"},
     {"catch", "15"},
     -SIGKILL,
     {},
     0.3},
};

void PrintTo(const SocketCase &c, std::ostream *os) {
  *os << c.name;
}

// Fills the sending side of fd until a send of a single byte is refused.
void fill_socket(int fd) {
  int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  const std::string filler(65536, 'f');
  for (size_t chunk = filler.size(); chunk > 0; chunk /= 2)
    while (send(fd, filler.data(), chunk, MSG_DONTWAIT) > 0) {
    }
}

// What has arrived on fd, the filler left out.
std::string received_text(int fd) {
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
    got.append(buffer, static_cast<size_t>(n));
  size_t filler = got.find_first_not_of('f');
  return filler == std::string::npos ? "" : got.substr(filler);
}

// A connected pair of stream sockets, closed when it goes.
class SocketPair {
 public:
  SocketPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
  }
  ~SocketPair() {
    for (int &fd : ends_) close_end(&fd);
  }
  SocketPair(const SocketPair &) = delete;
  SocketPair &operator=(const SocketPair &) = delete;
  int runcaps() const { return ends_[0]; }
  int tests() const { return ends_[1]; }
  // Once runcap has been started with its end, the test lets go of it.
  void close_runcaps() { close_end(&ends_[0]); }

 private:
  static void close_end(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int ends_[2] = {-1, -1};
};

class ReportOnSocket : public ::testing::TestWithParam<SocketCase> {};

TEST_P(ReportOnSocket, IsSentWithoutHoldingUpTheSignals) {
  const SocketCase &c = GetParam();
  SocketPair sockets;
  ASSERT_GE(sockets.tests(), 0);
  if (c.full) fill_socket(sockets.runcaps());
  TempDir dir;
  std::string record = dir.file("record");
  std::vector<std::string> actions = c.actions;
  actions.insert(actions.end(), {"ready", "sleep", "30"});
  RunOptions options;
  options.args = runcap_args(c.options, "60", record, actions);
  options.stderr_fd = sockets.runcaps();
  options.deadline_seconds = 20;
  Child runcap(options);
  sockets.close_runcaps();
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  double sent = now_seconds();
  runcap.send(SIGALRM);
  // The TERM reaches the command whether or not the report could go.
  EXPECT_TRUE(wait_for_text(record, "command got 15\n", 10))
      << read_file(record);
  RunResult r = runcap.wait();
  double end_after = now_seconds() - sent;
  std::string arrived = received_text(sockets.tests());
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_GE(end_after, c.at_least);
  EXPECT_LT(end_after, c.at_least + 10.0);
  std::string expected;
  for (const std::string &name : c.reported) expected += verbose_line(name);
  EXPECT_EQ(arrived, expected);
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportOnSocket,
                         ::testing::ValuesIn(SOCKET_CASES),
                         [](const auto &test) { return test.param.name; });

struct ForwardCase {
  int sig;             // sent to runcap
  bool command_exits;  // the command catches it and exits 5, else dies of it
  const char *chosen;  // the -s operand, or null
};

void PrintTo(const ForwardCase &c, std::ostream *os) {
  *os << c.sig;
}

class Forwarding : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(Forwarding, SignalIsPassedOnNotCountedAsExpiry) {
  const ForwardCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::string sig = std::to_string(c.sig);
  std::vector<std::string> actions;
  if (c.command_exits)
    actions = {"exit-on", sig, "5"};
  else
    actions = {"die-on", sig};
  actions.insert(actions.end(), {"ready", "sleep", "30"});
  std::vector<std::string> runcap_options;
  if (c.chosen) runcap_options = {"-s", c.chosen};
  RunOptions options;
  options.args = runcap_args(runcap_options, "60", record, actions);
  options.cwd = dir.path();  // where a core image of the command would go
  // A signal not passed on would leave the command to the 60 seconds.
  options.deadline_seconds = 20;
  Child child(options);
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  child.send(c.sig);
  RunResult r = child.wait();
  EXPECT_EQ(signals_received(record), std::vector<int>{c.sig});
  if (c.command_exits) {
    ASSERT_TRUE(ended_as(r, 5));
  } else {
    // Not expired: runcap ends itself by the command's signal.
    ASSERT_TRUE(ended_as(r, -c.sig));
    EXPECT_FALSE(r.core_dumped());
  }
  EXPECT_LT(r.seconds, 50.0);
  EXPECT_TRUE(r.leftover.empty());
}

const ForwardCase FORWARD_CASES[] = {
    {SIGTERM, false, nullptr},
    {SIGTERM, true, nullptr},
    {SIGINT, false, nullptr},
    {SIGINT, true, nullptr},
    {SIGHUP, false, nullptr},
    {SIGQUIT, false, nullptr},
    {SIGQUIT, true, nullptr},
    // The chosen signal is handled like the others.
    {SIGUSR1, false, "USR1"},
    {SIGUSR1, true, "USR1"},
    // So are PIPE and XFSZ, which runcap otherwise ignores for the sake of
    // its own writes.
    {SIGPIPE, false, "PIPE"},
    {SIGPIPE, true, "PIPE"},
    {SIGXFSZ, true, "XFSZ"},
};

INSTANTIATE_TEST_SUITE_P(Signals, Forwarding,
                         ::testing::ValuesIn(FORWARD_CASES),
                         [](const auto &test) {
                           return "Signal" + std::to_string(test.param.sig) +
                                  (test.param.command_exits ? "Caught"
                                                            : "Fatal");
                         });

// A signal runcap does not handle is not passed on: it ends runcap.
TEST(Forwarding, UnhandledSignalIsNotPassedOn) {
  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options;
  options.args =
      runcap_args({}, "60", record, {"catch", "10", "ready", "sleep", "30"});
  options.settle_seconds =
      0;  // the orphaned command is left; the harness ends it
  Child child(options);
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  child.send(SIGUSR1);
  RunResult r = child.wait();
  ASSERT_TRUE(r.signaled()) << r.describe();
  EXPECT_EQ(r.term_signal(), SIGUSR1);
  EXPECT_EQ(signals_received(record), std::vector<int>{});
}

TEST(Forwarding, AlarmFromOutsideCountsAsExpiry) {
  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options;
  options.args = runcap_args({"-s", "INT"}, "60", record,
                             {"exit-on", "2", "0", "ready", "sleep", "30"});
  Child child(options);
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  child.send(SIGALRM);
  RunResult r = child.wait();
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 124);
  EXPECT_EQ(signals_received(record), std::vector<int>{SIGINT});
}

class SecondTerm : public ::testing::TestWithParam<bool> {};

// In the default mode runcap ignores TERM once it has passed one on to its
// group; in the foreground every TERM goes to the command.  The chosen
// signal, sent after the second TERM, then makes the command exit.
TEST_P(SecondTerm, IsDiscardedInTheDefaultModeAndForwardedInForeground) {
  bool foreground = GetParam();
  int last = SIGRTMIN + 1;
  TempDir dir;
  std::string record = dir.file("record");
  std::vector<std::string> runcap_options = {"-s", "RTMIN+1"};
  if (foreground) runcap_options.push_back("--foreground");
  RunOptions options;
  options.args =
      runcap_args(runcap_options, "60", record,
                  {"catch", "15", "18", "exit-on", std::to_string(last), "0",
                   "ready", "sleep", "30"});
  Child child(options);
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  child.send(SIGTERM);
  // Everything the first TERM sends has reached the command once it has
  // had the CONT that comes last (default mode), or the TERM (foreground):
  // the command handles one signal at a time, lowest number first.
  ASSERT_TRUE(wait_for_text(
      record, foreground ? "command got 15\n" : "command got 18\n"))
      << read_file(record);
  size_t after_first = count_lines(record, "command got 15");
  child.send(SIGTERM);
  if (foreground) {
    // runcap's handler may still be at the first TERM, and a different
    // signal could run inside it: the next one waits for the forwarding.
    EXPECT_TRUE(wait_for_content(record, [&](const std::string &text) {
      return count_in(text, "command got 15") == after_first + 1;
    })) << read_file(record);
  }
  child.send(last);
  RunResult r = child.wait();
  ASSERT_TRUE(ended_as(r, 0));
  EXPECT_EQ(count_lines(record, "command got 15"),
            after_first + (foreground ? 1 : 0))
      << read_file(record);
  EXPECT_EQ(signals_received(record).back(), last) << read_file(record);
}

INSTANTIATE_TEST_SUITE_P(Modes, SecondTerm, ::testing::Bool(),
                         [](const auto &test) {
                           return test.param ? "Foreground" : "Default";
                         });

uint64_t bit(int sig) {
  return uint64_t{1} << (sig - 1);
}

uint64_t status_mask(const std::string &record, const std::string &field) {
  for (const std::string &line : split_lines(read_file(record))) {
    std::string prefix = "command " + field + ":";
    if (line.rfind(prefix, 0) == 0)
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 16);
  }
  ADD_FAILURE() << field << " not recorded";
  return ~uint64_t{0};
}

struct InheritCase {
  const char *name;
  std::vector<int> blocked;  // by the invoker
  std::vector<int> ignored;  // by the invoker
  uint64_t expected_blocked;
  uint64_t expected_ignored;
};

const InheritCase INHERIT_CASES[] = {
    // Nothing of what runcap blocks for its wait, nor its own ignoring of
    // TTIN and TTOU, reaches the command.
    {"Clean", {}, {}, 0, 0},
    // The invoker's mask is passed on, less CHLD; ALRM is unblocked only in
    // runcap itself, after the fork.
    {"InvokersMask",
     {SIGUSR1, SIGCHLD, SIGALRM},
     {},
     bit(SIGUSR1) | bit(SIGALRM),
     0},
    // Ignored signals are passed on, except TTIN and TTOU, which go back to
    // their defaults; a terminating one stays ignored for runcap as well.
    {"InvokersIgnored",
     {},
     {SIGUSR2, SIGTTIN, SIGTTOU, SIGPIPE, SIGTERM},
     0,
     bit(SIGUSR2) | bit(SIGPIPE) | bit(SIGTERM)},
};

void PrintTo(const InheritCase &c, std::ostream *os) {
  *os << c.name;
}

class Inheritance : public ::testing::TestWithParam<InheritCase> {};

TEST_P(Inheritance, CommandSeesOnlyTheInvokersState) {
  const InheritCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options;
  options.args = runcap_args({}, "30", record, {"status"});
  options.blocked_signals = c.blocked;
  options.ignored_signals = c.ignored;
  RunResult r = run(options);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(status_mask(record, "SigBlk"), c.expected_blocked)
      << read_file(record);
  EXPECT_EQ(status_mask(record, "SigIgn"), c.expected_ignored)
      << read_file(record);
}

INSTANTIATE_TEST_SUITE_P(Cases, Inheritance, ::testing::ValuesIn(INHERIT_CASES),
                         [](const auto &test) { return test.param.name; });

pid_t recorded_pgid(const std::string &record) {
  for (const std::string &line : split_lines(read_file(record))) {
    size_t at = line.find(" pgid ");
    if (line.rfind("command pid ", 0) == 0 && at != std::string::npos)
      return std::atoi(line.c_str() + at + 6);
  }
  ADD_FAILURE() << "pgid not recorded";
  return -1;
}

// Started inside the test's own process group, runcap leaves it for a group
// of its own, which the command joins; in the foreground both stay.
TEST(Inheritance, CommandRunsInRuncapsGroupUnlessForeground) {
  for (bool foreground : {false, true}) {
    TempDir dir;
    std::string record = dir.file("record");
    std::vector<std::string> runcap_options;
    if (foreground) runcap_options.push_back("--foreground");
    RunOptions options;
    options.args = runcap_args(runcap_options, "30", record, {"status"});
    options.new_group = false;
    Child child(options);
    pid_t runcap_pid = child.pid();
    RunResult r = child.wait();
    ASSERT_EQ(r.exit_status(), 0) << r.describe();
    EXPECT_EQ(recorded_pgid(record), foreground ? getpgrp() : runcap_pid)
        << (foreground ? "foreground" : "default");
  }
}

// A field of /proc/PID/status that holds a signal mask.
uint64_t process_mask(pid_t pid, const std::string &field) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  for (const std::string &line : split_lines(read_file(path)))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
  ADD_FAILURE() << field << " not in " << path;
  return 0;
}

// While it supervises, runcap catches the signals it passes on (the chosen
// one too) and CHLD, and ignores the terminal's stop signals, which the
// command gets back at their defaults (see above).
TEST(Supervising, RuncapCatchesTheHandledSignalsAndIgnoresTerminalStops) {
  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options;
  options.args = runcap_args({"-s", "USR1"}, "60", record,
                             {"exit-on", "15", "0", "ready", "sleep", "30"});
  Child runcap(options);
  ASSERT_TRUE(wait_for_ready(record)) << read_file(record);
  uint64_t caught = process_mask(runcap.pid(), "SigCgt");
  uint64_t ignored = process_mask(runcap.pid(), "SigIgn");
  runcap.send(SIGTERM);
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, 0));
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGUSR1, SIGCHLD})
    EXPECT_NE(caught & bit(sig), 0u) << "signal " << sig << " not caught";
  for (int sig : {SIGTTIN, SIGTTOU})
    EXPECT_NE(ignored & bit(sig), 0u) << "signal " << sig << " not ignored";
}

}  // namespace
}  // namespace cli
