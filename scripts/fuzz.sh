#!/usr/bin/env bash
# Builds the fuzz programs with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for SECONDS (default 30) on a scratch copy of its corpus, so the
# checked-in corpus never grows here.  Prints the executions of every program and fails on any
# finding; a failing input is kept in build-fuzz/findings/ (add it to fuzz/regressions/<program>/
# to replay it in every test run).  Installs clang when it or its fuzzer runtime is missing.
#
#   scripts/fuzz.sh          # 30 s each, as the test command runs it
#   scripts/fuzz.sh 600      # ten minutes each, for a deeper search
#   scripts/fuzz.sh 60 fuzz_receiver   # one program
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(fuzz_log_line fuzz_source_poll fuzz_timestamp_text fuzz_receiver fuzz_string)

fuzzer_links() {
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    > "$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local rc=$?
  rm -rf "$probe"
  return $rc
}

if ! command -v clang++ >/dev/null || ! fuzzer_links; then
  echo "== installing clang and its fuzzer runtime"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang >/dev/null
  # Some releases ship the runtime libraries in a package of their own.
  if ! fuzzer_links; then
    version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "libclang-rt-${version}-dev" >/dev/null
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
echo "== building the fuzz programs"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_FUZZ=ON \
  -DTMS_BUILD_TESTS=OFF -DTMS_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_programs

# Inputs up to a few poll buffers long, so that lines and records longer than the buffers occur.
max_len() {
  case $1 in
    fuzz_source_poll) echo 40000 ;;
    fuzz_receiver) echo 20000 ;;
    *) echo 4096 ;;
  esac
}

mkdir -p build-fuzz/findings
failed=()
for program in "${programs[@]}"; do
  work=fuzz/corpus-work/$program
  rm -rf "$work"
  mkdir -p "$work"
  cp fuzz/corpus/"$program"/* "$work"/
  dict=()
  [ -f fuzz/"$program".dict ] && dict=(-dict=fuzz/"$program".dict)
  log=build-fuzz/findings/$program.log
  rc=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    build-fuzz/fuzz/"$program" "$work" "${dict[@]}" -max_total_time="$seconds" \
    -max_len="$(max_len "$program")" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/"$program"- >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    printf '%-22s %12s executions in %s s, no finding\n' "$program" "${runs:-?}" "$seconds"
  else
    printf '%-22s %12s executions, FINDING (exit %d):\n' "$program" "${runs:-?}" "$rc"
    grep -E 'fuzz check failed|^  |ERROR:|SUMMARY:|runtime error|Test unit written' "$log" | head -20
    failed+=("$program")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (logs and inputs in build-fuzz/findings/)"
  exit 1
fi
