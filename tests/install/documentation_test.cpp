// The manual page, the info manual and the help text name every option of
// the program's option table, and no option that the table lacks; the info
// manual has the manual page's sections, and the info reader finds it in
// the staged install, by its node name and by its directory entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>

#include "harness.h"
#include "supervisor.h"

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

// Every section of the manual page but its name, description and
// references is a heading of the info node, and the node has no other.
TEST(InfoManual, HasTheSectionsOfTheManualPage) {
  const std::string page = cli::read_file(SOURCE_ROOT "/doc/runcap.1");
  std::set<std::string> sections;
  const std::regex section("\n\\.SH \"?([A-Z ]+)\"?\n");
  for (std::sregex_iterator it(page.begin(), page.end(), section), last;
       it != last; ++it)
    sections.insert((*it)[1]);
  ASSERT_TRUE(sections.count("CAVEATS"));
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
  EXPECT_EQ(headings, sections);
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
