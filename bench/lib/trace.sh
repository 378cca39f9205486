# Looking at a server from outside while it works: the time it waits in each flush to storage
# (its fdatasync calls, through `perf trace`), what the disk gives a plain writer of the same
# chunks, and, with BENCH_PROFILE, a `perf record` profile of each measured transfer. perf reads
# syscall tracepoints and samples: unlike strace it does not stop the server at every call, so
# the rate beside it stays the server's.

# flush_trace_start <pid>: begins timing the process's fdatasync calls, all its threads. Without
# a working `perf trace` (no perf, no tracepoints) it says so once and times nothing.
flush_trace_start() {
  FLUSH_TRACE_PID=""
  [ -z "${FLUSH_TRACE_BROKEN:-}" ] || return 0
  if ! command -v perf >/dev/null; then
    FLUSH_TRACE_BROKEN=1
    note "no perf: the flush per chunk is not timed"
    return 0
  fi
  rm -f "$TMP/flush.trace"
  perf trace -e fdatasync -p "$(echo $1 | tr " " ",")" -o "$TMP/flush.trace" >/dev/null 2>"$TMP/flush.err" &
  FLUSH_TRACE_PID=$!
  STARTED="$STARTED $FLUSH_TRACE_PID"
  # perf says nothing once it is attached: the file it opens at once, the tracepoints a moment
  # after (more than a second on a loaded machine); a call made before then goes untimed, which
  # the median does not miss, and the count shows.
  sleep 2
  if ! kill -0 "$FLUSH_TRACE_PID" 2>/dev/null; then
    FLUSH_TRACE_BROKEN=1
    note "perf trace does not run here ($(head -1 "$TMP/flush.err")): the flush is not timed"
    FLUSH_TRACE_PID=""
  fi
}

# Ends the timing and sets FLUSH_MS (the median fdatasync in ms, "-" when none was timed),
# FLUSH_N (how many) and FLUSH_S (their total in seconds).
flush_trace_stop() {
  FLUSH_MS=- FLUSH_N=0 FLUSH_S=0
  [ -n "$FLUSH_TRACE_PID" ] || return 0
  bench_stop "$FLUSH_TRACE_PID" INT
  flush_stats "$TMP/flush.trace"
  [ "$FLUSH_N" != 0 ] || note "perf trace timed no flush: $(head -1 "$TMP/flush.err" 2>/dev/null)"
}

# Reads perf trace's lines ("0.000 ( 4.677 ms): name/pid fdatasync(fd: 1) = 0") into FLUSH_MS,
# FLUSH_N and FLUSH_S.
flush_stats() {
  local ms
  ms=$(sed -n 's/.*( *\([0-9.]*\) ms): .*fdatasync(.*/\1/p' "$1" 2>/dev/null || true)
  [ -n "$ms" ] || return 0
  FLUSH_N=$(printf '%s\n' "$ms" | wc -l)
  FLUSH_MS=$(median $ms)
  FLUSH_S=$(printf '%s\n' "$ms" | awk '{ t += $1 } END { printf "%.2f", t / 1000 }')
}

# disk_allows <chunk bytes> <count>: writes <count> chunks of the large file's first bytes, one
# after the other into one file beside the received files (the same file system), each written
# whole and then flushed with fdatasync, as a plain writer does: dd with conv=fdatasync, under
# `perf trace` for the flush alone. Sets DISK_MS (the median flush of a chunk, ms; "-" without
# perf) and DISK_RATE (MB/s of the whole, writes and flushes).
disk_allows() {
  local chunk=$1 count=$2 mib started ended script saved
  mib=$((chunk / 1048576))
  script="for i in \$(seq 0 $((count - 1))); do dd if='$WWW/warm.bin' of='$TMP/disk.bin' bs=1M \
count=$mib seek=\$((i * $mib)) conv=fdatasync,notrunc status=none; done"
  rm -f "$TMP/disk.bin" "$TMP/disk.trace"
  saved="$FLUSH_MS $FLUSH_N $FLUSH_S" # the agent's, which flush_stats would overwrite
  FLUSH_MS=-
  started=$(date +%s%N)
  if [ -z "${FLUSH_TRACE_BROKEN:-}" ] && command -v perf >/dev/null; then
    perf trace -e fdatasync -o "$TMP/disk.trace" -- sh -c "$script" 2>/dev/null ||
      sh -c "$script"
  else
    sh -c "$script"
  fi
  ended=$(date +%s%N)
  flush_stats "$TMP/disk.trace"
  DISK_MS=$FLUSH_MS
  read -r FLUSH_MS FLUSH_N FLUSH_S <<<"$saved"
  DISK_RATE=$(awk -v b=$((chunk * count)) -v ns=$((ended - started)) \
    'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }')
  rm -f "$TMP/disk.bin" "$TMP/disk.trace"
}

# profile_start <name> <pids>: with BENCH_PROFILE set to a folder, records a call-graph profile
# of the processes (all their threads) into <folder>/<name>.data until profile_stop.
profile_start() {
  PROFILE_PID=""
  [ -n "${BENCH_PROFILE:-}" ] || return 0
  mkdir -p "$BENCH_PROFILE"
  perf record -q -g -F 999 -o "$BENCH_PROFILE/$1.data" -p "$(echo $2 | tr ' ' ',')" \
    >/dev/null 2>&1 &
  PROFILE_PID=$!
  STARTED="$STARTED $PROFILE_PID"
  sleep 1
}

profile_stop() {
  [ -n "$PROFILE_PID" ] || return 0
  bench_stop "$PROFILE_PID" INT
}
