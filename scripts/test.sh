#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything from
# scratch with AddressSanitizer and UndefinedBehaviorSanitizer, lints the QML
# against its baseline and runs the whole suite through CTest; then runs the
# task library's tests again under valgrind's memcheck, in a build without
# sanitizers.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LAUNCHER_TEST_BUILD_DIR:-"$root/build-test"}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"

# Both checking builds optimise at -O1, as the sanitizers and memcheck advise, and keep
# line tables only, all their reports use: half the build time of -O2 -g.
checking_flags="-O1 -g1 -DNDEBUG"
checking_build=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$checking_flags"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$checking_flags")

rm -rf "$build"
# Every compiler warning is an error here (the flags: cmake/LauncherWarnings.cmake).
cmake -S "$root" -B "$build" "${checking_build[@]}" \
    -DLAUNCHER_SANITIZE=ON -DLAUNCHER_BUILD_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build" -j "$jobs"
"$root/scripts/lint-qml.py" "$build"

# Any sanitizer report fails the run; leaks included.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen
# A case whose tool is missing fails here instead of skipping: CTest counts a
# skip as a pass, and this run must not go green without running everything.
export LAUNCHER_TESTS_REQUIRE_TOOLS=1

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# AddressSanitizer does not see Qt reading an object of ours that we freed
# inside one of Qt's own signals; memcheck does. Any invalid read, write or free
# fails the run (tests/valgrind.supp holds the reports about Qt's own code).
memcheck_build="$build-memcheck"
rm -rf "$memcheck_build"
cmake -S "$root" -B "$memcheck_build" "${checking_build[@]}" \
    -DLAUNCHER_MEMCHECK=ON -DLAUNCHER_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$memcheck_build" -j "$jobs" --target memcheck_tests
ctest --test-dir "$memcheck_build" --output-on-failure -j "$jobs" -L memcheck
