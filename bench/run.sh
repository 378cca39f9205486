#!/bin/bash
# Benchmarks of the engine and the agent beside nginx, measured in the same run on loopback.
# Run by hand, never in CI: see bench/README.md.
#
#   bench/run.sh [<benchmark>|all]...        (default: all)
#
# Each benchmark is one file that defines `benchmark`: bench/engine/<name>.sh measures the
# engine's bench programs, bench/agent/<name>.sh the real agent. `all` runs the engine's, then
# the agent's, each group in the order of their names. The benchmarks of one run share its
# servers and the helpers of bench/lib/.
#
# Settings (environment): ZUVO_BUILD (build folder; default build/release when it holds the
# bench programs, else build/dev), BENCH_RUNS (repetitions of each comparison, default 3),
# BENCH_MIB (size of the large file, default 1024), BENCH_NGINX_WORKERS (default 1),
# BENCH_AGENT_EXE (the Windows agent to run under Wine in place of the Linux one), BENCH_CORES
# (split, the default, or shared: see below), BENCH_KEEP=1 (keep the temporary folder); a
# benchmark's own settings are in its file.
#
# Everything runs inside a network namespace of its own (tests/support/netns-run.sh), so the
# servers listen and the clients connect on its 127.0.0.1 only, and nothing can leave it. Every
# process started here is ended on the way out, whatever ends the run.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
for lib in "$here"/lib/*.sh; do
  . "$lib"
done

# The benchmarks, as <group>/<name>, in the order `all` runs them.
benchmarks=$(for group in engine agent; do
  for f in "$here/$group"/*.sh; do
    name=${f##*/}
    echo "$group/${name%.sh}"
  done | LC_ALL=C sort
done)
names=$(printf '%s\n' "$benchmarks" | sed 's|.*/||' | tr '\n' ',' | sed 's/,/, /g')

# Whether <name> is one of the benchmarks, compared as text (a name is no pattern).
known() {
  local b
  for b in $benchmarks; do
    [ "${b#*/}" = "$1" ] && return 0
  done
  return 1
}

[ $# -gt 0 ] || set -- all
for c in "$@"; do
  [ "$c" = all ] || known "$c" || die "unknown benchmark '$c' (${names}all)"
done

if [ -z "${ZUVO_BENCH_IN_NETNS:-}" ]; then
  [ "$(id -u)" = 0 ] || die "needs root: it runs in a network namespace of its own"
  export ZUVO_BENCH_IN_NETNS=1
  exec sh "$repo/tests/support/netns-run.sh" bash "$0" "$@"
fi

# ---- Settings that every benchmark shares ---------------------------------------------------

if [ -n "${ZUVO_BUILD:-}" ]; then
  BUILD=$(cd "$ZUVO_BUILD" && pwd)
elif [ -x "$repo/build/release/bench/zuvo_bench_serve_file" ]; then
  BUILD=$repo/build/release
else
  BUILD=$repo/build/dev
fi
RUNS=${BENCH_RUNS:-3}
MIB=${BENCH_MIB:-1024}
NGINX_WORKERS=${BENCH_NGINX_WORKERS:-1}
CHUNK_MIB=16 # what the page sends of a large file in one chunk
ENGINE_PORT=9443
NGINX_PORT=9444
RSS_TARGET_MIB=16

SERVE_FILE=$BUILD/bench/zuvo_bench_serve_file
UPLOAD_CLIENT=$BUILD/bench/zuvo_bench_upload_client
AGENT=$BUILD/zuvo-agent
AGENT_EXE=${BENCH_AGENT_EXE:-}
STAND_IN=$BUILD/tests/windows/zuvo_stand_in.exe
WINE_HARNESS=$repo/tests/support/wine-prefix.sh
if [ -n "$AGENT_EXE" ]; then
  [ -f "$AGENT_EXE" ] || die "$AGENT_EXE is missing: scripts/build-windows.sh builds it"
  AGENT_EXE=$(cd "$(dirname "$AGENT_EXE")" && pwd)/$(basename "$AGENT_EXE")
  AGENT_NAME="agent.exe (Wine)"
else
  AGENT_NAME=agent
fi

# The clients on the first core and the servers on the others, as the phone and the PC are two
# machines. With both free to move over two cores, each run fell into one of two regimes for
# either server: on loopback the sender's send does the receiver's TCP work whenever the
# receiver is not reading at that moment, so where the scheduler put the two decided who paid
# for it: the client cost about a quarter more or less CPU per byte, and the rate (set by the
# client on this machine) followed whichever regime the run fell into. `shared` leaves every
# process free to run anywhere, as before.
CORES=${BENCH_CORES:-split}
CPUS=$(nproc)
PIN_SERVER=()
case $CORES in
split)
  if [ "$CPUS" -ge 2 ]; then
    taskset -pc 0 $$ >/dev/null
    PIN_SERVER=(taskset -c "1-$((CPUS - 1))")
  else
    CORES=shared
  fi
  ;;
shared) ;;
*) die "BENCH_CORES is split or shared, not '$CORES'" ;;
esac

TMP=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-bench.XXXXXX")
trap bench_cleanup EXIT
trap 'exit 130' INT TERM
WWW=$TMP/www
CERTS=$TMP/certs
mkdir -p "$WWW"

# ---- Main -------------------------------------------------------------------------------------

# run_benchmark <group>/<name>
run_benchmark() {
  . "$here/$1.sh"
  benchmark
}

echo "zuvo bench, $(date '+%Y-%m-%d %H:%M %Z'), $CPUS cores, loopback in a namespace of its own"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); build: $BUILD"
if [ "$CORES" = split ]; then
  echo "clients on core 0, servers on cores 1-$((CPUS - 1)) (BENCH_CORES=shared: anywhere)"
else
  echo "clients and servers on any core"
fi
[ -z "$AGENT_EXE" ] || echo "agent: $AGENT_EXE under $(wine --version 2>/dev/null)"
echo "nginx $(nginx -v 2>&1 | sed 's|.*/||'), $NGINX_WORKERS worker process(es); $(curl --version | head -1 | cut -d' ' -f1-2)"
for c in "$@"; do
  for b in $benchmarks; do
    if [ "$c" = all ] || [ "${b#*/}" = "$c" ]; then
      run_benchmark "$b"
    fi
  done
done
echo
echo "Summary: medians of $RUNS runs (MB = 10^6 bytes; memory = growth of the peak resident set)"
printf '%s' "$SUMMARY"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
