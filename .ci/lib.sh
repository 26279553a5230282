# Functions that .ci/run and .ci/other-release.sh share; sourced, from the
# top of the source tree.

# The README's set-up line, "    apt-get update && apt-get install PACKAGE...",
# without its indentation: there must be exactly one, and it must name
# nothing but packages.
readme_setup_line() {
  local lines
  mapfile -t lines < <(grep -E '^ *apt-get ' README.md)
  if ((${#lines[@]} != 1)); then
    echo "the README must have exactly one apt-get line, not ${#lines[@]}:" >&2
    printf '  %s\n' "${lines[@]}" >&2
    return 1
  fi
  if ! grep -qE '^    apt-get update && apt-get install( [a-z0-9][a-z0-9.+-]*)+$' \
       <<<"${lines[0]}"; then
    echo "the README's set-up line is not" \
         "'    apt-get update && apt-get install PACKAGE...': ${lines[0]}" >&2
    return 1
  fi
  echo "${lines[0]#    }"
}

# The packages that the README's set-up line installs, one a line.
readme_packages() {
  local line
  line=$(readme_setup_line) || return 1
  tr ' ' '\n' <<<"${line#*apt-get install }"
}

# Fails if the tests of the JUnit report $1 skipped any test other than
# those that the extended regular expressions $2... allow ("skipped NAME:
# REASON" lines, as tests/report_skipped.cmake prints them), and says which.
check_skips() {
  local report=$1 skips line pattern unexpected=()
  shift
  if [ ! -f "$report" ]; then
    echo "no test report: $report" >&2
    return 1
  fi
  skips=$(cmake -DRESULTS="$report" -P tests/report_skipped.cmake 2>&1)
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    for pattern in "$@"; do
      grep -qE -- "$pattern" <<<"$line" && continue 2
    done
    unexpected+=("$line")
  done <<<"$skips"
  if ((${#unexpected[@]})); then
    echo "tests were skipped that CI does not expect to skip:" >&2
    printf '  %s\n' "${unexpected[@]}" >&2
    return 1
  fi
}
