# Uploads to the agent through its protocol (the bench's libcurl client, or h2load chunk by
# chunk) and PUTs to nginx, with what arrived checked; and the comparison of HTTP/2 with HTTP/1.1
# on the same agent.

# Prints "<MB/s> <protocol> <path or ->" from the client's line, or "0 failed -".
upload_run() {
  local out rate proto path
  out=$(timeout 900 "$UPLOAD_CLIENT" "$@" 2>"$TMP/upload.err") || {
    echo "  upload failed: $(cat "$TMP/upload.err")" >&2
    echo "0 failed -"
    return 0
  }
  rate=$(printf '%s\n' "$out" | sed -n 's/.* = \([0-9.]*\) MB\/s.*/\1/p')
  proto=$(printf '%s\n' "$out" | sed -n 's/.* over HTTP\/\([0-9.?]*\),.*/\1/p')
  path=$(printf '%s\n' "$out" | sed -n 's/.* path=//p')
  echo "${rate:-0} ${proto:-?} ${path:--}"
}

# Same size and same bytes as the file sent, then removed so the disk does not fill.
check_received() {
  if [ ! -f "$1" ]; then
    note "$2: no received file"
  elif ! cmp -s "$1" "$WWW/big.bin"; then
    note "$2: the received file differs from the one sent"
  fi
  rm -f "$1"
}

# Dies without the upload client; false, with the comparison <name> reported as skipped, while
# the agent does not speak the upload protocol.
uploads_measurable() {
  local reply
  [ -x "$UPLOAD_CLIENT" ] || die "$UPLOAD_CLIENT is missing (it needs libcurl's headers)"
  reply=$(agent_call /api/upload/start -X POST --data-binary '{}')
  [ "${reply##* }" != 404 ] && return 0
  echo "== $1: skipped: /api/upload/start answers 404"
  summary "$1: skipped (/api/upload/start answers 404)"
  return 1
}

# Uploads the large file to the agent in <chunk>-byte chunks over HTTP/<version>, measured, and
# checks what arrived (reported under <label>). Sets UP_RATE (MB/s), UP_PROTO, UP_CPU (s/GB),
# UP_GROWTH (MiB) and UP_MEM (the growth as the run lines print it).
agent_upload_measured() {
  local chunk=$1 v=$2 label=$3 path
  rss_mark "$AGENT_PID"
  with_cpu "$AGENT_CPU_PIDS" upload_run agent "https://127.0.0.1:$AGENT_PORT" "$TOKEN" \
    "$WWW/big.bin" "$chunk" "$v"
  read -r UP_RATE UP_PROTO path <<<"$OUT"
  UP_CPU=$(cpu_per_gb "$TICKS" $((MIB * 1024 * 1024)))
  UP_GROWTH=$(rss_growth_mib "$AGENT_PID")
  UP_MEM=$(rss_growth "$AGENT_PID")
  [ "$path" = - ] || check_received "$(local_path "$path")" "$label"
}

# After run <run> of an HTTP/2 against HTTP/1.1 comparison: prints the run's ratio and adds its
# rates and CPU (the caller's got_rate and got_cpu) to the caller's h2_rates, h1_rates, h2_cpus
# and h1_cpus.
add_h2_h1_run() {
  echo "  run $1: ratio HTTP/2 / HTTP/1.1 $(ratio "${got_rate[2]}" "${got_rate[1.1]}")"
  h2_rates="$h2_rates ${got_rate[2]}"
  h1_rates="$h1_rates ${got_rate[1.1]}"
  h2_cpus="$h2_cpus ${got_cpu[2]}"
  h1_cpus="$h1_cpus ${got_cpu[1.1]}"
}

# Prints "<MB/s>" for <count> chunks, each the whole of <chunk file>, sent by h2load over
# HTTP/<version> into one new upload, one request at a time on one connection, to <port> (the
# agent's, or a relay's in front of it); "0" when something failed (said on stderr). The
# received file is checked for its size and removed.
h2load_upload() {
  local chunk_file=$1 chunk=$2 count=$3 v=$4 port=$5 id reply uris i started ended out path
  local proto=()
  id=bench-h2load-$RANDOM$RANDOM
  reply=$(agent_call /api/upload/start -X POST --data-binary \
    "{\"id\":\"$id\",\"name\":\"bench-h2load.bin\",\"size\":$((chunk * count)),\"type\":\"application/octet-stream\",\"modified\":0}")
  if [ "${reply##* }" != 200 ]; then
    echo "  h2load upload: start answered $reply" >&2
    echo 0
    return 0
  fi
  uris=$TMP/h2load-uris
  : >"$uris"
  for i in $(seq 0 $((count - 1))); do
    echo "https://127.0.0.1:$port/api/upload/chunk?id=$id&offset=$((i * chunk))" >>"$uris"
  done
  [ "$v" = 1.1 ] && proto=(--h1)
  started=$(date +%s%N)
  out=$(timeout 900 h2load "${proto[@]}" -c 1 -m 1 -n "$count" -d "$chunk_file" \
    -H "X-Zuvo-Token: $TOKEN" -i "$uris" 2>&1)
  ended=$(date +%s%N)
  reply=$(agent_call /api/upload/finish -X POST --data-binary "{\"id\":\"$id\"}")
  path=$(printf '%s\n' "$reply" | sed -n 's/.*"path":"\([^"]*\)".*/\1/p')
  [ -z "$path" ] || path=$(local_path "$path")
  if ! printf '%s\n' "$out" | grep -q "status codes: $count 2xx"; then
    echo "  h2load upload over HTTP/$v failed: $(printf '%s\n' "$out" | grep -E 'status codes|requests:')" >&2
    echo 0
  elif [ -z "$path" ] || [ "$(stat -c %s "$path" 2>/dev/null)" != $((chunk * count)) ]; then
    echo "  h2load upload over HTTP/$v: finish answered $reply" >&2
    echo 0
  else
    awk -v b=$((chunk * count)) -v ns=$((ended - started)) 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'
  fi
  [ -z "$path" ] || rm -f "$path"
}

# h2load_h2_h1 <label> <MiB a chunk> <chunks> <port>: RUNS runs of h2load uploads over HTTP/2 and
# over HTTP/1.1 (the order alternating), each of <chunks> chunks that are the first <MiB a chunk>
# MiB of the large file, to <port>; then the summary under <label>. False, with the failure in
# the summary, when an upload failed.
h2load_h2_h1() {
  local label=$1 mib=$2 count=$3 port=$4 chunk run v order rate cpu
  local h2_rates="" h1_rates="" h2_cpus="" h1_cpus=""
  local -A got_rate got_cpu
  chunk=$((mib * 1024 * 1024))
  [ -f "$WWW/warm-$mib.bin" ] || head -c "$chunk" "$WWW/big.bin" >"$WWW/warm-$mib.bin"
  for run in $(seq 1 "$RUNS"); do
    order="2 1.1"
    [ $((run % 2)) = 0 ] && order="1.1 2"
    for v in $order; do
      with_cpu "$AGENT_CPU_PIDS" h2load_upload "$WWW/warm-$mib.bin" "$chunk" "$count" "$v" "$port"
      rate=$OUT
      if [ "$rate" = 0 ]; then
        summary "$label: failed (see above)"
        return 1
      fi
      cpu=$(cpu_per_gb "$TICKS" $((chunk * count)))
      got_rate[$v]=$rate
      got_cpu[$v]=$cpu
      echo "  run $run: HTTP/$v $rate MB/s ($cpu CPU s/GB)"
    done
    add_h2_h1_run "$run"
  done
  NAMES="h2 h1.1" summarize "$label" MB/s 0.95 "$h2_rates" "$h1_rates" "$h2_cpus" "$h1_cpus" \
    "s/GB"
}
