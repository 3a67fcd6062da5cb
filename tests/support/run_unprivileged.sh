#!/bin/sh
# Runs a test binary as an ordinary user: as root it drops to nobody, because root
# ignores file modes. The binary is copied to a fresh folder first, so that the build
# tree need not be reachable for that user; so is a leak suppression file.
set -eu
[ "$#" -ge 1 ] || { echo "usage: $0 BINARY [ARGS...]" >&2; exit 2; }
binary=$1
shift
if [ "$(id -u)" -ne 0 ]; then
    exec "$binary" "$@"
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$binary" "$dir/"
chmod 755 "$dir"
mkdir "$dir/home"
chown nobody:nogroup "$dir/home"
supp=$(printf '%s' "${LSAN_OPTIONS:-}" | sed -n 's/.*suppressions=\([^:]*\).*/\1/p')
if [ -n "$supp" ] && [ -f "$supp" ]; then
    cp "$supp" "$dir/lsan.supp"
    chmod 644 "$dir/lsan.supp"
    LSAN_OPTIONS=$(printf '%s' "$LSAN_OPTIONS" | sed "s|suppressions=[^:]*|suppressions=$dir/lsan.supp|")
    export LSAN_OPTIONS
fi
cd "$dir"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env TMPDIR=/tmp HOME="$dir/home" "$dir/$(basename "$binary")" "$@"
