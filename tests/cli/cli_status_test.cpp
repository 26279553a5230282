// What runcap's invoker sees when the command ends: the command's own
// status, 124 on expiry, --preserve-status, 125 to 127, and death by the
// command's signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "test_locale.h"

namespace cli {
namespace {

// Ends with a newline, so it is exactly one line of stderr. The usage tests look for it after a
// known message, or as the tail of a message they don't know word for word.
const std::string TRY_HELP = "Try 'runcap --help' for more information.\n";

class OwnStatus : public ::testing::TestWithParam<int> {};

TEST_P(OwnStatus, IsPassedThroughWithoutWaitingForTheLimit) {
  TempDir dir;
  int code = GetParam();
  RunResult r = run_runcap(runcap_args({}, "60", dir.file("record"),
                                       {"exit", std::to_string(code)}));
  ASSERT_TRUE(r.exited()) << r.describe();
  // Half of the 60-second limit: a run that sat out its limit fails here even if its status were
  // right.
  EXPECT_EQ(r.exit_status(), code) << r.describe();
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.seconds, 30.0) << "waited for the 60-second limit";
}

// 124 to 127 from the command itself are indistinguishable from runcap's.
INSTANTIATE_TEST_SUITE_P(Codes, OwnStatus,
                         ::testing::Values(0, 1, 2, 42, 123, 124, 125, 126, 127,
                                           128, 255));

// Were 0 taken as an expiry at once, the status would be 124 instead of 7. A plain TEST may share
// the name OwnStatus, as the parameterized tests are registered under the prefix "Codes/".
TEST(OwnStatus, ZeroDurationSetsNoLimit) {
  RunResult r = run_runcap({"0", "sh", "-c", "sleep 1; exit 7"});
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 7) << r.describe();
  EXPECT_GE(r.seconds, 0.9);
}

// One expiry. Options go before the duration, and a negative status means that runcap itself died
// of that signal, so -SIGKILL and 128 + SIGKILL are different outcomes.
struct ExpiryCase {
  const char *name;
  std::vector<std::string> options;
  std::vector<std::string> actions;  // of the probe, which then sleeps
  int status;                        // exit status, or -signal
};

// Without --preserve-status a TERM expiry gives 124, whether the command dies of it or catches it
// and exits 0. With the option the command's own end shows: 3 for exit 3, and 128 + 15 = 143 for a
// death by TERM.
const ExpiryCase EXPIRY_CASES[] = {
    {"DiesOfTerm", {}, {}, 124},
    {"DiesOfTermPreserved", {"--preserve-status"}, {}, 128 + SIGTERM},
    {"CatchesTermAndExits0", {}, {"exit-on", "15", "0"}, 124},
    {"CatchesTermAndExits0Preserved",
     {"--preserve-status"},
     {"exit-on", "15", "0"},
     0},
    {"CatchesTermAndExits3Preserved",
     {"--preserve-status"},
     {"exit-on", "15", "3"},
     3},
    {"DiesOfIntPreserved",
     {"-s", "INT", "--preserve-status"},
     {},
     128 + SIGINT},
    // A group-wide KILL ends runcap too.
    {"KillEndsRuncap", {"-s", "KILL"}, {}, -SIGKILL},
    // Without the group, runcap survives and reports 137 in any case.
    {"KillInForeground", {"-s", "KILL", "--foreground"}, {}, 128 + SIGKILL},
    {"KillInForegroundPreserved",
     {"-s", "KILL", "--foreground", "--preserve-status"},
     {},
     128 + SIGKILL},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failures instead of the struct's raw bytes.
void PrintTo(const ExpiryCase &c, std::ostream *os) {
  *os << c.name;
}

class Expiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(Expiry, GivesTheStatusOfTheCase) {
  const ExpiryCase &c = GetParam();
  TempDir dir;
  std::string record = dir.file("record");
  std::vector<std::string> actions = c.actions;
  // The case's actions come first, so a reaction to TERM is set up before the probe says it is
  // ready. In the other order the signal could arrive while TERM still had its default action.
  actions.insert(actions.end(), {"ready", "sleep", "30"});
  RunOptions options;
  options.args = runcap_args(c.options, "60", record, actions);
  // Shorter than both the probe's 30-second sleep and the 60-second limit, so neither can end the
  // run within the deadline.
  options.deadline_seconds = 25;
  RunResult r = run_to_expiry(options, record);
  ASSERT_TRUE(ended_as(r, c.status));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.leftover.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Expiry, ::testing::ValuesIn(EXPIRY_CASES),
                         [](const auto &test) { return test.param.name; });

struct UsageCase {
  std::vector<std::string> args;
  // Exact text before the try-help hint, or null when the C library's
  // parser writes it (then only the program-name prefix is checked).
  const char *message;
};

// The first four lack a command, or the duration too, and get the hint alone, hence the empty
// message. After "--" the word -1 is no longer an option but the duration, so the error becomes
// one that runcap words itself.
const UsageCase USAGE_CASES[] = {
    {{}, ""},
    {{"5"}, ""},
    {{"-v", "5"}, ""},
    {{"--", "5"}, ""},
    {{"x", "true"}, "runcap: invalid time interval 'x'\n"},
    {{"-1", "true"}, nullptr},  // -1 is read as an option
    {{"--", "-1", "true"}, "runcap: invalid time interval '-1'\n"},
    {{"5s5", "true"}, "runcap: invalid time interval '5s5'\n"},
    {{"-k", "1y", "5", "true"}, "runcap: invalid time interval '1y'\n"},
    {{"-s", "FOO", "5", "true"}, "runcap: 'FOO': invalid signal\n"},
    {{"--signal=kill9", "5", "true"}, "runcap: 'kill9': invalid signal\n"},
    {{"--bogus", "5", "true"}, nullptr},
    {{"-x", "5", "true"}, nullptr},
    {{"-k"}, nullptr},
    {{"--kill-after"}, nullptr},
    {{"--help=yes"}, nullptr},
};

void PrintTo(const UsageCase &c, std::ostream *os) {
  *os << joined(c.args);
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, ReportsAndHintsWithStatus125) {
  const UsageCase &c = GetParam();
  RunResult r = run_runcap(c.args);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 125) << r.describe();
  EXPECT_EQ(r.out, "");
  if (c.message) {
    EXPECT_EQ(r.err, c.message + TRY_HELP);
  } else {
    // Must stay an ASSERT ahead of the substr below: with a shorter stderr the unsigned
    // subtraction would wrap and substr would throw. Strictly greater, since some message has to
    // precede the hint.
    ASSERT_GT(r.err.size(), TRY_HELP.size()) << r.describe();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("runcap: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - TRY_HELP.size()), TRY_HELP);
    EXPECT_EQ(split_lines(r.err).size(), 2u) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageError, ::testing::ValuesIn(USAGE_CASES));

struct ExecLocale {
  const char *name;
  const char *locale;
  const char *open_mark;
  const char *close_mark;
};

const ExecLocale EXEC_LOCALES[] = {
    {"C", "C", "'", "'"},
    {"CUtf8", "C.UTF-8", "\xe2\x80\x98", "\xe2\x80\x99"},
};

// A command that cannot be run, made in the run's working directory dir.
struct ExecCase {
  const char *name;
  // A function and not a ready string, because the table is built before any test's directory
  // exists. The lambdas capture nothing, which lets them convert to this plain pointer.
  std::string (*make)(const TempDir &dir);  // the command word
  int status;
  const char *error;  // strerror's text
};

const ExecCase EXEC_CASES[] = {
    {"CommandNotFound",
     [](const TempDir &) { return std::string("no-such-command-for-runcap"); },
     127, "No such file or directory"},
    {"MissingPath", [](const TempDir &dir) { return dir.file("absent"); }, 127,
     "No such file or directory"},
    {"FileWithoutExecutePermission",
     [](const TempDir &dir) {
       std::string path = dir.file("not-executable");
       std::ofstream(path) << "#!/bin/sh\nexit 0\n";
       // Clears every execute bit whatever the umask; with none set, even root is refused
       // execution.
       chmod(path.c_str(), 0644);
       return path;
     },
     126, "Permission denied"},
    {"Directory", [](const TempDir &dir) { return dir.path(); }, 126,
     "Permission denied"},
    // Found but not runnable with an error other than ENOENT: a path that
    // goes through a file as if it were a directory.
    {"PathThroughAFile",
     [](const TempDir &dir) {
       std::ofstream(dir.file("file")) << "";
       // Relative, so it depends on the run's cwd being dir. The slash keeps it from being looked
       // up in PATH.
       return std::string("./file/x");
     },
     126, "Not a directory"},
};

class ExecFailure
    : public ::testing::TestWithParam<std::tuple<ExecLocale, ExecCase>> {
 protected:
  void SetUp() override {
    const ExecLocale &l = std::get<0>(GetParam());
    // The C locale exists everywhere and needs no check. For others the test process is put back
    // to "C" afterwards; runcap takes its locale from LC_ALL in its own environment.
    if (std::string(l.locale) != "C") {
      REQUIRE_LOCALE(l.locale);
      setlocale(LC_ALL, "C");
    }
  }
};

TEST_P(ExecFailure, IsReportedWithItsStatus) {
  const auto &[l, c] = GetParam();
  TempDir dir;
  std::string command = c.make(dir);
  RunOptions options;
  options.args = {"5", command, "arg"};
  // LC_ALL outranks LANG and the other LC_ variables, so the tester's own settings cannot change
  // the quotation marks.
  options.env["LC_ALL"] = l.locale;
  options.cwd = dir.path();
  RunResult r = run(options);
  ASSERT_TRUE(ended_as(r, c.status));
  EXPECT_EQ(r.err, std::string("runcap: failed to run command ") + l.open_mark +
                       command + l.close_mark + ": " + c.error + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecFailure,
                         ::testing::Combine(::testing::ValuesIn(EXEC_LOCALES),
                                            ::testing::ValuesIn(EXEC_CASES)),
                         [](const auto &test) {
                           // Both parts are needed for unique names: Directory runs as CDirectory
                           // and as CUtf8Directory.
                           return std::string(std::get<0>(test.param).name) +
                                  std::get<1>(test.param).name;
                         });

struct DeathCase {
  int sig;
  bool dumps_core;  // the signal's default action writes a core image
};

const DeathCase DEATH_CASES[] = {
    {SIGHUP, false},  {SIGINT, false},  {SIGQUIT, true}, {SIGABRT, true},
    {SIGKILL, false}, {SIGUSR1, false}, {SIGSEGV, true}, {SIGTERM, false},
};

void PrintTo(const DeathCase &c, std::ostream *os) {
  *os << c.sig;
}

class DeathBySignal : public ::testing::TestWithParam<DeathCase> {};

// Runs the probe dying of sig in dir with no core-size limit, under
// runcap or (bare) on its own.
RunResult run_dying_probe(const TempDir &dir, int sig, bool bare) {
  RunOptions options;
  std::vector<std::string> command =
      probe(dir.file("record"), {"raise", std::to_string(sig)});
  if (bare) {
    options.program = SIGNAL_PROBE;
    options.argv0 = "signal_probe";
    // The first word is the probe program, already given as options.program, so only the rest are
    // arguments. Under runcap the whole command follows the duration.
    options.args.assign(command.begin() + 1, command.end());
  } else {
    options.args = {"30"};
    options.args.insert(options.args.end(), command.begin(), command.end());
  }
  // A core image with a relative core_pattern lands in the temporary directory.
  options.cwd = dir.path();
  options.unlimited_core = true;
  return run(options);
}

TEST_P(DeathBySignal, RuncapDiesOfTheSameSignalWithoutItsOwnCore) {
  const DeathCase &c = GetParam();
  TempDir dir;
  RunResult r = run_dying_probe(dir, c.sig, false);
  ASSERT_TRUE(r.signaled()) << r.describe();
  EXPECT_EQ(r.term_signal(), c.sig) << r.describe();
  EXPECT_FALSE(r.core_dumped()) << "runcap wrote a core image of its own";
  // For the core-dumping signals stderr depends on whether this machine writes core images;
  // CoreReport checks that text.
  if (!c.dumps_core) {
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, DeathBySignal,
                         ::testing::ValuesIn(DEATH_CASES),
                         [](const auto &test) {
                           return "Signal" + std::to_string(test.param.sig);
                         });

class CoreReport : public ::testing::TestWithParam<int> {};

// The bare run is the control: it shows whether this signal leaves a core image here at all. Only
// then can runcap's message be demanded. Each run has its own directory, so records and images do
// not mix.
TEST_P(CoreReport, NamesTheCommandsCoreImage) {
  int sig = GetParam();
  TempDir bare_dir;
  RunResult bare = run_dying_probe(bare_dir, sig, true);
  ASSERT_TRUE(bare.signaled()) << bare.describe();
  if (!bare.core_dumped()) {
    std::string pattern = read_file("/proc/sys/kernel/core_pattern");
    GTEST_SKIP() << "this machine writes no core images here (core_pattern "
                 << pattern << ")";
  }
  TempDir dir;
  RunResult r = run_dying_probe(dir, sig, false);
  ASSERT_TRUE(r.signaled()) << r.describe();
  EXPECT_EQ(r.term_signal(), sig);
  // The command dumped core but runcap's own wait status must not say so; the message below is
  // what tells the invoker.
  EXPECT_FALSE(r.core_dumped());
  EXPECT_EQ(r.err, "runcap: the monitored command dumped core\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, CoreReport,
                         ::testing::Values(SIGQUIT, SIGABRT, SIGSEGV),
                         [](const auto &test) {
                           return "Signal" + std::to_string(test.param);
                         });

// An expired command that dies of its signal gives 124, not runcap's death.
TEST(DeathBySignal, ExpiredCommandsSignalIsNotRaised) {
  TempDir dir;
  std::string record = dir.file("record");
  RunOptions options;
  // QUIT dumps core by default, so this is the case where re-raising the command's signal would
  // show: the result would be -SIGQUIT instead of 124.
  options.args =
      runcap_args({"-s", "QUIT"}, "60", record, {"ready", "sleep", "30"});
  options.cwd = dir.path();
  options.unlimited_core = true;
  RunResult r = run_to_expiry(options, record);
  ASSERT_TRUE(ended_as(r, 124));
}

}  // namespace
}  // namespace cli
