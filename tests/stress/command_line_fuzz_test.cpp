// Bad input over the whole command line: random sequences of option words,
// option arguments and operands, run against the real binary with a trivial
// command.  No run may crash, hang, trip a sanitizer or end with a status
// the program does not give; usage errors must end with the try-help hint.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>

#include "harness.h"

namespace {

using cli::RunResult;

constexpr const char *OPTION_WORDS[] = {"-k",
                                        "-s",
                                        "-v",
                                        "--foreground",
                                        "--preserve-status",
                                        "--kill-after",
                                        "--kill-after=",
                                        "--signal",
                                        "--signal=",
                                        "--verbose",
                                        "--help",
                                        "--version",
                                        "--ver",
                                        "--vers",
                                        "--fore",
                                        "--pre",
                                        "--sig=HUP",
                                        "-vk",
                                        "-ks",
                                        "-sk",
                                        "-",
                                        "--",
                                        "-x",
                                        "--bogus",
                                        "-kv",
                                        "--kill-after=0.01",
                                        "-k0",
                                        "-sTERM",
                                        "--kill"};

constexpr const char *OPERANDS[] = {"5",
                                    "0",
                                    "0.01",
                                    "1e-9",
                                    "1e400",
                                    "-1",
                                    "inf",
                                    "-inf",
                                    "nan",
                                    "0x10",
                                    "1,5",
                                    "1.5m",
                                    "2h",
                                    "3d",
                                    "1s",
                                    "1x",
                                    "",
                                    " ",
                                    "9999999999999999999",
                                    "1e-400",
                                    "0.000001s",
                                    ".5",
                                    "5.",
                                    "0s",
                                    "TERM",
                                    "KILL",
                                    "sigkill",
                                    "SIGINT",
                                    "9",
                                    "137",
                                    "0",
                                    "64",
                                    "65",
                                    "RTMIN",
                                    "RTMIN+1",
                                    "RTMAX-1",
                                    "rtmax",
                                    "EXIT",
                                    "CONT",
                                    "HUP",
                                    "-9",
                                    "+5",
                                    "0009",
                                    "\xff\xfe",
                                    "\xe2\x80\x98",
                                    "a\nb",
                                    "USR1",
                                    "CHLD",
                                    "TTIN",
                                    "ALRM"};

// Words that end up in the command position.  (No operand above names a
// program, so every run's command is one of these or cannot be found.)
constexpr const char *COMMANDS[] = {"true", "true", "true", "no-such-command",
                                    "/",    "",     "-v",   "--help"};

// Statuses the program gives for these command lines: the command's own
// (true: 0), expiry, its own failures, cannot run, not found, and 128 + a
// signal when the status is preserved or an expired command died of KILL.
// A KILL to the group ends the supervisor itself.
bool allowed_status(int status, bool preserve) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
  if (!WIFEXITED(status)) return false;
  int code = WEXITSTATUS(status);
  if (code == 0 || (code >= 124 && code <= 127)) return true;
  return code > 128 && code < 128 + 65 && (preserve || code == 128 + SIGKILL);
}

std::string printable(const std::vector<std::string> &args) {
  std::string out;
  for (const std::string &a : args) {
    out += " [";
    for (unsigned char ch : a)
      if (ch >= 0x20 && ch < 0x7f) {
        out += static_cast<char>(ch);
      } else {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", ch);
        out += hex;
      }
    out += "]";
  }
  return out;
}

TEST(CommandLineFuzz, NoCrashNoHangNoStatusOutsideTheSet) {
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  if (const char *s = getenv("STRESS_SEED"))
    seed = static_cast<unsigned>(atol(s));
  SCOPED_TRACE("STRESS_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](const auto &table) {
    return std::string(table[std::uniform_int_distribution<size_t>(
        0, std::size(table) - 1)(random)]);
  };
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };

  constexpr int RUNS = 3000;
  std::vector<std::vector<std::string>> lines(RUNS);
  for (auto &line : lines) {
    int words = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < words; ++i) {
      std::string word = chance(60) ? pick(OPTION_WORDS) : pick(OPERANDS);
      if (word.size() > 1 && word.back() == '=') word += pick(OPERANDS);
      line.push_back(word);
    }
    if (chance(90)) {
      line.push_back(pick(OPERANDS));
      line.push_back(pick(COMMANDS));
    }
  }

  cli::ChildPool pool;
  int failures = 0;
  std::string examples;
  cli::run_batch(
      pool, RUNS,
      [&](int i) {
        cli::RunOptions options;
        options.args = lines[i];
        options.deadline_seconds = 20;
        // In a sanitizer build, a child whose exec failed runs the leak
        // check at exit, which stops the process through ptrace.  The CONT
        // that runcap sends its group when a tiny DURATION expires at that
        // moment discards that stop, and the check then waits for it for
        // ever.  That is the test build's runtime, not runcap, so the leak
        // check is left to the other tests here.
        if (RUNCAP_SANITIZED) {
          const char *asan = getenv("ASAN_OPTIONS");
          options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") +
                                        (asan && *asan ? ":" : "") +
                                        "detect_leaks=0";
        }
        return options;
      },
      [&](const RunResult &f, int i) {
        const std::vector<std::string> &line = lines[i];
        bool preserve = false;
        for (const std::string &w : line)
          if (w.rfind("--pre", 0) == 0) preserve = true;
        std::string why;
        if (f.timed_out)
          why = "hung";
        else if (!allowed_status(f.raw_status, preserve))
          why = f.status_text();
        else if (f.err.find("Sanitizer") != std::string::npos ||
                 f.err.find("runtime error") != std::string::npos)
          why = "sanitizer report";
        else if (f.exit_status() == 125 &&
                 f.err.find(" --help' for more information.\n") ==
                     std::string::npos &&
                 f.err.find("memory exhausted") == std::string::npos)
          why = "usage error without the try-help hint";
        else if (!f.leftover.empty())
          why = "processes left behind";
        if (!why.empty()) {
          ++failures;
          if (examples.size() < 2000)
            examples +=
                why + ":" + printable(line) + "\n  stderr: " + f.err + "\n";
        }
      });
  EXPECT_EQ(failures, 0) << examples;
  std::printf("command lines: %d runs, %d failed\n", RUNS, failures);
}

}  // namespace
