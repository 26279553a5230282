// Drives the generated completions in their real shells and compares the
// candidates with the program's option table and signal table.
//
// bash: a simulated command line (COMP_WORDS, COMP_CWORD, COMP_LINE,
// COMP_POINT) goes to the _runcap function, and the candidates are what it
// leaves in COMPREPLY.  Each case runs twice: with bash alone, and with
// bash-completion loaded (which supplies the command-offset helper that
// completes COMMAND and its arguments).
//
// zsh: an interactive zsh on a pseudo-terminal (zsh's own zpty module) with
// the completion system loaded types the line and a TAB; a wrapper around
// compadd writes down every match offered.
//
// fish: the line goes to "complete --do-complete", which prints the
// candidates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "options.h"
#include "signal_names.h"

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

// The options as the completion offers them: -X for a short form, --NAME
// for a long one, followed by long_argument (bash: "=") when it takes an
// argument.
Words option_words(const std::string &prefix,
                   const std::string &long_argument = "=") {
  Words words;
  for (const option *o = supervisor_options; o->name; ++o) {
    std::string long_word = std::string("--") + o->name +
                            (o->has_arg != no_argument ? long_argument : "");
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
// complete as the command word, put first on PATH.  It is also the shells'
// HOME, so that whatever a shell writes there goes with it.
class CompletionDirectory {
 public:
  CompletionDirectory() {
    std::ofstream(dir_.file("alpha.txt")) << "a\n";
    std::ofstream(dir_.file("alpha.log")) << "b\n";
    mkdir(dir_.file("bin").c_str(), 0755);
    const std::string tool = dir_.file("bin/runcap-probe-tool");
    std::ofstream(tool) << "#!/bin/sh\n";
    chmod(tool.c_str(), 0755);
  }

  // A run of program in the directory, with the directory's PATH and HOME.
  cli::RunSpec shell_run(const std::string &program) const {
    cli::RunSpec spec;
    spec.program = program;
    spec.argv0 = program.substr(program.rfind('/') + 1);
    spec.env["PATH"] = dir_.file("bin") + ":/usr/bin:/bin";
    spec.env["HOME"] = dir_.path();
    spec.cwd = dir_.path();
    spec.deadline_seconds = 30;
    return spec;
  }

  cli::TempDir dir_;
};

class CompletionTest : public ::testing::TestWithParam<bool>,
                       protected CompletionDirectory {
 protected:
  void SetUp() override {
    if (GetParam() && !have_bash_completion())
      GTEST_SKIP() << BASH_COMPLETION_LIBRARY << " is not installed";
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
    cli::RunSpec spec = shell_run("/bin/bash");
    spec.args = {"--norc",
                 "--noprofile",
                 "-c",
                 script,
                 "bash",
                 GetParam() ? "yes" : "no",
                 BASH_COMPLETION_LIBRARY,
                 BASH_COMPLETION_SCRIPT};
    spec.args.insert(spec.args.end(), words.begin(), words.end());
    cli::RunResult r = cli::run(spec);
    EXPECT_EQ(r.exit_status(), 0) << r.describe();
    std::vector<std::string> lines = cli::split_lines(r.out);
    return Words(lines.begin(), lines.end());
  }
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
               "bash",   BASH_COMPLETION_SCRIPT};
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

// zsh and fish: the same command lines, typed as a user types them.  Their
// options are offered as --NAME alone, and zsh leaves out an option that
// is already given, so no case below repeats one.
//
// The zsh session: the completion system with _runcap on fpath, and a
// compadd that also writes every match it is given, after the prefix the
// completion keeps (as -s in -sKILL), to the capture file.
constexpr char ZSH_SETUP[] = R"(PS1= PS2= RPS1=
fpath=($RUNCAP_COMPLETION_DIR $fpath)
autoload -Uz compinit
compinit -u -D
zstyle ':completion:*' insert-tab false
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a matched
  builtin compadd -O matched "$@"
  (( $#matched )) && print -rl -- "$IPREFIX${^matched[@]}" >> $CAPTURE
  builtin compadd "$@"
}
_capture_done() { print -rn -- $'\nCAPTURE''-DONE' }
comppostfuncs=(_capture_done)
print -rn -- 'SETUP''-DONE'
)";

// Starts that session on a pseudo-terminal, types the line ($2) and a TAB,
// and waits until the completion has run.
constexpr char ZSH_DRIVER[] = R"(zmodload zsh/zpty || exit 3
zpty session zsh -f -i
zpty -w session "source ${(q)1}"
zpty -r session out '*SETUP-DONE' || exit 4
zpty -w -n session "$2"$'\t'
zpty -r session out '*CAPTURE-DONE' || exit 5
zpty -d session
)";

constexpr char FISH_DRIVER[] = R"(source $argv[1]; or exit 3
complete --do-complete=$argv[2]
)";

std::string lower_case(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(c));
  return text;
}

// The program's path in the directories of the tests' PATH, or "".
std::string installed_program(const std::string &name) {
  for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

class ShellCompletionTest : public ::testing::TestWithParam<std::string>,
                            protected CompletionDirectory {
 protected:
  void SetUp() override {
    program_ = installed_program(GetParam());
    if (program_.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  }

  // The candidates for the last word of the line the words make.
  Words complete(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words)
      line += (line.empty() ? "" : " ") + word;
    cli::RunSpec spec = shell_run(program_);
    const std::string capture = dir_.file("capture");
    if (GetParam() == "zsh") {
      const std::string setup = dir_.file("setup.zsh");
      std::ofstream(setup) << ZSH_SETUP;
      const std::string script = ZSH_COMPLETION_SCRIPT;
      spec.env["RUNCAP_COMPLETION_DIR"] = script.substr(0, script.rfind('/'));
      spec.env["CAPTURE"] = capture;
      spec.args = {"-f", "-c", ZSH_DRIVER, "zsh", setup, line};
    } else {
      spec.args = {"--no-config", "-c", FISH_DRIVER, FISH_COMPLETION_SCRIPT,
                   line};
    }
    cli::RunResult r = cli::run(spec);
    EXPECT_EQ(r.exit_status(), 0) << line << "\n" << r.describe();
    // fish writes each candidate with its description after a tab, and
    // from version 4 on also offers words that merely contain the one being
    // completed ("--help" for "--p"): only those that begin with it, in any
    // letter case, as fish matches, are compared.
    Words candidates;
    const std::string last = lower_case(words.back());
    for (const std::string &output : cli::split_lines(
             GetParam() == "zsh" ? cli::read_file(capture) : r.out)) {
      const std::string candidate = output.substr(0, output.find('\t'));
      if (GetParam() == "zsh" || lower_case(candidate).rfind(last, 0) == 0)
        candidates.insert(candidate);
    }
    unlink(capture.c_str());
    return candidates;
  }

  std::string program_;
};

TEST_P(ShellCompletionTest, OffersTheOptionsOfTheTable) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"runcap", "-"}, "-"},
      {{"runcap", "--"}, "--"},
      {{"runcap", "--p"}, "--p"},
      {{"runcap", "--sig"}, "--sig"},
      {{"runcap", "-v", "--p"}, "--p"},
      {{"runcap", "-k", "5", "--pre"}, "--pre"},
      {{"runcap", "-sKILL", "--f"}, "--f"},
  };
  for (const auto &[words, prefix] : cases) {
    ASSERT_FALSE(option_words(prefix, "").empty()) << prefix;
    EXPECT_EQ(complete(words), option_words(prefix, "")) << joined(words);
  }
}

TEST_P(ShellCompletionTest, OffersSignalNamesForTheSignalOption) {
  const std::vector<std::pair<std::vector<std::string>, Words>> cases = {
      {{"runcap", "-s", ""}, signal_words()},
      {{"runcap", "--signal", ""}, signal_words()},
      {{"runcap", "-s", "T"}, signal_words("", "T")},
      {{"runcap", "-s", "k"}, signal_words("", "K")},
      {{"runcap", "-vs", "RT"}, signal_words("", "RT")},
      {{"runcap", "-s", "sigk"}, signal_words("SIG", "K")},
      {{"runcap", "-sU"}, signal_words("-s", "U")},
      {{"runcap", "-vsU"}, signal_words("-vs", "U")},
      {{"runcap", "--signal=U"}, signal_words("--signal=", "U")},
      {{"runcap", "-k", "2", "--signal", ""}, signal_words()},
  };
  for (const auto &[words, expected] : cases) {
    ASSERT_FALSE(expected.empty()) << joined(words);
    EXPECT_EQ(complete(words), expected) << joined(words);
  }
}

TEST_P(ShellCompletionTest, OffersNothingForDurations) {
  const std::vector<std::vector<std::string>> cases = {
      {"runcap", ""},        {"runcap", "1"},
      {"runcap", "-k", ""},  {"runcap", "--kill-after", ""},
      {"runcap", "-vk", ""}, {"runcap", "-s", "KILL", ""},
      {"runcap", "--", ""},  {"runcap", "--", "-"},
  };
  for (const auto &words : cases)
    EXPECT_EQ(complete(words), Words()) << joined(words);
}

TEST_P(ShellCompletionTest, CompletesTheCommandAfterTheDuration) {
  const std::vector<std::vector<std::string>> cases = {
      {"runcap", "5", "runcap-probe-"},
      {"runcap", "-v", "5", "runcap-probe-"},
      {"runcap", "-k", "1", "-s", "KILL", "5", "runcap-probe-"},
      {"runcap", "--signal=TERM", "5", "runcap-probe-"},
      {"runcap", "--kill-after", "1", "5", "runcap-probe-"},
      {"runcap", "-vk", "1", "5", "runcap-probe-"},
      {"runcap", "--", "5", "runcap-probe-"},
  };
  for (const auto &words : cases)
    EXPECT_EQ(complete(words), Words({"runcap-probe-tool"})) << joined(words);
}

// COMMAND's words are its own: file names here, never runcap's options or
// signals; a runcap under runcap completes its signals again.
TEST_P(ShellCompletionTest, HandsTheCommandsWordsToItsOwnCompletion) {
  EXPECT_EQ(complete({"runcap", "5", "cat", "alp"}),
            Words({"alpha.log", "alpha.txt"}));
  EXPECT_EQ(complete({"runcap", "-s", "INT", "5", "cat", "-s", "alpha.t"}),
            Words({"alpha.txt"}));
  EXPECT_EQ(complete({"runcap", "5", "runcap", "-s", "K"}),
            signal_words("", "K"));
  EXPECT_EQ(complete({"runcap", "5", "runcap", "1", "runcap-probe-"}),
            Words({"runcap-probe-tool"}));
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletionTest,
                         ::testing::Values("zsh", "fish"),
                         [](const auto &param) { return param.param; });

// Every signal name the completion offers is one the program accepts.
TEST(CompletionSignals, EveryOfferedNameIsAcceptedByRuncap) {
  for (const std::string &name : signal_words()) {
    cli::RunResult r = cli::run_runcap({"-s", name, "0", "true"});
    EXPECT_EQ(r.exit_status(), 0) << name << ": " << r.describe();
  }
}

}  // namespace
