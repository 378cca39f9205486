# The processes a run starts: everything started is recorded in STARTED and ended by
# bench_cleanup, whatever ends the run.

STARTED=""

# Ends every process this run started (TERM, then KILL after 5 s), then removes the folder.
bench_cleanup() {
  for pid in $STARTED; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $STARTED; do
    bench_reap "$pid"
  done
  STARTED=""
  # The Windows agent's wineserver, and anything else still running in its prefix.
  if [ -n "${WINE_FOLDER:-}" ] && [ -d "$WINE_FOLDER" ]; then
    "$WINE_HARNESS" end "$WINE_FOLDER"
  fi
  if [ -n "${TMP:-}" ] && [ -d "$TMP" ] && [ -z "${BENCH_KEEP:-}" ]; then
    rm -rf "$TMP"
  fi
}

# Waits up to 5 s for a process told to end, kills it if it is still there, and reaps it.
bench_reap() {
  local pid=$1 i=0
  while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Ends one process that this run started, with TERM or the signal given (perf writes out what it
# holds on INT).
bench_stop() {
  local pid=$1 p rest
  kill "-${2:-TERM}" "$pid" 2>/dev/null || true
  bench_reap "$pid"
  rest=""
  for p in $STARTED; do
    [ "$p" = "$pid" ] || rest="$rest $p"
  done
  STARTED=$rest
}

die() {
  echo "bench: $*" >&2
  exit 1
}

note() {
  echo "  note: $*"
}
