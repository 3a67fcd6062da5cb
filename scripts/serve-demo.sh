#!/usr/bin/env bash
# Serves a folder over HTTP with the system's nginx, in the foreground, on one
# loopback address, until it is stopped (Ctrl+C or a TERM signal).
#   serve-demo.sh DOCUMENT_ROOT HOST:PORT
# Configuration, logs and nginx's scratch files stay in a private temporary
# folder, so it needs no privileges and leaves nothing behind.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 DOCUMENT_ROOT HOST:PORT" >&2
    exit 2
fi
root=$(cd "$1" && pwd)
listen=$2
case "${listen%:*}" in
    127.*|localhost) ;;
    *) echo "serve-demo.sh: refusing to listen on $listen: only loopback addresses are served" >&2
       exit 2 ;;
esac

run=$(mktemp -d)
mkdir -p "$run/logs"
nginx_pid=""
stop() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$run"
}
trap stop EXIT
trap 'exit 0' INT TERM

conf=$(<"$(dirname "$0")/nginx.conf.in")
conf=${conf//@RUN_DIR@/"$run"}
conf=${conf//@ERROR_LOG@/stderr}
conf=${conf//@ACCESS_LOG@/off}
conf=${conf//@LISTEN@/"$listen"}
conf=${conf//@ROOT@/"$root"}
conf=${conf//@SERVER_OPTIONS@/}
printf '%s\n' "$conf" > "$run/nginx.conf"

echo "Serving $root on http://$listen/"
/usr/sbin/nginx -p "$run" -c "$run/nginx.conf" &
nginx_pid=$!
wait "$nginx_pid"
