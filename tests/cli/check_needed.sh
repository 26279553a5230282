#!/bin/sh
# Fails unless every NEEDED entry of the ELF file $1 is the C library or
# the dynamic loader.
binary=$1
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
  echo "no NEEDED entries found in $binary" >&2
  exit 1
fi
status=0
for library in $needed; do
  case $library in
    libc.so.*|ld-linux*.so.*) echo "needed: $library" ;;
    *) echo "unexpected library: $library" >&2; status=1 ;;
  esac
done
exit $status
