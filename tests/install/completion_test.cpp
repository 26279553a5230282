// Drives the generated completions in their real shells (bash alone, bash
// with bash-completion, zsh, fish), each through its own line editor on a
// pseudo-terminal, and checks one table of command lines in every shell:
// the candidates offered for the last word, against the program's option
// and signal tables, and what one TAB leaves on the line.  Where the
// shells differ by convention (bash offers --signal=, fish completes
// --signal with a blank after it), the row is spelled for each shell.
//
// A session is an interactive shell started without start-up files on a
// pseudo-terminal whose other end the test holds.  The test types "source"
// of a set-up script (below, one for each shell) that loads the completion,
// makes the prompt a marker, records the candidates of each completion in
// a capture file, and binds Ctrl-] to print the line being edited between
// markers.  Then it types the command line, a TAB and Ctrl-]: the line
// editor handles its keys in order, so once the printed line has come
// back, the completion has run and its candidates are in the capture file.
// Every wait is for a marker, bounded by a deadline.
//
// Where the candidates come from: bash, the COMPREPLY that _runcap leaves
// (a wrapper around it writes it down); zsh, every match given to compadd;
// fish, "complete -C" on the line before the TAB (bound to Ctrl-X).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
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

// Every name the program's signal table knows, and the two real-time ends,
// that begin with prefix, each written after lead.
Words signal_words(const std::string &lead, const std::string &prefix) {
  Words words;
  auto add = [&](const std::string &name) {
    if (name.compare(0, prefix.size(), prefix) == 0) words.insert(lead + name);
  };
  for (const SignalNameEntry &entry : signal_name_table) add(entry.name);
  add("RTMIN");
  add("RTMAX");
  return words;
}

// The options of the table that begin with prefix: -X for a short form,
// --NAME for a long one, followed by long_argument when it takes an
// argument.  Options for which given says true are left out.
template <typename Given>
Words option_words(const std::string &prefix, const std::string &long_argument,
                   Given given) {
  Words words;
  for (const option *o = supervisor_options; o->name; ++o) {
    bool letter = o->val > 0 && o->val < 128 && std::isalpha(o->val);
    const std::string short_word =
        letter ? std::string("-") + static_cast<char>(o->val) : "";
    if (given(*o, short_word)) continue;
    const std::string long_word =
        std::string("--") + o->name +
        (o->has_arg != no_argument ? long_argument : "");
    if (long_word.compare(0, prefix.size(), prefix) == 0)
      words.insert(long_word);
    if (!short_word.empty() &&
        short_word.compare(0, prefix.size(), prefix) == 0)
      words.insert(short_word);
  }
  return words;
}

std::vector<std::string> split_words(const std::string &line) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string lower_case(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(c));
  return text;
}

// Control characters as \xNN, so that a transcript reads in a message.
std::string visible(const std::string &text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= ' ' && c != 0x7f) {
      shown += static_cast<char>(c);
    } else if (c == '\n') {
      shown += "\\n\n";
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  return shown;
}

// The program's path in the directories of the tests' PATH, or "".
std::string installed_program(const std::string &name) {
  for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// A program on a pseudo-terminal, as a user's shell runs in a terminal
// window: it leads a session of its own whose controlling terminal is the
// terminal's slave side, and the test reads and writes the master side.
// The terminal answers a primary device-attributes query (ESC [ c), which
// some line editors send at start-up and wait on.  The destructor kills the
// program's process group and reaps it.
class Terminal {
 public:
  Terminal(const std::string &program, const std::vector<std::string> &args,
           const std::vector<std::string> &environment,
           const std::string &cwd) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "posix_openpt: " << strerror(errno);
      return;
    }
    const std::string slave = ptsname(master_);
    // Wide and tall enough that no listing wraps or asks before it shows.
    winsize size{};
    size.ws_row = 100;
    size.ws_col = 250;
    ioctl(master_, TIOCSWINSZ, &size);

    // Everything the child needs is made before fork.
    std::vector<char *> argv, envp;
    std::string argv0 = program.substr(program.rfind('/') + 1);
    argv.push_back(argv0.data());
    std::vector<std::string> words = args, env = environment;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
      ADD_FAILURE() << "fork: " << strerror(errno);
      return;
    }
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      int fd = -1;
      if (setsid() >= 0) fd = open(slave.c_str(), O_RDWR);
      if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0 || dup2(fd, 0) < 0 ||
          dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(cwd.c_str()) != 0)
        _exit(126);
      close_range(3, ~0U, 0);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }

  ~Terminal() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  bool started() const { return pid_ > 0; }

  // Types the keys.
  bool type(const std::string &keys) {
    size_t done = 0;
    while (done < keys.size()) {
      ssize_t n = write(master_, keys.data() + done, keys.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads what the program writes until text has come at or after offset
  // `from` of the transcript, or until `seconds` have passed; returns where
  // it begins, or npos.
  size_t wait_for(const std::string &text, size_t from, double seconds) {
    const double deadline = cli::now_seconds() + seconds;
    for (;;) {
      size_t at = output_.find(text, from);
      if (at != std::string::npos) return at;
      double left = deadline - cli::now_seconds();
      if (left <= 0) return std::string::npos;
      pollfd fd{master_, POLLIN, 0};
      int ready = poll(&fd, 1, static_cast<int>(left * 1000) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // EIO: the program has ended and the slave side is closed.
      if (n <= 0) return std::string::npos;
      output_.append(buffer, static_cast<size_t>(n));
      answer_queries();
    }
  }

  // Everything the program has written so far.
  const std::string &transcript() const { return output_; }

 private:
  void answer_queries() {
    for (const char *query : {"\x1b[c", "\x1b[0c"}) {
      size_t at;
      while ((at = output_.find(query, answered_)) != std::string::npos) {
        type("\x1b[?62;22c");
        answered_ = at + 1;
      }
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  size_t answered_ = 0;
};

// The set-up scripts that a session sources.  Each makes the prompt the
// marker <{ready}>, loads the completion under test ($RUNCAP_COMPLETION),
// writes the candidates of each completion to $CAPTURE, one a line, and
// binds Ctrl-] to print the line being edited as <{line:LINE}>.
//
// bash: bash-completion first when $BASH_COMPLETION_LIBRARY names it; the
// candidates are what _runcap leaves in COMPREPLY, written down by a
// wrapper that takes its name (so that bash-completion's command-offset
// helper calls it too when it hands a nested runcap on; the outermost call
// writes last).
constexpr char BASH_SETUP[] = R"(HISTFILE=
PS1='<{ready}>'
PS2=
if [[ -n ${BASH_COMPLETION_LIBRARY-} ]]; then
  source "$BASH_COMPLETION_LIBRARY" || exit 3
fi
source "$RUNCAP_COMPLETION" || exit 3
definition=$(declare -f _runcap) || exit 3
eval "_runcap_under_test ${definition#_runcap }"
_runcap() {
  _runcap_under_test "$@"
  local status=$?
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}"; fi >"$CAPTURE"
  return $status
}
_print_line() { printf '<{line:%s}>' "$READLINE_LINE"; }
bind -x '"\C-]": _print_line'
)";

// zsh: the completion system with the completion's directory first on
// fpath; a compadd that also writes every match it is given, after the
// prefix the completion keeps (as -s in -sKILL).
constexpr char ZSH_SETUP[] = R"(unset HISTFILE
PS1='<{ready}>' PS2= RPS1=
LISTMAX=100000
fpath=(${RUNCAP_COMPLETION:h} $fpath)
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
_print_line() { print -rn -- "<{line:$BUFFER}>" }
zle -N _print_line
bindkey '^]' _print_line
)";

// fish: Ctrl-X writes what "complete -C" gives for the line as it stands.
constexpr char FISH_SETUP[] = R"(set -g fish_greeting
function fish_prompt; printf '<{ready}>'; end
function fish_right_prompt; end
source $RUNCAP_COMPLETION; or exit 3
bind \cx 'complete -C (commandline -cp) >$CAPTURE'
bind \c] 'printf "<{line:%s}>" (commandline)'
)";

enum class Shell { BASH, BASH_COMPLETION, ZSH, FISH };

struct ShellSpec {
  Shell shell;
  const char *name;  // in test names
  const char *program;
  std::vector<std::string> args;  // interactive, no start-up files
  const char *setup;
  const char *completion;  // the generated completion under test
  const char *source_command;
  const char *keys_before_tab;
};

const ShellSpec SHELLS[] = {
    {Shell::BASH,
     "Bash",
     "bash",
     {"--norc", "--noprofile", "-i"},
     BASH_SETUP,
     BASH_COMPLETION_SCRIPT,
     "source \"$RUNCAP_TEST_SETUP\"\n",
     ""},
    {Shell::BASH_COMPLETION,
     "BashCompletion",
     "bash",
     {"--norc", "--noprofile", "-i"},
     BASH_SETUP,
     BASH_COMPLETION_SCRIPT,
     "source \"$RUNCAP_TEST_SETUP\"\n",
     ""},
    {Shell::ZSH,
     "Zsh",
     "zsh",
     {"-f", "-i"},
     ZSH_SETUP,
     ZSH_COMPLETION_SCRIPT,
     "source \"$RUNCAP_TEST_SETUP\"\n",
     ""},
    {Shell::FISH,
     "Fish",
     "fish",
     {"--no-config", "-i"},
     FISH_SETUP,
     FISH_COMPLETION_SCRIPT,
     "source $RUNCAP_TEST_SETUP\n",
     "\x18"},
};

bool is_bash(Shell shell) {
  return shell == Shell::BASH || shell == Shell::BASH_COMPLETION;
}

constexpr double STEP_SECONDS = 30;

// A directory with two files to complete as arguments and an executable to
// complete as the command word, put first on PATH.  It is also the shells'
// HOME and working directory, so that whatever a shell writes goes with it.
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

  cli::TempDir dir_;
};

// What one TAB did to a line: the candidates it was offered and the line
// it left.
struct TabResult {
  Words candidates;
  std::string line;
};

// A session of one shell in the completion directory, ready for a line.
class Session : protected CompletionDirectory {
 public:
  explicit Session(const ShellSpec &spec, const std::string &program)
      : spec_(spec) {
    const std::string setup = dir_.file("setup");
    std::ofstream(setup) << spec.setup;
    std::vector<std::string> env = {
        "PATH=" + dir_.file("bin") + ":/usr/bin:/bin",
        "HOME=" + dir_.path(),
        "TERM=dumb",
        "LC_ALL=C.UTF-8",
        "INPUTRC=/dev/null",
        "RUNCAP_TEST_SETUP=" + setup,
        "RUNCAP_COMPLETION=" + std::string(spec.completion),
        "CAPTURE=" + capture(),
    };
    if (spec.shell == Shell::BASH_COMPLETION)
      env.push_back(std::string("BASH_COMPLETION_LIBRARY=") +
                    BASH_COMPLETION_LIBRARY);
    terminal_.emplace(program, spec.args, env, dir_.path());
    if (terminal_->started()) run_command(spec.source_command);
  }

  // Types a command line and waits for the next prompt.
  void run_command(const std::string &command) {
    size_t from = terminal_->transcript().size();
    ASSERT_TRUE(terminal_->type(command));
    ASSERT_NE(terminal_->wait_for("<{ready}>", from, STEP_SECONDS),
              std::string::npos)
        << "no prompt after " << visible(command) << ":\n"
        << visible(terminal_->transcript());
  }

  // Types line and one TAB, and reports what came of it.
  TabResult complete(const std::string &line) {
    TabResult result;
    size_t from = terminal_->transcript().size();
    EXPECT_TRUE(terminal_->type(line + spec_.keys_before_tab + "\t\x1d"));
    const std::string open = "<{line:";
    size_t start = terminal_->wait_for(open, from, STEP_SECONDS);
    size_t end = start == std::string::npos
                     ? start
                     : terminal_->wait_for("}>", start, STEP_SECONDS);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the shell did not print the line after the TAB:\n"
                    << visible(terminal_->transcript());
      return result;
    }
    start += open.size();
    result.line = terminal_->transcript().substr(start, end - start);
    // fish writes each candidate with its description after a tab, and
    // from version 4 on also offers words that merely contain the one being
    // completed ("--help" for "--p"): only those that begin with it, in any
    // letter case, as fish matches, are kept.
    const std::string last = lower_case(line.substr(line.rfind(' ') + 1));
    for (const std::string &output : cli::split_lines(read_capture())) {
      const std::string candidate = output.substr(0, output.find('\t'));
      if (spec_.shell != Shell::FISH ||
          lower_case(candidate).rfind(last, 0) == 0)
        result.candidates.insert(candidate);
    }
    return result;
  }

 private:
  std::string capture() const { return dir_.file("capture"); }
  std::string read_capture() {
    std::string text = cli::read_file(capture());
    unlink(capture().c_str());
    return text;
  }

  const ShellSpec &spec_;
  std::optional<Terminal> terminal_;
};

// The rows: a line as typed before the TAB, what is offered for its last
// word, and, where it is checked, the line one TAB leaves.
enum class Offer {
  OPTIONS,  // the options that begin with prefix
  SIGNALS,  // the signal names that begin with prefix, after lead
  NOTHING,  // no candidate, and the TAB leaves the line as it is
  WORDS,    // the given words
};

// Which shells a row is for.
enum class Reach {
  EVERY_SHELL,
  // The shells that hand COMMAND's words to COMMAND's own completion: bash
  // alone completes them as file names.
  DELEGATING_SHELLS,
  BASH_ONLY,
};

struct CompletionCase {
  const char *name;
  const char *line;
  Offer offer;
  const char *prefix = "";
  const char *lead = "";
  std::vector<std::string> words = {};
  // What one TAB leaves on the line, in bash's and zsh's spelling, and in
  // fish's where it differs (fish ends an option that takes an argument
  // with a blank, not "=").
  const char *inserted = nullptr;
  const char *fish_inserted = nullptr;
  Reach reach = Reach::EVERY_SHELL;
  // A command the bash session runs first.
  const char *bash_command = nullptr;

  CompletionCase inserts(const char *line_left,
                         const char *fish_line_left = nullptr) const {
    CompletionCase c = *this;
    c.inserted = line_left;
    c.fish_inserted = fish_line_left;
    return c;
  }
  CompletionCase in(Reach shells) const {
    CompletionCase c = *this;
    c.reach = shells;
    return c;
  }
};

CompletionCase options(const char *name, const char *line, const char *prefix) {
  return {
      .name = name, .line = line, .offer = Offer::OPTIONS, .prefix = prefix};
}
CompletionCase signals(const char *name, const char *line, const char *prefix,
                       const char *lead = "") {
  return {.name = name,
          .line = line,
          .offer = Offer::SIGNALS,
          .prefix = prefix,
          .lead = lead};
}
CompletionCase nothing(const char *name, const char *line) {
  return {.name = name, .line = line, .offer = Offer::NOTHING};
}
CompletionCase words(const char *name, const char *line,
                     std::vector<std::string> offered) {
  return {.name = name,
          .line = line,
          .offer = Offer::WORDS,
          .words = std::move(offered)};
}

const std::vector<std::string> PROBE_TOOL = {"runcap-probe-tool"};

const CompletionCase CASES[] = {
    // The options of the table, after any options and option arguments.
    options("DashOffersEveryOption", "runcap -", "-"),
    options("TwoDashesOfferTheLongOptions", "runcap --", "--"),
    options("OneTabCompletesTheSignalOption", "runcap --s", "--s")
        .inserts("runcap --signal=", "runcap --signal "),
    options("OneTabCompletesAnAbbreviation", "runcap --sig", "--sig")
        .inserts("runcap --signal=", "runcap --signal "),
    options("OneTabCompletesAnOptionWithoutArgument", "runcap --p", "--p")
        .inserts("runcap --preserve-status "),
    options("OptionsAfterAnOption", "runcap -v --p", "--p"),
    options("OptionsAfterAnOptionArgument", "runcap -k 5 --pre", "--pre"),
    options("OptionsAfterAJoinedArgument", "runcap -sKILL --f", "--f"),
    options("LongOptionsAfterOptions", "runcap -v -k 5 --", "--"),
    options("OptionsAfterALongOptionWithItsArgument", "runcap --signal=KILL -",
            "-"),

    // Signal names after -s and --signal in every spelling getopt accepts.
    signals("SignalsAfterShortOption", "runcap -s ", ""),
    signals("SignalsAfterLongOption", "runcap --signal ", ""),
    signals("SignalsAfterAbbreviatedLongOption", "runcap --sig t", "T"),
    signals("SignalsAfterEqualsSign", "runcap --signal=", "", "--signal="),
    signals("SignalsWithPrefixAfterEqualsSign", "runcap --signal=T", "T",
            "--signal="),
    signals("SignalsWithPrefix", "runcap -s T", "T"),
    signals("SignalsInLowerCase", "runcap -v -s k", "K"),
    signals("SignalsAfterACluster", "runcap -vs RT", "RT"),
    signals("SignalsWithSigPrefix", "runcap -s sigk", "K", "SIG"),
    signals("SignalsJoinedToShortOption", "runcap -sU", "U", "-s"),
    signals("SignalsJoinedToACluster", "runcap -vsU", "U", "-vs"),
    signals("SignalsAfterAKillAfter", "runcap -k 2 --signal=", "", "--signal="),
    signals("SignalsAfterAKillAfterAndLongOption", "runcap -k 2 --signal ", ""),
    signals("OneTabCompletesASignalInAnyCase", "runcap -s ki", "KI")
        .inserts("runcap -s KILL "),
    signals("OneTabCompletesASignalAfterEqualsSign", "runcap --signal=ter",
            "TER", "--signal=")
        .inserts("runcap --signal=TERM "),
    signals("OneTabCompletesASignalJoinedToTheOption", "runcap -vster", "TER",
            "-vs")
        .inserts("runcap -vsTERM "),
    // One word when bash was told not to split at "=".
    {.name = "SignalsAfterEqualsSignInOneWord",
     .line = "runcap --signal=U",
     .offer = Offer::SIGNALS,
     .prefix = "U",
     .lead = "--signal=",
     .reach = Reach::BASH_ONLY,
     .bash_command = "COMP_WORDBREAKS=${COMP_WORDBREAKS//=}\n"},

    // Nothing where a DURATION goes: the argument of -k and the first
    // operand.
    nothing("NothingForTheDuration", "runcap "),
    nothing("NothingForAStartedDuration", "runcap 1"),
    nothing("NothingForShortKillAfter", "runcap -k "),
    nothing("NothingForLongKillAfter", "runcap --kill-after "),
    nothing("NothingAfterKillAfterEqualsSign", "runcap --kill-after="),
    nothing("NothingForAbbreviatedKillAfter", "runcap --kill=1"),
    nothing("NothingForKillAfterInACluster", "runcap -vk "),
    nothing("NothingForTheDurationAfterJoinedArgument", "runcap -k5 "),
    nothing("NothingForTheDurationAfterASignal", "runcap -s KILL "),
    nothing("NothingForTheDurationAfterTwoDashes", "runcap -- "),
    nothing("NoOptionsAfterTwoDashes", "runcap -- -"),

    // After DURATION comes a command from PATH, wherever the options left
    // DURATION.
    words("CommandAfterTheDuration", "runcap 5 runcap-probe-", PROBE_TOOL)
        .inserts("runcap 5 runcap-probe-tool "),
    words("CommandAfterAnOption", "runcap -v 5 runcap-probe-", PROBE_TOOL),
    words("CommandAfterOptionArguments", "runcap -k 1 -s KILL 5 runcap-probe-",
          PROBE_TOOL),
    words("CommandAfterLongSignalWithEqualsSign",
          "runcap --signal=TERM 5 runcap-probe-", PROBE_TOOL),
    words("CommandAfterLongKillAfterWithEqualsSign",
          "runcap --kill-after=1 5 runcap-probe-", PROBE_TOOL),
    words("CommandAfterLongKillAfter", "runcap --kill-after 1 5 runcap-probe-",
          PROBE_TOOL),
    words("CommandAfterAbbreviatedLongOption",
          "runcap --sig TERM 5 runcap-probe-", PROBE_TOOL),
    words("CommandAfterACluster", "runcap -vk 1 5 runcap-probe-", PROBE_TOOL),
    words("CommandAfterTwoDashes", "runcap -- 5 runcap-probe-", PROBE_TOOL),

    // COMMAND's words are its own: file names here, never runcap's options
    // or signals; a runcap under runcap completes its signals again.
    words("FilesForTheCommand", "runcap 5 cat alp", {"alpha.log", "alpha.txt"})
        .inserts("runcap 5 cat alpha."),
    words("FilesAfterTheCommandsOwnOption", "runcap -s INT 5 cat -s alpha.t",
          {"alpha.txt"})
        .inserts("runcap -s INT 5 cat -s alpha.txt "),
    signals("NestedRuncapSignals", "runcap 5 runcap -s K", "K")
        .inserts("runcap 5 runcap -s KILL ")
        .in(Reach::DELEGATING_SHELLS),
    words("NestedRuncapCommand", "runcap 5 runcap 1 runcap-probe-", PROBE_TOOL)
        .in(Reach::DELEGATING_SHELLS),
};

bool reaches(Reach reach, Shell shell) {
  switch (reach) {
    case Reach::EVERY_SHELL:
      return true;
    case Reach::DELEGATING_SHELLS:
      return shell != Shell::BASH;
    case Reach::BASH_ONLY:
      return is_bash(shell);
  }
  return false;
}

// The candidates a row expects from a shell, in that shell's spelling:
// bash offers a long option that takes an argument with its "=", and splits
// a word at "=" (unless told not to), completing only what follows it; zsh
// leaves out an option that the line already gives.
Words expected_candidates(const CompletionCase &c, Shell shell) {
  switch (c.offer) {
    case Offer::OPTIONS: {
      const std::vector<std::string> words = split_words(c.line);
      auto given = [&](const option &o, const std::string &short_word) {
        if (shell != Shell::ZSH) return false;
        const std::string long_word = std::string("--") + o.name;
        for (size_t i = 1; i + 1 < words.size(); ++i)
          if (words[i] == short_word ||
              words[i].substr(0, words[i].find('=')) == long_word ||
              (!short_word.empty() && words[i].size() > 2 &&
               words[i].rfind(short_word, 0) == 0))
            return true;
        return false;
      };
      return option_words(c.prefix, is_bash(shell) ? "=" : "", given);
    }
    case Offer::SIGNALS: {
      std::string lead = c.lead;
      if (is_bash(shell) && !c.bash_command)
        lead = lead.substr(lead.rfind('=') + 1);
      return signal_words(lead, c.prefix);
    }
    case Offer::NOTHING:
      return {};
    case Offer::WORDS:
      return Words(c.words.begin(), c.words.end());
  }
  return {};
}

std::optional<std::string> expected_line(const CompletionCase &c, Shell shell) {
  if (c.offer == Offer::NOTHING) return c.line;
  if (shell == Shell::FISH && c.fish_inserted) return c.fish_inserted;
  if (c.inserted) return c.inserted;
  return std::nullopt;
}

struct Row {
  const ShellSpec *shell;
  const CompletionCase *c;
};

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const ShellSpec &shell : SHELLS)
    for (const CompletionCase &c : CASES)
      if (reaches(c.reach, shell.shell)) all.push_back({&shell, &c});
  return all;
}

void PrintTo(const Row &row, std::ostream *os) {
  *os << row.shell->name << "_" << row.c->name;
}

class Completion : public ::testing::TestWithParam<Row> {};

TEST_P(Completion, OffersAndInsertsAsTheTableSays) {
  const ShellSpec &spec = *GetParam().shell;
  const CompletionCase &c = *GetParam().c;
  const std::string program = installed_program(spec.program);
  if (program.empty()) GTEST_SKIP() << spec.program << " is not installed";
  if (spec.shell == Shell::BASH_COMPLETION &&
      access(BASH_COMPLETION_LIBRARY, R_OK) != 0)
    GTEST_SKIP() << BASH_COMPLETION_LIBRARY << " is not installed";
  ASSERT_NE(supervisor_options[0].name, nullptr) << "the option table is empty";

  Session session(spec, program);
  if (::testing::Test::HasFatalFailure()) return;
  if (c.bash_command) {
    session.run_command(c.bash_command);
    if (::testing::Test::HasFatalFailure()) return;
  }
  const Words expected = expected_candidates(c, spec.shell);
  if (c.offer != Offer::NOTHING) {
    ASSERT_FALSE(expected.empty()) << c.line;
  }
  const TabResult completion = session.complete(c.line);
  EXPECT_EQ(completion.candidates, expected) << c.line;
  if (auto line = expected_line(c, spec.shell)) {
    EXPECT_EQ(completion.line, *line) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Completion, ::testing::ValuesIn(rows()),
                         [](const auto &test) {
                           return std::string(test.param.shell->name) + "_" +
                                  test.param.c->name;
                         });

TEST(BashCompletionScript, RegistersItselfForRuncap) {
  cli::RunOptions spec;
  spec.program = "/bin/bash";
  spec.argv0 = "bash";
  spec.args = {"--norc", "--noprofile",
               "-c",     "source \"$1\" && complete -p runcap",
               "bash",   BASH_COMPLETION_SCRIPT};
  cli::RunResult r = cli::run(spec);
  EXPECT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(r.out, "complete -F _runcap runcap\n");
}

// Every signal name the completion offers is one the program accepts.
TEST(CompletionSignals, EveryOfferedNameIsAcceptedByRuncap) {
  for (const std::string &name : signal_words("", "")) {
    cli::RunResult r = cli::run_runcap({"-s", name, "0", "true"});
    EXPECT_EQ(r.exit_status(), 0) << name << ": " << r.describe();
  }
}

}  // namespace
