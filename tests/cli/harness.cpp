/*
 * Builds the command lines and environments that the process tests run with, and reads back the
 * two text files those runs leave: the probe's record, whose lines start with a tag, and the fault
 * library's trace, whose lines start with a process id. The readers load the file afresh at every
 * call and pick lines by that prefix, so a result shows only what was written by then. Tests
 * therefore wait for a line or for the process to end, and read afterwards.
 */
#include "harness.h"

#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "build_settings.h"

namespace cli {

::testing::AssertionResult ended_as(const RunResult &r, int outcome) {
  // The sign picks the kind of ending: 0 is exit status 0, and -15 is death by signal 15, which an
  // exit with status 15 does not satisfy.
  bool as_expected = outcome >= 0 ? r.exited() && r.exit_status() == outcome
                                  : r.signaled() && r.term_signal() == -outcome;
  if (as_expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected " << (outcome >= 0 ? "exit " : "death by signal ")
         << (outcome >= 0 ? outcome : -outcome) << ", but " << r.describe();
}

std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> probe(const std::string &record,
                               std::vector<std::string> actions) {
  std::vector<std::string> words = {SIGNAL_PROBE, record};
  words.insert(words.end(), actions.begin(), actions.end());
  return words;
}

std::vector<std::string> runcap_args(std::vector<std::string> options,
                                     const std::string &duration,
                                     const std::string &record,
                                     std::vector<std::string> actions) {
  options.push_back(duration);
  for (auto &w : probe(record, std::move(actions))) options.push_back(w);
  return options;
}

bool wait_for_ready(const std::string &record, const std::string &tag,
                    double seconds) {
  // The newline is part of the text sought, so a partly written line does not count.
  return wait_for_text(record, tag + " ready\n", seconds);
}

std::vector<int> signals_received(const std::string &record,
                                  const std::string &tag) {
  const std::string prefix = tag + " got ";
  std::vector<int> sigs;
  for (const std::string &line : split_lines(read_file(record))) {
    if (line.rfind(prefix, 0) != 0) continue;
    int sig = atoi(line.c_str() + prefix.size());
    // Compares with the last kept signal only, so 15 15 18 15 becomes 15 18 15.
    if (sigs.empty() || sigs.back() != sig) sigs.push_back(sig);
  }
  return sigs;
}

pid_t recorded_pid(const std::string &record, const std::string &tag) {
  const std::string prefix = tag + " pid ";
  for (const std::string &line : split_lines(read_file(record)))
    if (line.rfind(prefix, 0) == 0)
      return static_cast<pid_t>(atoi(line.c_str() + prefix.size()));
  return -1;
}

RunResult run_to_expiry(const RunOptions &options, const std::string &record) {
  Child runcap(options);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
  // timeout the run is still signalled and waited for.
  EXPECT_TRUE(wait_for_ready(record)) << read_file(record);
  runcap.send(SIGALRM);
  return runcap.wait();
}

namespace {

// GTEST_SKIP returns only from the function it is written in; the exception
// that gtest keeps for results already reported then leaves the test body,
// unwinding it so that its directories and children are cleaned up.
[[noreturn]] void skip_running_test(const char *why) {
  // GTEST_SKIP contains a return without a value, so it needs a function returning void, here the
  // lambda.
  [why] { GTEST_SKIP() << why; }();
  throw ::testing::AssertionException(::testing::TestPartResult(
      ::testing::TestPartResult::kSkip, __FILE__, __LINE__, why));
}

}  // namespace

std::map<std::string, std::optional<std::string>> fault_env(
    const std::string &inject, const std::string &trace) {
  // LD_PRELOAD is honoured by the dynamic loader, which a static program does not use.
  if (RUNCAP_STATIC)
    skip_running_test(
        "the fault-injection preload cannot hook a statically linked runcap");
  std::map<std::string, std::optional<std::string>> env;
  env["LD_PRELOAD"] = FAULT_PRELOAD;
  env["FAULT_INJECT"] = inject;
  if (!trace.empty()) env["FAULT_TRACE"] = trace;
  // A sanitizer runtime insists on coming first in the library list.
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  // Appended to the caller's own settings, so "a=1" becomes "a=1:verify_asan_link_order=0".
  env["ASAN_OPTIONS"] =
      asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return env;
}

std::vector<std::string> traced_calls(const std::string &trace, pid_t pid) {
  std::vector<std::string> calls;
  // The blank keeps process 12 from matching the lines of process 123.
  std::string prefix = std::to_string(pid) + " ";
  for (const std::string &line : split_lines(read_file(trace)))
    if (line.rfind(prefix, 0) == 0) calls.push_back(line.substr(prefix.size()));
  return calls;
}

std::vector<pid_t> traced_other_pids(const std::string &trace, pid_t pid) {
  std::vector<pid_t> others;
  for (const std::string &line : split_lines(read_file(trace))) {
    pid_t writer = static_cast<pid_t>(strtol(line.c_str(), nullptr, 10));
    if (writer != pid &&
        std::find(others.begin(), others.end(), writer) == others.end())
      others.push_back(writer);
  }
  return others;
}

std::vector<std::string> timer_armings(const std::vector<std::string> &calls) {
  std::vector<std::string> armed;
  for (const std::string &call : calls) {
    std::istringstream words(call);
    std::string name, first, value;
    // For "alarm 5", first is "5" and value stays empty; for timer_settime, first holds the flags
    // and value the time.
    words >> name >> first >> value;
    if ((name == "timer_settime" && value != "0.000000000") ||
        (name == "alarm" && first != "0"))
      armed.push_back(call);
  }
  return armed;
}

// The result is compared as text, so value needs the trace's nine decimals, as in "2.500000000".
std::string posix_timer_arming(const std::string &value) {
  // Flags 0: relative to now; a zero interval: it fires once.
  return "timer_settime 0 " + value + " 0.000000000";
}

bool wait_for_call(const std::string &trace, pid_t pid, const std::string &call,
                   double seconds) {
  const std::string line = std::to_string(pid) + " " + call;
  return wait_for_content(
      trace,
      [&](const std::string &content) {
        // Matches only at the start of a line, so process 12 is not found inside "112 sigsuspend".
        return content.rfind(line, 0) == 0 ||
               content.find("\n" + line) != std::string::npos;
      },
      seconds);
}

namespace {

// The search resumes after the inserted text, so a replacement that contains from is not expanded
// again. An empty from would match everywhere and never finish.
void replace_all(std::string *text, const std::string &from,
                 const std::string &to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

}  // namespace

std::string golden_help() {
  return read_file(TEST_SOURCE_DIR "/golden/help.txt");
}

std::string help_text(const std::string &program, bool translation_bugs_line) {
  std::string text = golden_help();
  EXPECT_FALSE(text.empty()) << "no " TEST_SOURCE_DIR "/golden/help.txt";
  if (!translation_bugs_line) {
    // The match begins at the newline before the line, which stays. With that newline at 10 and
    // the line's own at 50, 40 characters go, from 11 to 50.
    size_t line = text.find("\nReport any translation bugs to ");
    if (line != std::string::npos)
      text.erase(line + 1, text.find('\n', line + 1) - line);
  }
  replace_all(&text, "@PROGRAM@", program);
  replace_all(&text, "@PACKAGE_NAME@", PACKAGE_NAME);
  replace_all(&text, "@PACKAGE_HOME_PAGE@", PACKAGE_HOME_PAGE);
  replace_all(&text, "@PACKAGE_TRANSLATION_TEAM@", PACKAGE_TRANSLATION_TEAM);
  return text;
}

}  // namespace cli
