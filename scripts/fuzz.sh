#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in build-fuzz
# and runs each for SECONDS (default 60) over a copy of its seed corpus, so the tree is never
# written. Any crash, sanitizer report, leak or failed property check fails the script and leaves
# the input that caused it in the printed artifacts folder.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 30 fuzz_numbers
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_datetime fuzz_validators fuzz_numbers fuzz_json_text fuzz_csv fuzz_register_maps fuzz_report_cli)
fi
jobs="${JOBS:-$(nproc)}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DERGOVANT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

work="$(mktemp -d /tmp/ergovant-fuzz.XXXXXX)"
echo "fuzz corpora and artifacts: $work"
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
  cp fuzz/corpus/"$t"/* "$work/corpus/$t/"
  # The report command prints to both streams on every run; the others print nothing unless a
  # property fails, and then their message is wanted.
  mask=0
  if [ "$t" = fuzz_report_cli ]; then mask=3; fi
  status=0
  build-fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -close_fd_mask="$mask" \
    -artifact_prefix="$work/artifacts/$t/" "$work/corpus/$t" >"$work/$t.log" 2>&1 || status=$?
  runs="$(grep -Eo '^Done [0-9]+ runs' "$work/$t.log" | grep -Eo '[0-9]+' || echo '?')"
  if [ "$status" -ne 0 ]; then
    echo "$t: FAILED (status $status) after ${runs} runs; log $work/$t.log"
    tail -n 40 "$work/$t.log"
    ls -l "$work/artifacts/$t/"
    failed+=("$t")
  else
    echo "$t: ${runs} runs in ${seconds} s, no crash"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
rm -rf "$work"
