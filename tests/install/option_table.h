// Reads the program's option table, supervisor_options, from its source, so
// that the documentation and completion tests compare what ships with the
// options the program really has.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "harness.h"

struct OptionRow {
  std::string long_name;
  bool takes_argument = false;
  char short_name = 0;  // 0 for a long option without a short form
};

// The rows of supervisor_options in src/options.cpp, without the end row;
// empty when the table cannot be found.
inline std::vector<OptionRow> read_option_table() {
  const std::string source = cli::read_file(SOURCE_ROOT "/src/options.cpp");
  const size_t start = source.find("supervisor_options[] = {");
  if (start == std::string::npos) return {};
  const size_t end = source.find("};", start);
  const std::string table = source.substr(start, end - start);

  static const std::regex row(
      R"re(\{\s*"([a-z][a-z-]*)"\s*,\s*(no|required|optional)_argument\s*,)re"
      R"re(\s*[a-z_]+\s*,\s*('(.)'|[A-Za-z_0-9-]+)\s*\})re");
  std::vector<OptionRow> rows;
  for (std::sregex_iterator it(table.begin(), table.end(), row), last;
       it != last; ++it) {
    const std::smatch &m = *it;
    OptionRow r;
    r.long_name = m[1];
    r.takes_argument = m[2] != "no";
    if (m[4].matched) r.short_name = m[4].str()[0];
    rows.push_back(r);
  }
  return rows;
}
