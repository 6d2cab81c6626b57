#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the whole test suite:
# the optimised build, then AddressSanitizer + UndefinedBehaviorSanitizer over
# every test, then ThreadSanitizer over the threaded tests.
#   ./test.sh           everything
#   ./test.sh --quick   the optimised build only
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

run_preset() {
  local preset=$1
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2 --timeout 600
}

run_preset default
if [ "${1:-}" != "--quick" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_preset asan
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_preset tsan
fi
echo "== all tests passed"
