// The manual page and the help text name every option of the program's
// option table, supervisor_options, and no option that the table lacks.
#include <gtest/gtest.h>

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

}  // namespace
