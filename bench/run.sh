#!/bin/sh
# Runs the benchmarks of build directory $1 (`make bench` calls this): the
# whole-process comparison of runcap with the floor supervisor and with the
# bare command, then the micro-benchmarks of the quoting engine and the
# parsers.  BENCH_QUICK=1 cuts the repetitions tenfold for a smoke run.
# The tables are printed and also kept in $1/bench-results.md.
set -eu
build=${1:?usage: sh bench/run.sh BUILD-DIR}
runcap=$build/runcap
[ -x "$runcap" ] || runcap=$build/src/runcap
floor=$build/bench/floor
whole=$build/bench/bench_whole
micro=$build/bench/bench_micro
out=$build/bench-results.md

targets="bench_floor bench_whole"
grep -q '^benchmark_DIR:PATH=/' "$build/CMakeCache.txt" && targets="$targets bench_micro"
cmake --build "$build" --target $targets -j "$(nproc)" >/dev/null
for f in "$runcap" "$floor" "$whole"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 1; }
done
quick=
[ "${BENCH_QUICK:-0}" = 1 ] && quick=--quick

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
  echo "Machine: ${cpu:-unknown CPU}, $(nproc) online CPUs, Linux $(uname -r);"
  echo "build type: $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt");"
  echo "locale: LANG=${LANG:-} LC_ALL=${LC_ALL:-}."
  echo
  "$whole" "$runcap" "$floor" $quick
  # Locale set-up is the largest start-up cost the floor does not have;
  # the same measure without it tells how much.
  echo
  echo "The start-to-exit rows again in the C locale (LANG and LC_* unset):"
  echo
  env -u LANG -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LC_NUMERIC \
    "$whole" "$runcap" "$floor" $quick --start-only
} | tee "$out"

if [ -x "$micro" ]; then
  min_time=0.5
  [ -n "$quick" ] && min_time=0.05
  echo
  "$micro" --benchmark_min_time="$min_time" --benchmark_counters_tabular=true |
    tee -a "$out"
else
  echo "bench: micro-benchmarks not built (Google Benchmark missing)" >&2
fi
