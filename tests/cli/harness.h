// What the process-level tests (cli, stress, install) use: the process
// harness of tests/harness/process.h under the names below, GoogleTest
// assertions on its results, and helpers for the signal probe (the command
// the tests run under runcap), the fault library (loaded into runcap) and
// the golden help text.
//
// Time by events: the probe records "command ready" once it has set up what
// its actions ask for, and an ALRM sent to runcap then stands for the
// expiry (run_to_expiry).  Failures of the harness itself (a pipe, fork, a
// temporary directory) are test failures.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace cli {

using harness::batch_parallelism;
using harness::Child;
using harness::ChildPool;
using harness::live_processes_in_group;
using harness::now_seconds;
using harness::process_is_alive;
using harness::process_state;
using harness::read_file;
using harness::run;
using harness::run_batch;
using harness::run_runcap;
using harness::runcap_binary;
using harness::RunOptions;
using harness::RunResult;
using harness::split_lines;
using harness::TempDir;
using harness::wait_for_content;
using harness::wait_for_state;
using harness::wait_for_text;

namespace detail {
// Makes what the harness cannot do a failure of the running test.
inline const bool harness_failures_fail_the_test =
    (harness::set_failure_reporter(
         [](const std::string &message) { ADD_FAILURE() << message; }),
     true);
}  // namespace detail

// Whether r ended as outcome says: an exit status (0 or more) or, given as
// a negative number, death by that signal.
::testing::AssertionResult ended_as(const RunResult &r, int outcome);

// The words joined by blanks, for test names and failure messages.
std::string joined(const std::vector<std::string> &words);

// The signal probe's command line: SIGNAL_PROBE RECORD ACTION...
std::vector<std::string> probe(const std::string &record,
                               std::vector<std::string> actions);

// runcap's words: options, DURATION, then the probe with its actions.
std::vector<std::string> runcap_args(std::vector<std::string> options,
                                     const std::string &duration,
                                     const std::string &record,
                                     std::vector<std::string> actions);

// Waits until the probe recording in record has written "TAG ready".
bool wait_for_ready(const std::string &record,
                    const std::string &tag = "command", double seconds = 30);

// The signals the probe recorded for tag, in the order it handled them,
// with a signal handled again straight after itself counted once (a signal
// sent to the command and then to its group may come once or twice).  The
// probe handles one signal at a time, so this is the order of arrival, and
// of signals pending together, the lower number first.
std::vector<int> signals_received(const std::string &record,
                                  const std::string &tag = "command");

// The process id the probe recorded with its "status" action, or -1.
pid_t recorded_pid(const std::string &record,
                   const std::string &tag = "command");

// Starts a run with these options (runcap running the probe with a "ready"
// action that records into record), waits until the probe is ready, sends
// runcap ALRM, which counts as the expiry, and waits for the end.
RunResult run_to_expiry(const RunOptions &options, const std::string &record);

// Environment entries that load the fault library into runcap, with the
// rules of FAULT_INJECT (see tests/cli/fault_preload.c) and, when given, a
// trace file.
std::map<std::string, std::optional<std::string>> fault_env(
    const std::string &inject, const std::string &trace = "");

// The calls the fault library traced for process pid, as "NAME ARGS", and
// the ids of the processes other than pid that wrote to the trace.
std::vector<std::string> traced_calls(const std::string &trace, pid_t pid);
std::vector<pid_t> traced_other_pids(const std::string &trace, pid_t pid);

// Of traced calls, the timer armings that took effect, in order: a
// timer_settime with a time ("timer_settime FLAGS VALUE INTERVAL", seconds
// with nine decimals) or an alarm with a time ("alarm SECONDS").  Calls
// that set nothing (a zero time disarms) and calls made to fail are left
// out.
std::vector<std::string> timer_armings(const std::vector<std::string> &calls);

// The trace's form of a one-shot POSIX timer set to fire after value
// seconds from now: "timer_settime 0 VALUE 0.000000000".
std::string posix_timer_arming(const std::string &value);

// Waits until the trace shows process pid making a call that starts with
// call (such as "sigsuspend": runcap sleeps in its wait loop).
bool wait_for_call(const std::string &trace, pid_t pid, const std::string &call,
                   double seconds = 30);

// The expected help text, from tests/golden/help.txt: the program named as
// invoked, the build's settings filled in, and the line that asks for
// reports on translations left out when translation_bugs_line is false (as
// in English locales).  golden_help() is the file as it is, with the
// placeholders @PROGRAM@, @PACKAGE_NAME@, @PACKAGE_HOME_PAGE@ and
// @PACKAGE_TRANSLATION_TEAM@.
std::string help_text(const std::string &program,
                      bool translation_bugs_line = true);
std::string golden_help();

}  // namespace cli
