#!/usr/bin/env bash
# The README promises Debian 12 and 13; CI's machine runs one of them.
# This runs the README's set-up line, as it stands there, and make check in
# a fresh minimal root of the other one (trixie on bookworm, bookworm on
# trixie), made by mmdebstrap from the package mirror that the machine's
# apt uses.  It fails as CI's own make check does: on a failed test, on a
# skip that the extended regular expressions given as arguments do not
# allow (see .ci/run), on a file the tests left behind.
#
# The root is bind-mounted on itself in a mount namespace of its own (the
# PID-1 tests run unshare --mount-proc, which needs / to be a mount point),
# with /proc, /sys and /dev; the source tree is copied in, build trees
# left out.  The root is removed at the end.  Run as root, from anywhere.
# JOBS (default: every CPU) bounds the parallel builds and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
JOBS=${JOBS:-$(nproc)}
start=$SECONDS

host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case $host in
  bookworm) other=trixie ;;
  trixie) other=bookworm ;;
  *) echo "the host is neither Debian 12 (bookworm) nor 13 (trixie): '$host'" >&2
     exit 1 ;;
esac

# The machine's package sources (deb822), each suite of the host's release
# turned into the same suite of the other one: bookworm-updates becomes
# trixie-updates, and so on.
sources=/etc/apt/sources.list.d/debian.sources
if [ ! -f "$sources" ]; then
  echo "no $sources to take the package mirror from" >&2
  exit 1
fi
mapfile -t mirrors < <(awk -v host="$host" -v other="$other" '
  BEGIN { RS = ""; FS = "\n" }
  {
    delete f
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^[ \t]*#/ || $i !~ /:/) continue
      key = tolower(substr($i, 1, index($i, ":") - 1))
      value = substr($i, index($i, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      f[key] = value
    }
    if ((" " f["types"] " ") !~ / deb / || tolower(f["enabled"]) == "no") next
    nu = split(f["uris"], uris, /[ \t]+/)
    ns = split(f["suites"], suites, /[ \t]+/)
    for (u = 1; u <= nu; u++)
      for (s = 1; s <= ns; s++) {
        suite = suites[s]
        if (suite != host && index(suite, host "-") != 1) {
          print "cannot map the suite " suite > "/dev/stderr"
          exit 1
        }
        print "deb " uris[u] " " other substr(suite, length(host) + 1) " " f["components"]
      }
  }' "$sources")
if ((${#mirrors[@]} == 0)); then
  echo "no package mirror in $sources" >&2
  exit 1
fi
printf '%s\n' "${mirrors[@]}"
setup=$(readme_setup_line)

root=$(mktemp -d "${TMPDIR:-/var/tmp}/runcap-$other.XXXXXX")
cleanup() {
  # The mounts lived in the namespace, gone with it; should one be left,
  # the root stays rather than that anything below it is removed.
  if findmnt -rn -o TARGET | grep -qF "$root"; then
    echo "left in place, still mounted: $root" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

echo "-- mmdebstrap --variant=minbase $other"
mmdebstrap --quiet --variant=minbase "$other" "$root" "${mirrors[@]}"
# apt-get as a person answering yes, and name resolution for it.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
[ ! -e /etc/resolv.conf ] || cp -L /etc/resolv.conf "$root/etc/resolv.conf"
echo "-- root made in $((SECONDS - start)) s"

mkdir -p "$root/src/runcap"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - |
  tar -C "$root/src/runcap" -xf -

# In the root: the set-up line as it stands (its output shown only should
# it fail), then make check.
inside="cd /src/runcap
echo '# $setup'
if ! { $setup; } >/root/setup.log 2>&1; then
  cat /root/setup.log
  echo 'the set-up line failed' >&2
  exit 1
fi
echo \"-- set up in \$SECONDS s\"
make check"
unshare --mount --propagation private --fork -- bash -euo pipefail -c '
  root=$1
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb JOBS="$2" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$3"
' bash "$root" "$JOBS" "$inside"

tree=$root/src/runcap/build
check_skips "$tree/test-results.xml" "$@"
if [ -n "$(ls -A "$tree/test-tmp")" ]; then
  echo "the tests left files behind:" >&2
  ls -lA "$tree/test-tmp" >&2
  exit 1
fi
echo "-- $other: set-up line and make check passed in $((SECONDS - start)) s"
