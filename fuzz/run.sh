#!/usr/bin/env bash
# Fuzzes one target with AFL++ for a given time: fuzz/run.sh <target> <seconds>
#
# Builds the fuzz preset (AddressSanitizer and UndefinedBehaviorSanitizer, GCC's coverage hooks),
# then runs one afl-fuzz process at the lowest priority, starting from the target's seeds, or going on
# from what an earlier run of the target found. Findings stay in build/fuzz-runs/<target>/;
# at the end the run's figures and any crash or hang are listed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run.sh <target> <seconds>" >&2
  echo "targets: $(cd fuzz && ls corpus | tr '\n' ' ')" >&2
  exit 2
}
[ $# -eq 2 ] || usage
target=$1
seconds=$2
[ -d "fuzz/corpus/$target" ] || usage
[[ $seconds =~ ^[0-9]+$ ]] || usage

. scripts/lib/install-missing.sh
# afl-fuzz, and the driver (/usr/lib/afl/libAFLDriver.a) that the fuzz preset links the targets with.
install_missing afl++

cmake --preset fuzz >/dev/null
nice -n 10 cmake --build --preset fuzz --target "fuzz_$target"

out="build/fuzz-runs/$target"
mkdir -p "$out"
args=(-V "$seconds" -o "$out" -c 0)
if [ -f "$out/default/fuzzer_stats" ]; then
  args+=(-i -) # go on from the queue of the earlier run
else
  args+=(-i "fuzz/corpus/$target")
fi
[ -f "fuzz/dict/$target.dict" ] && args+=(-x "fuzz/dict/$target.dict")
# The targets that go through sockets wait up to a few seconds for a server that stalls.
case $target in
  h1_* | h2_*) args+=(-t 6000) ;;
  *) args+=(-t 1000) ;;
esac

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_MAP_SIZE=65536
# The targets' files (uploads, state files) in memory: flushing them to a disk would be most of
# the work.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
# Crashes are caught by the sanitizers and AFL++'s fork server, not by a core-dump handler.
export AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
# In a process group of its own: a run in persistent mode can leave a stopped child behind,
# which would hold its CPU core against the next run; the whole group goes at the end.
setsid nice -n 19 afl-fuzz "${args[@]}" -- "build/fuzz/fuzz/fuzz_$target" >"$out/afl.log" 2>&1 &
group=$!
status=0
wait "$group" || status=$?
kill -KILL -- "-$group" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  tail -20 "$out/afl.log" >&2
  exit 1
fi

stats="$out/default/fuzzer_stats"
for key in run_time execs_done execs_per_sec corpus_count edges_found bitmap_cvg stability \
  saved_crashes saved_hangs; do
  grep "^$key " "$stats"
done
shopt -s nullglob
for f in "$out"/default/crashes/id:* "$out"/default/hangs/id:*; do
  echo "finding: $f"
done
echo "replay one: build/dev/fuzz/fuzz_$target <file> (or the asan build's)"
