#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/, replays every kept regression
# input once, then runs each target for a bounded time from a copy of its
# committed corpus. Any crash, sanitizer report or failed check makes the
# script fail; the input that caused it is left in build-fuzz/artifacts/.
#
#   fuzz/run.sh [target ...]
#
# Without targets named, all of them run (gdal_open_fuzzer and
# gdal_write_fuzzer when GDAL is found).
# GRID9_FUZZ_SECONDS sets the time per target (default 60).
# GRID9_FUZZ_SEED sets libFuzzer's seed (default 1, so that a run repeats
# what an earlier run on the same machine explored; 0 picks a new one).
# GRID9_FUZZ_SKIP lists checks to set aside while their fix is pending
# (see fuzz/fuzz_util.h); CI leaves it empty.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"
seconds="${GRID9_FUZZ_SECONDS:-60}"
seed="${GRID9_FUZZ_SEED:-1}"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

all_targets=(read_header_fuzzer open_grid_fuzzer chunk_decoder_fuzzer ascii_import_fuzzer)
# The GDAL targets join them when the build found GDAL's development files.
gdal_targets=(gdal_open_fuzzer gdal_write_fuzzer)
targets=("$@")
asked=${#targets[@]}
[ "$asked" -gt 0 ] || targets=("${all_targets[@]}")

command -v clang++ >/dev/null || { echo "fuzz/run.sh: clang++ is needed"; exit 1; }

echo "== building the fuzz targets in $build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGRID9_BUILD_FUZZ=ON -DGRID9_BUILD_TESTS=OFF -DGRID9_BUILD_EXAMPLES=OFF -DGRID9_BUILD_TOOLS=OFF >/dev/null
if [ "$asked" -eq 0 ]; then
  for gdal_target in "${gdal_targets[@]}"; do
    if grep -q "^build fuzz/$gdal_target:" "$build/build.ninja"; then targets+=("$gdal_target"); fi
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}" 2>&1 | tail -n 3 || {
  # A target that this tree cannot build yet (the import target needs the
  # tool's sources) is reported; the others still run.
  echo "fuzz/run.sh: building every target failed; building them one at a time"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/grid9-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=()
summary=()

for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    cmake --build "$build" -j "$jobs" --target "$target" >/dev/null 2>&1 || true
  fi
  if [ ! -x "$binary" ]; then
    echo "== $target: not built"
    failed+=("$target (not built)")
    continue
  fi
  artifacts="$build/artifacts/$target"
  mkdir -p "$artifacts"

  # Kept crash inputs: each must now run clean.
  regressions="$root/fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $target: replaying $(ls "$regressions" | wc -l) regression inputs"
    if ! (cd "$work" && "$binary" -artifact_prefix="$artifacts/" "$regressions"/* >"$work/$target.replay.log" 2>&1); then
      tail -n 40 "$work/$target.replay.log"
      failed+=("$target (regression)")
    fi
  fi

  # The committed corpus is copied so that the run never writes into it.
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  if [ -d "$root/fuzz/corpus/$target" ]; then cp -r "$root/fuzz/corpus/$target/." "$corpus/"; fi
  echo "== $target: fuzzing for $seconds s from $(ls "$corpus" | wc -l) corpus files"
  log="$work/$target.log"
  if (cd "$work" && "$binary" -max_total_time="$seconds" -seed="$seed" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1); then
    status=ok
  else
    status=FAILED
    grep -E "ERROR|check failed|runtime error|SUMMARY|Test unit written" "$log" | head -n 20 || true
    tail -n 60 "$log"
    failed+=("$target")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  summary+=("$target: $status, ${runs:-?} executions, cov ${cov:-?}")
done

echo "== fuzz summary"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: failed: ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "fuzz/run.sh: no crash"
