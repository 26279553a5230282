// Drives the generated bash completion in a real bash: a simulated command
// line (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT) goes to the _runcap
// function, and the candidates it leaves in COMPREPLY are compared with the
// program's option table and signal table.  Each case runs twice: with bash
// alone, and with bash-completion loaded (which supplies the command-offset
// helper that completes COMMAND and its arguments).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "signal_names.h"
#include "supervisor.h"

namespace {

using Words = std::set<std::string>;

constexpr char BASH_COMPLETION_LIBRARY[] =
    "/usr/share/bash-completion/bash_completion";

bool have_bash_completion() {
  struct stat st;
  return stat(BASH_COMPLETION_LIBRARY, &st) == 0;
}

// Every name the program's signal table knows, and the two real-time ends.
Words signal_words(const std::string &lead = "",
                   const std::string &prefix = "") {
  Words words;
  auto add = [&](const std::string &name) {
    if (name.compare(0, prefix.size(), prefix) == 0) words.insert(lead + name);
  };
  for (const SignalNameEntry &entry : signal_name_table) add(entry.name);
  add("RTMIN");
  add("RTMAX");
  return words;
}

// The options of the program's table as the completion offers them: -X for
// a short form (a letter as the row's val), --NAME= for a long option with
// an argument, --NAME otherwise.
Words option_words(const std::string &prefix) {
  Words words;
  for (const option *o = supervisor_options; o->name; ++o) {
    std::string long_word =
        std::string("--") + o->name + (o->has_arg != no_argument ? "=" : "");
    if (long_word.compare(0, prefix.size(), prefix) == 0)
      words.insert(long_word);
    bool letter = o->val > 0 && o->val < 128 && std::isalpha(o->val);
    std::string short_word =
        letter ? std::string("-") + static_cast<char>(o->val) : "";
    if (!short_word.empty() &&
        short_word.compare(0, prefix.size(), prefix) == 0)
      words.insert(short_word);
  }
  return words;
}

// A directory with two files to complete as arguments and an executable to
// complete as the command word, put first on PATH.
class CompletionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !have_bash_completion())
      GTEST_SKIP() << BASH_COMPLETION_LIBRARY << " is not installed";
    std::ofstream(dir_.file("alpha.txt")) << "a\n";
    std::ofstream(dir_.file("alpha.log")) << "b\n";
    mkdir(dir_.file("bin").c_str(), 0755);
    const std::string tool = dir_.file("bin/runcap-probe-tool");
    std::ofstream(tool) << "#!/bin/sh\n";
    chmod(tool.c_str(), 0755);
  }

  // The candidates for the last word of a command line.
  Words complete(const std::vector<std::string> &words) {
    static const char script[] =
        "[[ $1 == yes ]] && source \"$2\"\n"
        "source \"$3\" || exit 3\n"
        "shift 3\n"
        "COMP_WORDS=(\"$@\")\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "COMPREPLY=()\n"
        "_runcap runcap \"${COMP_WORDS[COMP_CWORD]}\" "
        "\"${COMP_WORDS[COMP_CWORD-1]}\" 2>/dev/null\n"
        "(( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\"\n"
        "exit 0\n";
    cli::RunSpec spec;
    spec.program = "/bin/bash";
    spec.argv0 = "bash";
    spec.args = {"--norc",
                 "--noprofile",
                 "-c",
                 script,
                 "bash",
                 GetParam() ? "yes" : "no",
                 BASH_COMPLETION_LIBRARY,
                 COMPLETION_SCRIPT};
    spec.args.insert(spec.args.end(), words.begin(), words.end());
    spec.env["PATH"] = dir_.file("bin") + ":/usr/bin:/bin";
    spec.cwd = dir_.path();
    spec.deadline_seconds = 30;
    cli::RunResult r = cli::run(spec);
    EXPECT_EQ(r.exit_status(), 0) << r.describe();
    std::vector<std::string> lines = cli::split_lines(r.out);
    return Words(lines.begin(), lines.end());
  }

  cli::TempDir dir_;
};

std::string joined(const std::vector<std::string> &words) {
  std::string s;
  for (const std::string &w : words) s += "[" + w + "]";
  return s;
}

TEST_P(CompletionTest, RegistersItselfForRuncap) {
  cli::RunSpec spec;
  spec.program = "/bin/bash";
  spec.argv0 = "bash";
  spec.args = {"--norc", "--noprofile",
               "-c",     "source \"$1\" && complete -p runcap",
               "bash",   COMPLETION_SCRIPT};
  cli::RunResult r = cli::run(spec);
  EXPECT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(r.out, "complete -F _runcap runcap\n");
}

// Options, after any number of options and option arguments.
TEST_P(CompletionTest, OffersTheOptionsOfTheTable) {
  ASSERT_NE(supervisor_options[0].name, nullptr) << "the option table is empty";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"runcap", "-"}, "-"},
      {{"runcap", "--"}, "--"},
      {{"runcap", "--p"}, "--p"},
      {{"runcap", "--sig"}, "--sig"},
      {{"runcap", "-v", "-k", "5", "--"}, "--"},
      {{"runcap", "--signal", "=", "KILL", "-"}, "-"},
      {{"runcap", "-sKILL", "--f"}, "--f"},
  };
  for (const auto &[words, prefix] : cases)
    EXPECT_EQ(complete(words), option_words(prefix)) << joined(words);
}

// Signal names after -s and --signal in every spelling getopt accepts.
TEST_P(CompletionTest, OffersSignalNamesForTheSignalOption) {
  const std::vector<std::pair<std::vector<std::string>, Words>> cases = {
      {{"runcap", "-s", ""}, signal_words()},
      {{"runcap", "--signal", ""}, signal_words()},
      {{"runcap", "--signal", "="}, signal_words()},
      {{"runcap", "--signal", "=", "T"}, signal_words("", "T")},
      {{"runcap", "--sig", "t"}, signal_words("", "T")},
      {{"runcap", "-v", "-s", "k"}, signal_words("", "K")},
      {{"runcap", "-vs", "RT"}, signal_words("", "RT")},
      {{"runcap", "-s", "sigk"}, signal_words("SIG", "K")},
      {{"runcap", "-sU"}, signal_words("-s", "U")},
      {{"runcap", "-vsU"}, signal_words("-vs", "U")},
      // One word when bash was told not to split at "=".
      {{"runcap", "--signal=U"}, signal_words("--signal=", "U")},
      {{"runcap", "-k", "2", "--signal", "=", ""}, signal_words()},
  };
  for (const auto &[words, expected] : cases) {
    ASSERT_FALSE(expected.empty()) << joined(words);
    EXPECT_EQ(complete(words), expected) << joined(words);
  }
}

// Nothing where a DURATION goes: the argument of -k and the first operand.
TEST_P(CompletionTest, OffersNothingForDurations) {
  const std::vector<std::vector<std::string>> cases = {
      {"runcap", ""},
      {"runcap", "1"},
      {"runcap", "-k", ""},
      {"runcap", "--kill-after", "="},
      {"runcap", "--kill", "=", "1"},
      {"runcap", "-vk", ""},
      {"runcap", "-k5", ""},
      {"runcap", "-s", "KILL", ""},
      {"runcap", "--", ""},
      {"runcap", "--", "-"},
  };
  for (const auto &words : cases)
    EXPECT_EQ(complete(words), Words()) << joined(words);
}

// After DURATION comes a command name, wherever the options left DURATION.
TEST_P(CompletionTest, CompletesTheCommandAfterTheDuration) {
  const std::vector<std::vector<std::string>> cases = {
      {"runcap", "5", "runcap-probe-"},
      {"runcap", "-v", "5", "runcap-probe-"},
      {"runcap", "-k", "1", "-s", "KILL", "5", "runcap-probe-"},
      {"runcap", "--signal", "=", "TERM", "5", "runcap-probe-"},
      {"runcap", "--kill-after=1", "5", "runcap-probe-"},
      {"runcap", "-vk", "1", "5", "runcap-probe-"},
      {"runcap", "--", "5", "runcap-probe-"},
  };
  for (const auto &words : cases)
    EXPECT_EQ(complete(words), Words({"runcap-probe-tool"})) << joined(words);
}

// The words after COMMAND are its own: file names here, never runcap's
// options or signals.
TEST_P(CompletionTest, CompletesTheCommandsArgumentsAsFiles) {
  EXPECT_EQ(complete({"runcap", "5", "cat", "alp"}),
            Words({"alpha.log", "alpha.txt"}));
  EXPECT_EQ(complete({"runcap", "-s", "INT", "5", "cat", "-s", "alpha.t"}),
            Words({"alpha.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Bash, CompletionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                           return param.param ? "WithBashCompletion"
                                              : "BashAlone";
                         });

// With bash-completion loaded, COMMAND's own completion takes over, as it
// does for sudo: a runcap under runcap completes its signals again.
using DelegationTest = CompletionTest;

TEST_P(DelegationTest, HandsTheCommandLineToTheCommandsOwnCompletion) {
  EXPECT_EQ(complete({"runcap", "5", "runcap", "-s", "K"}),
            signal_words("", "K"));
  EXPECT_EQ(complete({"runcap", "5", "runcap", "1", "runcap-probe-"}),
            Words({"runcap-probe-tool"}));
}

INSTANTIATE_TEST_SUITE_P(BashCompletion, DelegationTest,
                         ::testing::Values(true));

// Every signal name the completion offers is one the program accepts.
TEST(CompletionSignals, EveryOfferedNameIsAcceptedByRuncap) {
  for (const std::string &name : signal_words()) {
    cli::RunResult r = cli::run_runcap({"-s", name, "0", "true"});
    EXPECT_EQ(r.exit_status(), 0) << name << ": " << r.describe();
  }
}

}  // namespace
