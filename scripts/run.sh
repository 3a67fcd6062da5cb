#!/usr/bin/env bash
# Installs what is missing, builds the launcher and the demo package
# repository, serves the repository with nginx on the loopback address the
# launcher's compiled-in packages base names, and starts the launcher.
# Closing the launcher's window stops the server.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LAUNCHER_BUILD_DIR:-"$root/build"}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
run.sh: there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set),
and the launcher is a windowed program. Run it from a graphical session, or
on a virtual display:  xvfb-run -s '-screen 0 1920x1080x24' ./scripts/run.sh
MSG
    exit 1
fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target KORVLauncherApp demo_repository

# The packages base compiled into the launcher, e.g. http://127.0.0.1:47801/packages/
base=$(sed -n 's/^LAUNCHER_PACKAGES_BASE:STRING=//p' "$build/CMakeCache.txt")
authority=${base#*://}
authority=${authority%%/*}
host=${authority%:*}
port=${authority##*:}
[ "$port" = "$authority" ] && port=80

server_pid=""
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap stop_server EXIT

case "$host" in
    127.*|localhost)
        "$root/scripts/serve-demo.sh" "$build/demo-repo" "$host:$port" &
        server_pid=$!
        for _ in $(seq 50); do
            curl -fsS -o /dev/null "${base}index.json" 2>/dev/null && break
            kill -0 "$server_pid" 2>/dev/null || {
                echo "run.sh: the demo repository server did not start (is $host:$port in use?)" >&2
                exit 1
            }
            sleep 0.1
        done
        ;;
    *)
        echo "run.sh: the packages base $base is not on this machine; not serving the demo repository"
        ;;
esac

"$build/app/KORVLauncherApp"
