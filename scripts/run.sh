#!/usr/bin/env bash
# Installs what running needs, builds the launcher and the demo package
# repository, serves the repository with nginx on the loopback address of the
# launcher's packages base, and starts the launcher. Closing the launcher's
# window stops the server. The packages base is LAUNCHER_PACKAGES_BASE from the
# environment when set, else the one compiled in (README.md says how to point
# the launcher at a real package server).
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

"$root/scripts/install-deps.sh" --run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target KORVLauncherApp demo_repository

# e.g. http://127.0.0.1:47801/packages/
base=${LAUNCHER_PACKAGES_BASE:-$(sed -n 's/^LAUNCHER_PACKAGES_BASE:STRING=//p' "$build/CMakeCache.txt")}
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

# True when a program accepts connections on host:port.
listening() {
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null
}

case "$host" in
    127.*|localhost)
        if listening; then
            cat >&2 <<MSG
run.sh: another program already listens on $host:$port, where the demo package
repository is to be served; the launcher would talk to it. Stop that program,
or serve the demo repository on a free port:
    LAUNCHER_PACKAGES_BASE=http://127.0.0.1:PORT/packages/ ./scripts/run.sh
MSG
            exit 1
        fi
        "$root/scripts/serve-demo.sh" "$build/demo-repo" "$host:$port" &
        server_pid=$!
        for _ in $(seq 50); do
            kill -0 "$server_pid" 2>/dev/null || break
            listening && break
            sleep 0.1
        done
        if ! kill -0 "$server_pid" 2>/dev/null || ! listening; then
            echo "run.sh: the demo package server did not start on $host:$port" >&2
            exit 1
        fi
        ;;
    *)
        echo "run.sh: the packages base $base is not on this machine; not serving the demo repository"
        ;;
esac

"$build/app/KORVLauncherApp"
