#!/bin/sh
# Runs the benchmarks of build directory $1 (`make bench` calls this) and
# prints the tables of bench/README.md: runcap (and build-static/runcap,
# when `make static` has built it) against the floor supervisor, with other
# supervisors as reference rows where they are installed, and the goals,
# each met or not; then the micro-benchmarks of the quoting engine and the
# parsers.  BENCH_QUICK=1 cuts the rounds tenfold for a smoke run.  The
# output is also kept in $1/bench-results.md.
set -eu
build=${1:?usage: sh bench/run.sh BUILD-DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# The program as shipped; where the tests are built, the same program bound
# to the build tree's message catalogs (src/runcap_lazy), so that a German
# locale gets German messages as an installed runcap does.
runcap=$build/runcap
[ -x "$build/src/runcap_lazy" ] && runcap=$build/src/runcap_lazy
eager=$build/src/runcap_eager
static=${BENCH_STATIC:-$source_dir/build-static/runcap}
floor=$build/bench/floor
whole=$build/bench/bench_whole
micro=$build/bench/bench_micro
out=$build/bench-results.md

parts=$build/bench/bench_locale_parts
tree=$build/bench/bench_tree
targets="bench_floor bench_floor_vfork bench_whole bench_locale_parts bench_tree"
grep -q '^benchmark_DIR:PATH=/' "$build/CMakeCache.txt" && targets="$targets bench_micro"
cmake --build "$build" --target $targets -j "${JOBS:-$(nproc)}" >/dev/null
for f in "$runcap" "$floor" "$whole" "$parts"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 1; }
done
# The locales the system lacks, as the tests make them.
sh "$source_dir/tests/make_locales.sh" "$build/locales"

variants="floor=$floor floor-vfork=$build/bench/floor_vfork runcap=$runcap"
[ -x "$static" ] && variants="$variants runcap-static=$static"
[ -x "$eager" ] && variants="$variants runcap-eager=$eager"
for name in tini dumb-init timelimit; do
  path=$(command -v "$name" 2>/dev/null) && variants="$variants $name=$path"
done
quick=
[ "${BENCH_QUICK:-0}" = 1 ] && quick=--quick
archive=/usr/lib/locale/locale-archive
if [ -f "$archive" ]; then archive="a locale archive"; else archive="no locale archive"; fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
glibc=$(getconf GNU_LIBC_VERSION 2>/dev/null || echo "unknown C library")
{
  echo "${cpu:-unknown CPU}, $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)" \
       "at the start, Linux $(uname -r), $glibc," \
       "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt") build;" \
       "the system has $archive. Each round runs every variant of a figure" \
       "once in a shuffled order, timed from fork to wait4; figures are" \
       "medians of per-round ratios or differences with the 10th–90th" \
       "percentiles in brackets.${quick:+ Quick run: a tenth of the rounds.}"
  echo
  "$whole" $quick --locales "$build/locales" $variants
  echo
  "$parts" $quick --locales "$build/locales"
  echo
  tree_rounds=500
  [ -n "$quick" ] && tree_rounds=50
  "$tree" "$runcap" "$tree_rounds"
  echo
  echo "Load at the end: $(cut -d' ' -f1 /proc/loadavg)."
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
