#!/bin/sh
# Runs every libFuzzer binary in $1 for $2 seconds, starting from its saved
# corpus (read-only: new inputs go to a scratch directory).  Any finding fails.
set -eu
dir=$1 seconds=$2
src=$(cd "$(dirname "$0")" && pwd)
# The targets switch between the C locale and the test locales.
export LOCPATH="$dir/locales"
sh "$src/../make_locales.sh" "$LOCPATH"
status=0
for bin in "$dir"/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  scratch=$(mktemp -d)
  echo "== $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$scratch/" "$scratch" "$src/corpus/$name" >"$scratch/log" 2>&1; then
    tail -n 60 "$scratch/log"
    echo "!! $name found a failure; artifacts in $scratch"
    status=1
    continue
  fi
  tail -n 2 "$scratch/log"
  rm -rf "$scratch"
done
exit $status
