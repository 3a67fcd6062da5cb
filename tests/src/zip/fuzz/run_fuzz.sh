#!/usr/bin/env bash
# Builds the zip reader's fuzzers with clang into the given folder and runs
# each for a bounded time from the seed corpus (all five unless named).
# Exits 77 (skipped) without clang, or fails when the test command requires
# every tool (LAUNCHER_TESTS_REQUIRE_TOOLS=1).
#   run_fuzz.sh BUILD_FOLDER [SECONDS_EACH] [FUZZER...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run_fuzz.sh BUILD_FOLDER [SECONDS_EACH] [FUZZER...]}
seconds=${2:-25}
shift $(( $# < 2 ? $# : 2 ))
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(zipreader_fuzz zipextract_links_fuzz zipextract_bytes_fuzz
    zipreader_counts_fuzz zipreader_names_fuzz)

clangxx=$(command -v clang++-14 || command -v clang++ || true)
clangc=$(command -v clang-14 || command -v clang || true)
if [ -z "$clangxx" ] || [ -z "$clangc" ]; then
    if [ "${LAUNCHER_TESTS_REQUIRE_TOOLS:-0}" != 0 ]; then
        echo "clang is not installed (LAUNCHER_TESTS_REQUIRE_TOOLS is set: install it, or unset the variable to skip)"
        exit 1
    fi
    echo "clang is not installed: skipping the fuzzer"
    exit 77
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_C_COMPILER="$clangc" > "$build.configure.log" 2>&1 \
        || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" > "$build.build.log" 2>&1 || { cat "$build.build.log"; exit 1; }

# New inputs go to a corpus of each fuzzer's own in the build tree; the seeds stay untouched.
cd "$build"
for fuzzer in "${fuzzers[@]}"; do
    mkdir -p "corpus-$fuzzer"
    echo "== $fuzzer"
    "./$fuzzer" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -dict="$here/zip.dict" \
        -print_final_stats=1 "corpus-$fuzzer" "$here/corpus"
done
