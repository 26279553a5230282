// The manual page, the info manual and the help text name every option of
// the program's option table, and no option that the table lacks.  The
// info manual holds the full text and the manual page is its reference
// card: each section of the page is a heading of the info node, the page
// points to the node that the help text names, and no sentence is written
// in both.  The info reader finds the manual in the staged install, by its
// node name and by its directory entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "options.h"

namespace {

// Long option names written in text, where a hyphen is spelled hyphen.
std::set<std::string> long_options_in(const std::string &text,
                                      const std::string &hyphen) {
  const std::regex name(hyphen + hyphen + "([a-z][a-z]*(" + hyphen +
                        "[a-z]+)*)");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), name), last;
       it != last; ++it) {
    std::string found = (*it)[1];
    names.insert(std::regex_replace(found, std::regex(hyphen), "-"));
  }
  return names;
}

struct OptionRow {
  std::string long_name;
  char short_name;  // 0 for a long option without a short form
};

// The rows of the program's option table, without the end row.
std::vector<OptionRow> option_rows() {
  std::vector<OptionRow> rows;
  for (const option *o = supervisor_options; o->name; ++o) {
    bool letter = o->val > 0 && o->val < 128 && std::isalpha(o->val);
    rows.push_back({o->name, letter ? static_cast<char>(o->val) : '\0'});
  }
  return rows;
}

std::set<std::string> table_long_names() {
  std::set<std::string> names;
  for (const OptionRow &row : option_rows()) names.insert(row.long_name);
  return names;
}

class DocumentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_ = option_rows();
    ASSERT_FALSE(rows_.empty()) << "the option table is empty";
  }
  std::vector<OptionRow> rows_;
};

TEST_F(DocumentationTest, ManualPageNamesExactlyTheTablesOptions) {
  const std::string page = cli::read_file(SOURCE_ROOT "/doc/runcap.1");
  ASSERT_FALSE(page.empty());
  // In the man macros a hyphen of an option is written \-.
  const std::string hyphen = R"(\\-)";
  EXPECT_EQ(long_options_in(page, hyphen), table_long_names());
  // Each option, its short form included, heads an entry: the line after
  // a .TP request.
  std::vector<std::string> tags;
  for (size_t at = page.find("\n.TP\n"); at != std::string::npos;
       at = page.find("\n.TP\n", at + 1)) {
    const size_t start = at + 5;
    tags.push_back(page.substr(start, page.find('\n', start) - start));
  }
  for (const OptionRow &row : rows_) {
    const std::string long_tag =
        std::regex_replace("--" + row.long_name, std::regex("-"), R"(\-)");
    const std::string short_tag =
        row.short_name ? std::string(R"(\-)") + row.short_name + " " : "";
    bool found = false;
    for (const std::string &tag : tags)
      found = found || (tag.find(long_tag) != std::string::npos &&
                        tag.find(short_tag) != std::string::npos);
    EXPECT_TRUE(found) << "no entry for " << short_tag << long_tag;
  }
}

TEST_F(DocumentationTest, HelpTextNamesExactlyTheTablesOptions) {
  cli::RunResult r = cli::run_runcap({"--help"});
  ASSERT_EQ(r.exit_status(), 0) << r.describe();
  // The trailer's addresses and info node are not options.
  const std::string options_part = r.out.substr(0, r.out.find("\nDURATION"));
  EXPECT_EQ(long_options_in(options_part, "-"), table_long_names());
  for (const OptionRow &row : rows_) {
    std::string head = "--" + row.long_name;
    if (row.short_name) head = std::string("-") + row.short_name + ", " + head;
    EXPECT_NE(r.out.find("  " + head), std::string::npos) << head;
  }
}

// The text of the info manual's node "runcap invocation", up to the next
// node.
std::string invocation_node() {
  const std::string manual = cli::read_file(SOURCE_ROOT "/doc/basekit.texi");
  const size_t start = manual.find("\n@node runcap invocation\n");
  if (start == std::string::npos) return "";
  return manual.substr(start, manual.find("\n@node ", start + 1) - start);
}

TEST_F(DocumentationTest, InfoManualNamesExactlyTheTablesOptions) {
  const std::string node = invocation_node();
  ASSERT_FALSE(node.empty()) << "no node runcap invocation in doc/basekit.texi";
  EXPECT_EQ(long_options_in(node, "-"), table_long_names());
  // Each option, its short form included, heads an entry of the options
  // table: an @item or @itemx line.
  std::set<std::string> heads;
  const std::regex head("\n@itemx? (-[a-z]|--[a-z-]+)");
  for (std::sregex_iterator it(node.begin(), node.end(), head), last;
       it != last; ++it)
    heads.insert((*it)[1]);
  for (const OptionRow &row : rows_) {
    EXPECT_EQ(heads.count("--" + row.long_name), 1u) << row.long_name;
    if (row.short_name) {
      EXPECT_EQ(heads.count(std::string("-") + row.short_name), 1u)
          << row.short_name;
    }
  }
}

// The sections of the manual page, by their titles.
std::set<std::string> manual_page_sections() {
  const std::string page = cli::read_file(SOURCE_ROOT "/doc/runcap.1");
  std::set<std::string> sections;
  const std::regex section("\n\\.SH \"?([A-Z ]+)\"?\n");
  for (std::sregex_iterator it(page.begin(), page.end(), section), last;
       it != last; ++it)
    sections.insert((*it)[1]);
  return sections;
}

// Every section of the manual page but its name, description and
// references is a heading of the info node, where the same matter is told
// in full; the node has more (durations, signals, caveats, ...).
TEST(ManualPage, SectionsAreHeadingsOfTheInfoNode) {
  std::set<std::string> sections = manual_page_sections();
  for (const char *card : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"})
    EXPECT_EQ(sections.count(card), 1u) << "the manual page has no " << card;
  for (const char *own : {"NAME", "DESCRIPTION", "SEE ALSO"})
    sections.erase(own);

  const std::string node = invocation_node();
  std::set<std::string> headings;
  const std::regex heading("\n@heading ([^\n]+)");
  for (std::sregex_iterator it(node.begin(), node.end(), heading), last;
       it != last; ++it) {
    std::string title = (*it)[1];
    std::transform(title.begin(), title.end(), title.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    headings.insert(title);
  }
  for (const std::string &section : sections)
    EXPECT_EQ(headings.count(section), 1u)
        << "the info node has no heading for the page's " << section;
}

// The words of a text, in order, in lower case: letters and digits only,
// so that markup and punctuation do not tell two copies of a sentence
// apart.
std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  for (unsigned char c : text + " ") {
    if (std::isalnum(c)) {
      word += static_cast<char>(std::tolower(c));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// The manual page as plain text, from its section SECTION on: no comments,
// request names or escapes.
std::string manual_page_text(const std::string &section = "NAME") {
  std::string page = cli::read_file(SOURCE_ROOT "/doc/runcap.1");
  const size_t start = page.find("\n.SH " + section + "\n");
  page = start == std::string::npos ? "" : page.substr(start);
  page = std::regex_replace(page, std::regex(R"((^|\n)\.\\"[^\n]*)"), "$1");
  page = std::regex_replace(page, std::regex(R"((^|\n)\.[A-Za-z]+)"), "$1");
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  page = std::regex_replace(page, std::regex(R"(\\\(aq)"), "'");
  page = std::regex_replace(page, std::regex(R"(\\\|)"), "");
  return std::regex_replace(page, std::regex(R"(\\-)"), "-");
}

// The info node as plain text: no commands, only their arguments.
std::string info_node_text() {
  std::string node = invocation_node();
  node = std::regex_replace(node, std::regex(R"(@[a-z]+\{)"), "");
  return std::regex_replace(node, std::regex(R"(@[a-z]+)"), "");
}

// The fewest words that make a sentence worth keeping in one place.
constexpr size_t kSentenceWords = 8;

// The reference card says things in its own few words and leaves the
// full text to the info manual: a run of eight words that both have is a
// sentence maintained twice.  The name line and the synopsis come before
// the description, and every manual has them.
TEST(ManualPage, SharesNoSentenceWithTheInfoManual) {
  const std::vector<std::string> page =
      words_of(manual_page_text("DESCRIPTION"));
  const std::vector<std::string> node = words_of(info_node_text());
  ASSERT_GT(page.size(), kSentenceWords);
  ASSERT_GT(node.size(), kSentenceWords);
  auto run_at = [](const std::vector<std::string> &words, size_t i) {
    std::string joined;
    for (size_t j = i; j < i + kSentenceWords; ++j) joined += " " + words[j];
    return joined;
  };
  std::set<std::string> in_node;
  for (size_t i = 0; i + kSentenceWords <= node.size(); ++i)
    in_node.insert(run_at(node, i));
  // Runs of the page found in the node, overlapping ones reported as one.
  for (size_t i = 0; i + kSentenceWords <= page.size(); ++i) {
    if (!in_node.count(run_at(page, i))) continue;
    size_t end = i + kSentenceWords;
    while (end < page.size() &&
           in_node.count(run_at(page, end + 1 - kSentenceWords)))
      ++end;
    std::string shared;
    for (size_t j = i; j < end; ++j) shared += " " + page[j];
    ADD_FAILURE() << "doc/runcap.1 and doc/basekit.texi both say:" << shared;
    i = end - 1;
  }
}

// The page sends its reader on to the info node that the help text's last
// line names, in the same words.
TEST(ManualPage, PointsToTheInfoNodeThatHelpNames) {
  cli::RunResult r = cli::run_runcap({"--help"});
  ASSERT_EQ(r.exit_status(), 0) << r.describe();
  std::smatch pointer;
  ASSERT_TRUE(std::regex_search(r.out, pointer, std::regex("info '[^'\n]+'")))
      << r.out;
  EXPECT_NE(manual_page_text().find(pointer.str()), std::string::npos)
      << "doc/runcap.1 does not say " << pointer.str();
}

// The info reader, looking only at the staged install's info directory,
// opens the node that the help text's last line names, and the same node
// through the directory entry that the install made.
TEST(InfoManual, OpensFromTheStagedInstall) {
  std::string info;
  for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (info.empty() && access((std::string(dir) + "/info").c_str(), X_OK) == 0)
      info = std::string(dir) + "/info";
  if (info.empty()) GTEST_SKIP() << "info is not installed";
  cli::TempDir home;
  for (const char *node : {"(basekit) runcap invocation", "runcap"}) {
    cli::RunOptions options;
    options.program = info;
    options.argv0 = "info";
    options.args = {"--output=-", node};
    options.env["INFOPATH"] = STAGED_INFODIR;
    options.env["HOME"] = home.path();
    options.deadline_seconds = 30;
    cli::RunResult r = cli::run(options);
    EXPECT_EQ(r.exit_status(), 0) << node << ": " << r.describe();
    EXPECT_NE(r.out.find("File: basekit.info,  Node: runcap invocation"),
              std::string::npos)
        << node << ": " << r.out;
    for (const char *heading :
         {"Synopsis", "Options", "Exit status", "Examples", "Caveats"})
      EXPECT_NE(r.out.find("\n" + std::string(heading) + "\n="),
                std::string::npos)
          << node << ": " << heading;
  }
}

}  // namespace
