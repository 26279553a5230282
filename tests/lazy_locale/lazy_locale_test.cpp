// runcap loads its locale at the first use that needs it.  Whatever it
// prints must be what it printed when it loaded the locale at start-up:
// every command line of the table below, in every environment, gives the
// same standard output, standard error and wait status from the program
// as shipped and from a test build that loads the locale at start-up.
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "test_locale.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

struct Environment {
  const char *name;
  Env env;
  // Locales that must exist for the environment to mean what it says.
  std::vector<const char *> locales;
  // How the help text begins there, so that the comparison is known to
  // have seen the catalog (or its absence) at work.
  const char *help_begins;
};

const Environment ENVIRONMENTS[] = {
    {"C", {{"LC_ALL", "C"}}, {}, "Usage: "},
    {"CUtf8", {{"LC_ALL", "C.UTF-8"}}, {"C.UTF-8"}, "Usage: "},
    {"EnUs", {{"LC_ALL", "en_US.UTF-8"}}, {"en_US.UTF-8"}, "Usage: "},
    // Its decimal separator is the comma.
    {"DeDe", {{"LC_ALL", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}, "Aufruf: "},
    {"ZhCnGb18030",
     {{"LC_ALL", "zh_CN.GB18030"}},
     {"zh_CN.GB18030"},
     "Usage: "},
    // German messages in an English locale.
    {"LanguageDe",
     {{"LC_ALL", std::nullopt}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de"}},
     {"en_US.UTF-8"},
     "Aufruf: "},
    {"LcAllCOverLangDe",
     {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}},
     {"de_DE.UTF-8"},
     "Usage: "},
    // One category names no locale, so LC_ALL fails as a whole and
    // everything stays C: whether a category runcap reads or one it never
    // loads.
    {"InvalidLcTime",
     {{"LC_ALL", std::nullopt},
      {"LANG", "de_DE.UTF-8"},
      {"LC_TIME", "xx_XX.UTF-8"}},
     {"de_DE.UTF-8"},
     "Usage: "},
    {"NonexistentLcTime",
     {{"LC_ALL", std::nullopt},
      {"LANG", "de_DE.UTF-8"},
      {"LC_TIME", "nonexistent"}},
     {"de_DE.UTF-8"},
     "Usage: "},
    {"InvalidLcCollate",
     {{"LC_ALL", std::nullopt},
      {"LANG", "de_DE.UTF-8"},
      {"LC_COLLATE", "xx_XX.UTF-8"}},
     {"de_DE.UTF-8"},
     "Usage: "},
    {"InvalidLcMessages",
     {{"LC_ALL", std::nullopt},
      {"LANG", "de_DE.UTF-8"},
      {"LC_MESSAGES", "xx_XX.UTF-8"}},
     {"de_DE.UTF-8"},
     "Usage: "},
    {"InvalidLcNumeric",
     {{"LC_ALL", std::nullopt},
      {"LANG", "de_DE.UTF-8"},
      {"LC_NUMERIC", "xx_XX.UTF-8"}},
     {"de_DE.UTF-8"},
     "Usage: "},
    {"InvalidLcAll", {{"LC_ALL", "xx_XX.UTF-8"}}, {}, "Usage: "},
    // Only the categories runcap reads name a locale that exists.
    {"InvalidLang",
     {{"LC_ALL", std::nullopt},
      {"LANG", "xx_XX.UTF-8"},
      {"LC_CTYPE", "de_DE.UTF-8"},
      {"LC_MESSAGES", "de_DE.UTF-8"},
      {"LC_NUMERIC", "de_DE.UTF-8"}},
     {"de_DE.UTF-8"},
     "Usage: "},
    // Two locales that exist, mixed: each category reads its own.
    {"MixedCommaNumbers",
     {{"LC_ALL", std::nullopt},
      {"LANG", "en_US.UTF-8"},
      {"LC_NUMERIC", "de_DE.UTF-8"},
      {"LC_COLLATE", "de_DE.UTF-8"}},
     {"en_US.UTF-8", "de_DE.UTF-8"},
     "Usage: "},
    {"MixedGermanMessages",
     {{"LC_ALL", std::nullopt},
      {"LANG", "en_US.UTF-8"},
      {"LC_MESSAGES", "de_DE.UTF-8"},
      {"LC_TIME", "de_DE.UTF-8"}},
     {"en_US.UTF-8", "de_DE.UTF-8"},
     "Aufruf: "},
    {"MixedPointNumbers",
     {{"LC_ALL", std::nullopt},
      {"LANG", "de_DE.UTF-8"},
      {"LC_NUMERIC", "en_US.UTF-8"},
      {"LC_MONETARY", "C.UTF-8"}},
     {"en_US.UTF-8", "de_DE.UTF-8", "C.UTF-8"},
     "Aufruf: "},
};

void PrintTo(const Environment &e, std::ostream *os) {
  *os << e.name;
}

// The word that stands for the signal probe, made to die of QUIT.
const std::string DYING = "@dying";

const std::vector<std::vector<std::string>> COMMAND_LINES = {
    // Help and version.
    {"--help"},
    {"--help", "-s", "FOO"},
    {"--version"},
    // Usage errors, the parser's own messages among them.
    {},
    {"5"},
    {"--bogus", "5", "true"},
    {"-x", "5", "true"},
    {"-k"},
    {"--kill-after"},
    {"--ver", "5", "true"},
    {"--help=x"},
    {"-k", "2", "-s", "HUP", "-y", "5", "true"},
    {"-v", "--bogus", "5", "true"},
    // Durations: invalid ones, and ones that read differently by locale.
    {"1x", "true"},
    {"-1", "true"},
    {"", "true"},
    {"5 ", "true"},
    {" 5", "true"},
    {"2,5", "true"},
    {"2,5m", "true"},
    {"2,5x", "true"},
    {"-k", "0,5", "1", "true"},
    {"-k", "1e", "1", "true"},
    {"2.5", "true"},
    {"2.5m", "true"},
    {"0x1p-2", "true"},
    {"inf", "true"},
    {"1e3", "true"},
    {"1234567890123456", "true"},
    {"\xd9\xa1", "true"},
    {"5\xc3\xa4", "true"},
    {"x", "true"},
    {"10,5", "true"},
    {"-k", "1,5", "10,5", "true"},
    // Signals.
    {"-s", "FOO", "5", "true"},
    {"-s", "\xc3\xa9", "5", "true"},
    {"-s", "\x01", "5", "true"},
    {"-s", "99", "5", "true"},
    {"-s", "sigterm", "5", "true"},
    // Commands that cannot be run.
    {"5", "no-such-command-\xc3\xa4"},
    {"5", "/"},
    {"10", "/nonexistent"},
    {"10,5", "/nonexistent"},
    // The --verbose report of an expiry, and a run that does not expire.
    {"-v", "0.01", "sleep", "30"},
    {"-v", "-s", "INT", "0.01", "sleep", "30"},
    {"-v", "0,01", "sleep", "30"},
    {"-v", "10", "true"},
    // A command that dies of a signal with a core image.
    {"30", DYING},
};

bool locale_exists(const char *name) {
  bool exists = set_test_locale(name);
  setlocale(LC_ALL, "C");
  return exists;
}

// A directory of its own for each run, where the dying command's core
// image lands; removed with whatever is in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lazy-locale-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

cli::RunResult run_variant(const char *program, const Env &env,
                           const std::vector<std::string> &words) {
  ScratchDir dir;
  cli::RunOptions options;
  options.program = program;
  options.env = env;
  options.cwd = dir.path();
  options.unlimited_core = true;
  options.deadline_seconds = 30;
  for (const std::string &word : words) {
    if (word == DYING) {
      options.args.insert(options.args.end(),
                          {DYING_COMMAND, dir.path() + "/record", "raise",
                           std::to_string(SIGQUIT)});
    } else {
      options.args.push_back(word);
    }
  }
  return cli::run(options);
}

std::string shown(const std::vector<std::string> &words) {
  std::string text = "runcap";
  for (const std::string &word : words) text += " '" + word + "'";
  return text;
}

class LazyLocale : public ::testing::TestWithParam<Environment> {};

TEST_P(LazyLocale, PrintsWhatLoadingAtStartUpPrinted) {
  const Environment &e = GetParam();
  for (const char *name : e.locales)
    if (!locale_exists(name))
      GTEST_SKIP() << "locale " << name << " is not available (LOCPATH="
                   << (getenv("LOCPATH") ? getenv("LOCPATH") : "") << ")";
  for (const std::vector<std::string> &words : COMMAND_LINES) {
    SCOPED_TRACE(shown(words));
    cli::RunResult eager = run_variant(EAGER_RUNCAP, e.env, words);
    cli::RunResult lazy = run_variant(LAZY_RUNCAP, e.env, words);
    ASSERT_FALSE(eager.timed_out) << eager.describe();
    ASSERT_FALSE(lazy.timed_out) << lazy.describe();
    EXPECT_EQ(lazy.raw_status, eager.raw_status)
        << "lazy: " << lazy.describe() << "\neager: " << eager.describe();
    EXPECT_EQ(lazy.out, eager.out);
    EXPECT_EQ(lazy.err, eager.err);
    if (words == COMMAND_LINES.front()) {
      EXPECT_EQ(eager.out.rfind(e.help_begins, 0), 0u) << eager.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Environments, LazyLocale,
                         ::testing::ValuesIn(ENVIRONMENTS),
                         [](const auto &test) { return test.param.name; });

}  // namespace
