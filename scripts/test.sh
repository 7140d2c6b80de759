#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh asan
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A minute of fuzzing the table reader with clang's libFuzzer (seeded from the fixture tables), before
# the tests so that ctest's summary closes the output.
bash scripts/fuzz.sh
# The Windows side of the code, compiled with MinGW-w64, then run under Wine: the libraries' tests,
# the command line and the window from the package.
bash scripts/windows-build.sh
bash scripts/windows-test.sh build/asan/src/cli/pelmarin-cli
ctest --preset asan -j"$(nproc)"
