#!/usr/bin/env bash
# Fuzzes every reader of outside input with libFuzzer, one target after the
# other, for SECONDS each (default 300), starting from the committed corpora
# in tests/fuzz/corpus/<target>. Afterwards each corpus is minimised (the
# fewest inputs that keep the coverage reached) and written back there, to be
# committed; the normal test suite replays it. A crashing input is saved as
# build-fuzz/<target>-crash-...: fix the fault, add a regression test named
# after it, and put the input into the corpus.
#   scripts/fuzz-all.sh [SECONDS] [TARGET...]    targets: method_file hive text_forms frame_size
#
# A run fails when it crashes, leaks, trips a sanitizer or makes GStreamer
# complain, and when its final coverage is implausibly small: below
# MIN_COV[target] edges. Each floor is half of what the first, hand-made seeds
# of the corpus reached when they were committed (method_file 582, hive 938,
# text_forms 296, frame_size 408 edges), and far above what a build reaches
# whose libraries lack the instrumentation (method_file: 49 edges). A sound
# run never ends below the coverage of the corpus it starts from, so only lost
# instrumentation, or a target that no longer reaches its reader, breaks the
# floor; a change of the code or of the compiler that moves the count by a
# hundred edges does not.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(method_file hive text_forms frame_size)

declare -A MIN_COV=([method_file]=290 [hive]=470 [text_forms]=150 [frame_size]=200)

scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export G_SLICE=always-malloc
export G_DEBUG=fatal-criticals  # a GStreamer call refused by GStreamer is a fault too
failed=0
for t in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/$t
  work=$(mktemp -d)
  log=build-fuzz/fuzz-$t.log
  mkdir -p "$corpus"
  cp -r "$corpus"/. "$work"/
  echo "== $t: $seconds s"
  status=0
  build-fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/"$t"- "$work" >"$log" 2>&1 || status=$?
  # The last status line: "#N DONE cov: C ft: F corp: K/..." (or the last pulse).
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  if [ "$status" -ne 0 ]; then
    echo "$t: FAILED (status $status), see $log"; tail -40 "$log"; failed=1
  elif [ -z "$cov" ] || [ "$cov" -lt "${MIN_COV[$t]}" ]; then
    echo "$t: coverage ${cov:-unknown} is below ${MIN_COV[$t]} edges: is the library instrumented?"; failed=1
  fi
  # Minimise into a fresh folder and replace the committed corpus with it.
  merged=$(mktemp -d)
  build-fuzz/bin/fuzz_"$t" -merge=1 -max_len=4096 "$merged" "$work" >>"$log" 2>&1
  if [ -n "$(ls -A "$merged")" ]; then rm -rf "$corpus" && mkdir -p "$corpus" && cp "$merged"/* "$corpus"/; fi
  echo "$t: ${seconds} s, ${execs:-?} executions, cov ${cov:-?}, corpus $(ls "$work" | wc -l) grown, $(ls "$corpus" | wc -l) kept after merge"
  rm -rf "$work" "$merged"
done
exit $failed
