#!/usr/bin/env bash
# Checks the layering and the formatting (.clang-format), builds Pelicore twice
# (debug, and with AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# every test in both, runs clang-tidy over the debug build, runs the tests
# that start threads (ctest label "threads") under ThreadSanitizer, then each
# fuzz target briefly. Exits non-zero when a check or a test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"

echo "== layers"
"$root/scripts/check-layers.sh"

# A missing checker is skipped on a workstation, but fails a CI run (CI=true),
# where a skipped check would pass silently.
skip_or_fail() {
  if [[ "${CI:-}" == true ]]; then
    echo "== $1: not installed, which fails a CI run"
    exit 1
  fi
  echo "== $1: not installed, skipped"
}

if command -v clang-format-14 >/dev/null; then
  echo "== format"
  "$root/scripts/check-format.sh"
else
  skip_or_fail "format (clang-format-14)"
fi

run_suite() {
  local dir="$1"; shift
  echo "== $(basename "$dir"): configure and build"
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $(basename "$dir"): tests"
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

run_suite "$root/build-test" -DCMAKE_BUILD_TYPE=Debug

# The curated checks of .clang-tidy over every source of ours in the debug
# build (generated files left out); a finding fails the run.
if command -v run-clang-tidy-14 >/dev/null && command -v clang-tidy-14 >/dev/null; then
  echo "== clang-tidy"
  run-clang-tidy-14 -p "$root/build-test" -clang-tidy-binary clang-tidy-14 -j "$jobs" -quiet \
    -extra-arg=-Wno-unknown-warning-option "^$root/(platform|socket|codec|pop3|app|tools|tests|bench)/" 2>/dev/null \
    || { echo "clang-tidy: findings above"; exit 1; }
else
  skip_or_fail clang-tidy-14
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DPELICORE_SANITIZE=ON -DPELICORE_BENCH=OFF

# Every test in which our code starts a thread (look-ups, the background file
# write, a window's download, the listening server) carries the ctest label
# "threads" and runs again under ThreadSanitizer. Qt's library is not
# instrumented: tests/tsan.supp names the accesses inside Qt that this hides.
echo "== build-tsan: configure and build the tests that start threads"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELICORE_TSAN=ON -DPELICORE_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target platform_tests socket_tests pop3_dovecot_tests app_tests \
  demo_pop3_tests pelicore-demo-pop3
echo "== build-tsan: tests labelled threads"
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1" QT_QPA_PLATFORM=offscreen \
  ctest --test-dir "$root/build-tsan" -L threads -j "$jobs" --output-on-failure --timeout 300

# The fuzz targets, built with clang and run briefly, each over its corpus and
# the inputs that once failed (tests/fuzz/README.md); new findings go to a
# scratch folder.
fuzz_targets=(message_parts readable_header pop3_session codec settings_file)
echo "== build-fuzz: configure and build"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
  -DPELICORE_FUZZ=ON -DPELICORE_TESTS=OFF -DPELICORE_BENCH=OFF >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs" --target "${fuzz_targets[@]/#/fuzz_}"
fuzz_work="$(mktemp -d)"
trap 'rm -rf "$fuzz_work"' EXIT
for target in "${fuzz_targets[@]}"; do
  echo "== build-fuzz: a short run of fuzz_$target"
  inputs=("$root/tests/fuzz/corpus/$target")
  if [[ -d "$root/tests/fuzz/regressions/$target" ]]; then inputs+=("$root/tests/fuzz/regressions/$target"); fi
  options=(-max_total_time=6 -max_len=4096 -timeout=30 -rss_limit_mb=1024 -artifact_prefix="$fuzz_work/$target-")
  if [[ -f "$root/tests/fuzz/dict/$target.dict" ]]; then options+=(-dict="$root/tests/fuzz/dict/$target.dict"); fi
  mkdir "$fuzz_work/$target"
  "$root/build-fuzz/tests/fuzz/fuzz_$target" "${options[@]}" "$fuzz_work/$target" "${inputs[@]}"
done
