#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs each one for a fixed
# budget, starting from its seeds in tests/fuzz/corpus/<name>/ (and the tokens
# of tests/fuzz/<name>.dict when there is one). The inputs a
# run finds worth keeping collect in build-fuzz/corpus/<name>/ (the committed
# seeds stay as they are), and an input that crashes a harness is written to
# build-fuzz/crashes/<name>/. Exits non-zero when any harness failed.
#
# usage: scripts/fuzz.sh [NAME...]   (default: every tests/fuzz/*_fuzz.cpp)
#   FUZZ_SECS  seconds per harness (20)   JOBS  build jobs (4)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build-fuzz
SECS=${FUZZ_SECS:-20}
JOBS=${JOBS:-4}
CLANG_VER=14
say() { printf 'fuzz: %s\n' "$*" >&2; }

case "$SECS" in ''|*[!0-9]*) say "FUZZ_SECS must be a whole number of seconds"; exit 2 ;; esac

# --- build: configured once, again only for another dependency cache ---------
# clang and its runtimes (libFuzzer among them) come with the other packages.
deps=$(QM_EXTRA_PKGS="clang-$CLANG_VER libclang-rt-$CLANG_VER-dev" bash scripts/deps.sh)
want="$deps clang-$CLANG_VER"
if [ ! -f "$BUILD/CMakeCache.txt" ] || [ "$(cat "$BUILD/.configured" 2>/dev/null)" != "$want" ]; then
  gen=""; [ -f "$BUILD/CMakeCache.txt" ] || gen="-G Ninja"
  CC=clang-$CLANG_VER CXX=clang++-$CLANG_VER cmake -S . -B "$BUILD" $gen -DQM_DEPS="$deps" -DQM_FUZZ=ON >/dev/null
  echo "$want" > "$BUILD/.configured"
fi
cmake --build "$BUILD" --target fuzzers -j"$JOBS"

# --- runs ---------------------------------------------------------------------
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$src" .cpp)
    names+=("${n%_fuzz}")
  done
fi
failed=""
for name in "${names[@]}"; do
  bin="$BUILD/${name}_fuzz"
  [ -x "$bin" ] || { say "$name: no harness $bin"; failed="$failed $name"; continue; }
  mkdir -p "$BUILD/corpus/$name" "$BUILD/crashes/$name" "tests/fuzz/corpus/$name"
  log="$BUILD/$name.log"
  say "$name: ${SECS}s"
  dict=()
  [ ! -f "tests/fuzz/$name.dict" ] || dict=(-dict="tests/fuzz/$name.dict")
  rc=0
  "$bin" "${dict[@]}" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$BUILD/crashes/$name/" "$BUILD/corpus/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1 || rc=$?
  runs=$(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n1 || true)
  if [ "$rc" -ne 0 ]; then
    failed="$failed $name"
    say "$name: FAILED after $runs runs ($cov); log $log"
    grep -m1 -E '^(==[0-9]+== ?ERROR|SUMMARY|[a-z_]+_fuzz: |.*runtime error)' "$log" >&2 || tail -n 5 "$log" >&2
    ls "$BUILD/crashes/$name/" 2>/dev/null | sed "s|^|fuzz:   $BUILD/crashes/$name/|" >&2
  else
    say "$name: ok, $runs runs ($cov)"
  fi
done
if [ -n "$failed" ]; then
  say "failed:$failed"
  exit 1
fi
say "every harness ran its budget without a failure"
