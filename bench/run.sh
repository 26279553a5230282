#!/bin/sh
# Runs the benchmarks of build directory $1 (`make bench` calls this) and
# prints the README's Performance tables: runcap (and build-static/runcap,
# when `make static` has built it) against the floor supervisor, with other
# supervisors as reference rows where they are installed; then the
# micro-benchmarks of the quoting engine and the parsers.  BENCH_QUICK=1
# cuts the rounds tenfold for a smoke run.  The output is also kept in
# $1/bench-results.md.
set -eu
build=${1:?usage: sh bench/run.sh BUILD-DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
runcap=$build/runcap
static=${BENCH_STATIC:-$source_dir/build-static/runcap}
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
# The locales the system lacks, as the tests make them.
sh "$source_dir/tests/make_locales.sh" "$build/locales"

variants="floor=$floor runcap=$runcap"
[ -x "$static" ] && variants="$variants runcap-static=$static"
for name in tini dumb-init timelimit; do
  path=$(command -v "$name" 2>/dev/null) && variants="$variants $name=$path"
done
quick=
[ "${BENCH_QUICK:-0}" = 1 ] && quick=--quick
archive=/usr/lib/locale/locale-archive
if [ -f "$archive" ]; then archive="a locale archive"; else archive="no locale archive"; fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
  echo "${cpu:-unknown CPU}, $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)," \
       "Linux $(uname -r), $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt") build;" \
       "the system has $archive. Each round runs every variant once in a" \
       "shuffled order, timed from fork to wait4; figures are medians with" \
       "the 10th–90th percentiles."
  echo
  "$whole" $quick --locales "$build/locales" $variants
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
