#!/usr/bin/env bash
# Fuzzes the method-file reader with libFuzzer for the given number of seconds
# (default 300), starting from tests/fuzz/corpus/method_file. A crashing input
# is saved under build-fuzz/; add it to that corpus, where the normal test
# suite replays it.
#   scripts/fuzz-method-file.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}

scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_method_file

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/method_file/* "$work/"
build-fuzz/bin/fuzz_method_file -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix=build-fuzz/ "$work"
echo "No crash in $seconds s ($(ls "$work" | wc -l) inputs in the working corpus)."
