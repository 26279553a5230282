#!/bin/sh
# Makes the locales the tests use into directory $1 (used through LOCPATH).
# A locale that cannot be made is left out; the tests that need it skip.
dir=$1
mkdir -p "$dir"
make() {  # name input charmap
  [ -f "$dir/$1/LC_CTYPE" ] && return 0
  localedef --no-archive -c -i "$2" -f "$3" "$dir/$1" >/dev/null 2>&1
  [ -f "$dir/$1/LC_CTYPE" ] || echo "could not make locale $1" >&2
}
make C.UTF-8 C UTF-8
make en_US.UTF-8 en_US UTF-8
make de_DE.UTF-8 de_DE UTF-8
make zh_CN.GB18030 zh_CN GB18030
exit 0
