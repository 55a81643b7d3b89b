#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz, clang with ASan+UBSan) and runs each
# for SECONDS (default 600), then prints one line per target: executions,
# executions per second, coverage (libFuzzer's cov: edges, ft: features),
# corpus size and crashes.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     e.g. fuzz/run.sh 20, fuzz/run.sh 3600 records
#   FUZZ_RUNS=10000000 fuzz/run.sh 0      each target until 10 million executions
#   FUZZ_JOBS=2 fuzz/run.sh 3600          that many fuzzing processes per target
#   FUZZ_ARGS=-max_len=1024 fuzz/run.sh    more libFuzzer flags for every target
#
# The growing corpus lives in build-fuzz/corpus/<target> (the seeds under
# fuzz/<target>/seeds are read too, never written); inputs that crash land in
# build-fuzz/crashes/<target>/. The reproducers kept in fuzz/<target>/crashes
# are replayed before each run. The exit status is 1 when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
# The targets never mean to reach a network; should one try, a dead proxy on
# loopback stops anything that is not on loopback.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
  all_proxy=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 no_proxy=127.0.0.0/8,localhost NO_PROXY=127.0.0.0/8,localhost
unset HTTP_PROXY

seconds=${1:-600}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
cxx=${FUZZ_CXX:-$(command -v clang++-16 || command -v clang++-19 || command -v clang++ || true)}
[[ -n "$cxx" ]] || { echo "fuzz: no clang++ found (scripts/setup.sh installs clang-16)" >&2; exit 1; }

if [[ ! -f "$build/build.ninja" ]]; then
  CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLISFAB_FUZZ=ON \
    -DTRELLISFAB_DEFAULT_API_URL=https://127.0.0.1:9 -DTRELLISFAB_DEFAULT_LOGIN_URL=https://127.0.0.1:9/login \
    -DTRELLISFAB_RELEASE_URL=https://127.0.0.1:9/releases/latest >/dev/null
fi
# Quiet when it builds; ninja writes a failure's compiler output to standard
# output, so that is shown when it does not.
if ! build_log=$(cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" 2>&1); then
  printf '%s\n' "$build_log" | tail -n 60 >&2
  echo "fuzz: the build failed" >&2
  exit 1
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in fuzz/*/; do
    n=$(basename "$d")
    [[ -f "$d/$n.cpp" ]] && targets+=("$n")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
jobs=${FUZZ_JOBS:-1}
failed=0
printf '%-13s %12s %9s %7s %7s %7s %8s %7s\n' target executions exec/s cov ft corpus seconds crashes
for t in "${targets[@]}"; do
  exe=$build/fuzz/fuzz_$t
  [[ -x "$exe" ]] || { echo "fuzz: no target $t" >&2; failed=1; continue; }
  corpus=$build/corpus/$t
  crashes=$build/crashes/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"

  # Kept reproducers must pass before new inputs are looked for.
  shopt -s nullglob
  kept=(fuzz/"$t"/crashes/*)
  shopt -u nullglob
  if ((${#kept[@]})) && ! "$exe" "${kept[@]}" >"$log.replay" 2>&1; then
    echo "fuzz: $t fails on a kept reproducer, see $log.replay" >&2
    failed=1
    continue
  fi

  bound=(-max_total_time="$seconds")
  [[ -n "${FUZZ_RUNS:-}" ]] && bound=(-runs="$FUZZ_RUNS")
  read -r -a extra <<<"${FUZZ_ARGS:-}"
  bound+=("${extra[@]}")
  start=$(date +%s)
  touch "$crashes/.start"
  set +e
  if ((jobs > 1)); then
    # Parallel processes share the corpus; -runs then counts per process.
    "$exe" "${bound[@]}" -jobs="$jobs" -workers="$jobs" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "fuzz/$t/seeds" >"$log" 2>&1
    rc=$?
    # libFuzzer has already copied each job's log into its own output, so
    # the job logs are not added again (each execution would count twice).
    rm -f fuzz-*.log
  else
    "$exe" "${bound[@]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$crashes/" \
      "$corpus" "fuzz/$t/seeds" >"$log" 2>&1
    rc=$?
  fi
  set -e
  elapsed=$(($(date +%s) - start))

  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  units=$(find "$corpus" -type f | wc -l)
  found=$(find "$crashes" -type f -newer "$crashes/.start" ! -name .start | wc -l)
  rate=$((elapsed > 0 ? execs / elapsed : execs))
  printf '%-13s %12s %9s %7s %7s %7s %8s %7s\n' "$t" "$execs" "$rate" "${cov:--}" "${ft:--}" "$units" "$elapsed" "$found"
  if ((rc != 0 || found > 0)); then
    echo "fuzz: $t failed (exit $rc), see $log and $crashes/" >&2
    failed=1
  fi
done
exit $failed
