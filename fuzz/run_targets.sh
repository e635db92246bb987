#!/usr/bin/env bash
# Runs every built fuzz target: first its kept regression inputs (fuzz/regressions/<target>/),
# then fuzzing for the given seconds on a scratch copy of fuzz/corpus/<target>/, with the
# tokens of fuzz/dict/<target>.dict.
#   fuzz/run_targets.sh <dir with the fuzz_* binaries> <seconds-per-target>
set -uo pipefail
cd "$(dirname "$0")/.."
bindir=$(cd "$1" && pwd)
seconds=$2
src=$(pwd)/fuzz
work=$(mktemp -d /tmp/quorvane-fuzz-run.XXXXXX)
# The targets that touch files make their sandboxes here, so one rm cleans everything.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# Executions per second seen on this machine in a 60 s run (see docs/benchmarks.md).
declare -A FUZZ_RUNS_PER_SECOND=([serial]=700 [pk7]=8000 [http]=1000 [configset]=2800 [config_ini]=1700
  [cfg_roundtrip]=680 [cry]=4500 [text]=6000 [secrets]=300)
failed=()
summary=()
for bin in "$bindir"/fuzz_*; do
  [[ -x $bin ]] || continue
  name=${bin##*/fuzz_}
  corpus=$work/$name/corpus
  art=$work/$name/artifacts
  mkdir -p "$corpus" "$art"
  [[ -d $src/corpus/$name ]] && cp -r "$src/corpus/$name/." "$corpus/"
  log=$work/$name/log
  regress=$src/regressions/$name
  if [[ -d $regress ]] && compgen -G "$regress/*" >/dev/null; then
    if ! "$bin" -runs=1 "$regress"/* >"$log.regress" 2>&1; then
      echo "== fuzz_$name: a kept regression input fails again"
      tail -n 40 "$log.regress"
      failed+=("$name (regression)")
    fi
  fi
  dict=()
  [[ -f $src/dict/$name.dict ]] && dict=(-dict="$src/dict/$name.dict")
  # CI wants a run that gives the same verdict every time: a fixed seed and a fixed number of
  # runs (about what $seconds allow on this machine), with the time only as a cap.
  budget=(-max_total_time="$seconds")
  if [[ -n ${FUZZ_FIXED:-} ]]; then
    runs=$(( ${FUZZ_RUNS_PER_SECOND[$name]:-500} * seconds ))
    budget=(-seed=1 -runs="$runs" -max_total_time=$(( seconds * 3 )))
  fi
  "$bin" "$corpus" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$art/" "${dict[@]}" >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  summary+=("$(printf '%-14s execs %-10s %s' "$name" "${execs:-?}" "${cov:-cov: ?}")")
  if ((rc != 0)); then
    echo "== fuzz_$name found a fault (exit $rc); input kept in $art"
    grep -m1 -A30 -E 'ERROR: |PROPERTY FAILED|runtime error' "$log" || tail -n 40 "$log"
    ls "$art"
    failed+=("$name")
  fi
done
echo "== fuzzing summary ($seconds s per target, work dir $work)"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "== findings: ${failed[*]}"
  exit 1
fi
echo "== no findings"
rm -rf "$work"
