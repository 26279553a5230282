// The command line as the user types it: option order, abbreviations,
// operands, the help text and the version banner.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "harness.h"
#include "test_locale.h"

namespace cli {
namespace {

const std::string TRY_HELP = "Try 'runcap --help' for more information.\n";

const std::string VERSION_FIRST_LINE =
    "runcap (Orvo basekit) " PACKAGE_VERSION "\n";
const std::string VERSION_LAST_LINE = "Written by " PACKAGE_AUTHOR ".\n";

struct HelpCase {
  const char *name;
  std::map<std::string, std::optional<std::string>> env;
  bool translation_bugs_line;
};

const HelpCase HELP_CASES[] = {
    {"CLocale", {{"LC_ALL", "C"}}, true},
    {"PosixMessages",
     {{"LC_ALL", std::nullopt}, {"LC_MESSAGES", "POSIX"}},
     true},
    {"EnglishLocale", {{"LC_ALL", "en_US.UTF-8"}}, false},
    {"EnglishMessagesOnly",
     {{"LC_ALL", std::nullopt}, {"LANG", "C"}, {"LC_MESSAGES", "en_US.UTF-8"}},
     false},
    // A language the package has no catalog for, so that the case holds
    // on a machine where the package is installed too.
    {"LocaleWithoutCatalog", {{"LC_ALL", "zh_CN.GB18030"}}, true},
};

void PrintTo(const HelpCase &c, std::ostream *os) {
  *os << c.name;
}

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, IsPrintedByteForByte) {
  const HelpCase &c = GetParam();
  for (const auto &[name, value] : c.env)
    if (value && *value != "C" && *value != "POSIX") {
      REQUIRE_LOCALE(value->c_str());
      setlocale(LC_ALL, "C");
    }
  RunOptions options;
  options.args = {"--help"};
  options.env = c.env;
  RunResult r = run(options);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 0);
  EXPECT_EQ(r.out, help_text("runcap", c.translation_bugs_line));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Locales, Help, ::testing::ValuesIn(HELP_CASES),
                         [](const auto &test) { return test.param.name; });

TEST(Help, NamesTheProgramAsInvoked) {
  RunOptions options;
  options.argv0 = "/opt/tools/bin/runcap";
  options.args = {"--help"};
  RunResult r = run(options);
  ASSERT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(r.out, help_text("/opt/tools/bin/runcap", true));

  options.args = {"5"};
  r = run(options);
  ASSERT_EQ(r.exit_status(), 125) << r.describe();
  EXPECT_EQ(r.err,
            "Try '/opt/tools/bin/runcap --help' for more information.\n");
}

// Lost output is not silent: the exit-time check reports it.
TEST(InformationalOutput, WriteErrorOnFullDeviceGives125) {
  for (const char *option : {"--help", "--version"}) {
    RunOptions options;
    options.args = {option};
    options.stdout_path = "/dev/full";
    RunResult r = run(options);
    ASSERT_TRUE(r.exited()) << option << ": " << r.describe();
    EXPECT_EQ(r.exit_status(), 125) << option;
    EXPECT_EQ(r.err, "runcap: write error: No space left on device\n")
        << option;
  }
}

TEST(Version, PrintsTheBanner) {
  RunResult r = run_runcap({"--version"});
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 0);
  EXPECT_EQ(r.out.rfind(VERSION_FIRST_LINE, 0), 0u) << r.out;
  ASSERT_GE(r.out.size(), VERSION_LAST_LINE.size());
  EXPECT_EQ(r.out.substr(r.out.size() - VERSION_LAST_LINE.size()),
            VERSION_LAST_LINE)
      << r.out;
  EXPECT_EQ(r.err, "");
}

enum class Shows { kHelp, kVersion, kTryHelp };

struct OrderCase {
  std::vector<std::string> args;
  int status;
  Shows shows;
  const char *message;  // before the try-help hint; null: the parser's own
};

const OrderCase ORDER_CASES[] = {
    // Options take effect in order: the first informational or bad one ends
    // the run, whatever follows.
    {{"--help", "-s", "FOO"}, 0, Shows::kHelp, ""},
    {{"-s", "FOO", "--help"},
     125,
     Shows::kTryHelp,
     "runcap: 'FOO': invalid signal\n"},
    {{"--help", "--version"}, 0, Shows::kHelp, ""},
    {{"--version", "--help"}, 0, Shows::kVersion, ""},
    {{"-k", "1y", "--version"},
     125,
     Shows::kTryHelp,
     "runcap: invalid time interval '1y'\n"},
    {{"--version", "-k", "1y"}, 0, Shows::kVersion, ""},
    // Operands are counted before the DURATION is converted, and that
    // happens after all options have been read.
    {{"bad"}, 125, Shows::kTryHelp, ""},
    {{"bad", "true"},
     125,
     Shows::kTryHelp,
     "runcap: invalid time interval 'bad'\n"},
    {{"-s", "FOO", "-k", "1y"},
     125,
     Shows::kTryHelp,
     "runcap: 'FOO': invalid signal\n"},
    {{"-k", "1y", "-s", "FOO"},
     125,
     Shows::kTryHelp,
     "runcap: invalid time interval '1y'\n"},
    {{"--bogus", "--help"}, 125, Shows::kTryHelp, nullptr},
    // Unambiguous prefixes of long options are accepted.
    {{"--vers"}, 0, Shows::kVersion, ""},
    {{"--he"}, 0, Shows::kHelp, ""},
    {{"--h"}, 0, Shows::kHelp, ""},
    {{"--ver"}, 125, Shows::kTryHelp, nullptr},
    {{"--ver", "--help"}, 125, Shows::kTryHelp, nullptr},
    {{"--signal=FOO"}, 125, Shows::kTryHelp, "runcap: 'FOO': invalid signal\n"},
    {{"--sig", "FOO"}, 125, Shows::kTryHelp, "runcap: 'FOO': invalid signal\n"},
    {{"--kill=1y"},
     125,
     Shows::kTryHelp,
     "runcap: invalid time interval '1y'\n"},
};

void PrintTo(const OrderCase &c, std::ostream *os) {
  *os << joined(c.args);
}

class OptionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OptionOrder, FirstDecisiveOptionWins) {
  const OrderCase &c = GetParam();
  RunResult r = run_runcap(c.args);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), c.status) << r.describe();
  switch (c.shows) {
    case Shows::kHelp:
      EXPECT_EQ(r.out, help_text("runcap", true));
      EXPECT_EQ(r.err, "");
      break;
    case Shows::kVersion:
      EXPECT_EQ(r.out.rfind(VERSION_FIRST_LINE, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
      break;
    case Shows::kTryHelp:
      EXPECT_EQ(r.out, "");
      if (c.message) {
        EXPECT_EQ(r.err, c.message + TRY_HELP);
      } else {
        EXPECT_EQ(r.err.rfind("runcap: ", 0), 0u) << r.err;
        ASSERT_GE(r.err.size(), TRY_HELP.size());
        EXPECT_EQ(r.err.substr(r.err.size() - TRY_HELP.size()), TRY_HELP);
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionOrder, ::testing::ValuesIn(ORDER_CASES));

// A word the option parser rejects is reported in the parser's own words,
// from the C library's catalog, byte for byte as the C library prints them,
// except that the control characters and undecodable bytes of the word are
// escaped: none of them reaches the terminal raw.
struct BadOptionCase {
  const char *name;
  std::vector<std::string> words;
  // The bytes of the word as they reach the terminal, where they differ.
  std::string raw;
  std::string shown;
  // The words end the command line (an option that lacks its argument).
  bool last = false;
};

const BadOptionCase BAD_OPTION_CASES[] = {
    {"Unrecognized", {"--xyz=3"}, "", ""},
    {"Ambiguous", {"--ver"}, "", ""},
    {"AmbiguousWithArgument", {"--ver=1"}, "", ""},
    {"AmbiguousEmptyName", {"--=3"}, "", ""},
    {"NoArgumentAllowed", {"--fo=2"}, "", ""},
    {"ArgumentMissing", {"--kill"}, "", "", true},
    {"ShortInvalid", {"-vq"}, "", ""},
    {"ShortArgumentMissing", {"-vk"}, "", "", true},
    {"AfterGoodOptions", {"-k", "1", "--signal", "INT", "-x"}, "", ""},
    {"ClusterAfterLongOptions", {"--kill-after", "1", "--fore", "-vx"}, "", ""},
    {"Printable", {"--a'b\\c"}, "", ""},
    {"Escape", {"--\x1b[31mX"}, "\x1b", "\\033"},
    {"Newline", {"--a\nrunc: forged"}, "\n", "\\n"},
    {"Delete", {"--a\x7f"}, "\x7f", "\\177"},
    {"ShortControl", {"-\x01"}, "\x01", "\\001"},
    {"Undecodable", {"--\xff"}, "\xff", "\\377"},
};

void PrintTo(const BadOptionCase &c, std::ostream *os) {
  *os << c.name;
}

const char *const BAD_OPTION_LOCALES[] = {"C", "de_DE.UTF-8", "zh_CN.GB18030"};

class BadOption
    : public ::testing::TestWithParam<std::tuple<BadOptionCase, const char *>> {
};

std::string replaced(std::string text, const std::string &from,
                     const std::string &to) {
  for (size_t at = 0;
       !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST_P(BadOption, IsReportedInTheParsersWords) {
  const auto &[c, locale] = GetParam();
  if (std::string(locale) != "C") {
    REQUIRE_LOCALE(locale);
    setlocale(LC_ALL, "C");
  }
  std::vector<std::string> args = c.words;
  if (!c.last) args.insert(args.end(), {"5", "true"});
  RunOptions reference;
  reference.program = GETOPT_REFERENCE;
  reference.args = args;
  reference.env["LC_ALL"] = locale;
  RunResult expected = run(reference);
  ASSERT_TRUE(ended_as(expected, 1));
  ASSERT_FALSE(expected.err.empty());
  RunOptions spec;
  spec.args = args;
  spec.env["LC_ALL"] = locale;
  RunResult r = run(spec);
  ASSERT_TRUE(ended_as(r, 125));
  // The word as the parser names it: after its dashes.
  const std::string &word = c.words[0];
  std::string operand = word.substr(word[1] == '-' ? 2 : 1);
  std::string shown =
      replaced(expected.err, operand, replaced(operand, c.raw, c.shown));
  ASSERT_GT(r.err.size(), shown.size()) << r.err;
  EXPECT_EQ(r.err.substr(0, shown.size()), shown);
  // Then runcap's own hint, one line.
  std::string hint = r.err.substr(shown.size());
  EXPECT_EQ(hint.find('\n'), hint.size() - 1) << hint;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOption,
    ::testing::Combine(::testing::ValuesIn(BAD_OPTION_CASES),
                       ::testing::ValuesIn(BAD_OPTION_LOCALES)),
    [](const auto &test) {
      std::string locale = std::get<1>(test.param);
      return std::string(std::get<0>(test.param).name) + "_" +
             replaced(replaced(locale, ".", ""), "-", "");
    });

// The German sentences are the C library's own, from its catalog.
TEST(BadOption, SpeaksTheLanguageOfTheLocale) {
  REQUIRE_LOCALE("de_DE.UTF-8");
  setlocale(LC_ALL, "C");
  RunOptions spec;
  spec.args = {"--xyz", "5", "true"};
  RunResult english = run(spec);
  spec.env["LC_ALL"] = "de_DE.UTF-8";
  RunResult german = run(spec);
  ASSERT_TRUE(ended_as(german, 125));
  if (german.err == english.err)
    GTEST_SKIP() << "the C library's German messages (package libc-l10n) "
                    "are not installed";
  EXPECT_EQ(german.err.find("unrecognized"), std::string::npos) << german.err;
  EXPECT_NE(german.err.find("--xyz"), std::string::npos) << german.err;
}

TEST(OptionOrder, AmbiguousPrefixIsNamedAsSuch) {
  RunResult r = run_runcap({"--ver"});
  EXPECT_EQ(r.exit_status(), 125) << r.describe();
  EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--ver"), std::string::npos) << r.err;
}

// Prints its arguments, one per line, so that the test sees exactly what
// the command was given.
const std::vector<std::string> PRINT_ARGS = {"sh", "-c",
                                             "printf '%s\\n' \"$0\" \"$@\""};

struct OperandCase {
  std::vector<std::string> before;  // runcap's words before the command
  std::vector<std::string> after;   // words after the command
  const char *expected_out;
};

const OperandCase OPERAND_CASES[] = {
    // Words after DURATION belong to COMMAND, options included.
    {{"5"},
     {"cmd", "-s", "KILL", "--help", "-v", "--"},
     "cmd\n-s\nKILL\n--help\n-v\n--\n"},
    {{"-v", "5"}, {"cmd", "--version"}, "cmd\n--version\n"},
    // "--" ends runcap's options.
    {{"--", "5"}, {"cmd", "x"}, "cmd\nx\n"},
    {{"-s", "HUP", "--", "5"}, {"cmd", "--", "y"}, "cmd\n--\ny\n"},
    {{"--kill-after", "1", "--signal", "INT", "5"}, {"cmd"}, "cmd\n"},
    {{"-k1", "-sINT", "-v", "5"}, {"cmd"}, "cmd\n"},
};

void PrintTo(const OperandCase &c, std::ostream *os) {
  *os << joined(c.before) << " ... " << joined(c.after);
}

class Operands : public ::testing::TestWithParam<OperandCase> {};

TEST_P(Operands, CommandGetsTheRestOfTheLine) {
  const OperandCase &c = GetParam();
  std::vector<std::string> args = c.before;
  args.insert(args.end(), PRINT_ARGS.begin(), PRINT_ARGS.end());
  args.insert(args.end(), c.after.begin(), c.after.end());
  RunResult r = run_runcap(args);
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 0) << r.describe();
  EXPECT_EQ(r.out, c.expected_out);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Operands, ::testing::ValuesIn(OPERAND_CASES));

TEST(Operands, OptionAfterDurationIsTheCommandWord) {
  RunResult r = run_runcap({"5", "-s", "KILL", "true"});
  ASSERT_TRUE(r.exited()) << r.describe();
  EXPECT_EQ(r.exit_status(), 127);
  EXPECT_EQ(r.err,
            "runcap: failed to run command '-s': No such file or directory\n");
}

}  // namespace
}  // namespace cli
