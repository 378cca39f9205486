# idle-memory: the resident set of the real agent and of nginx (master and workers together)
# while they wait for work: once quiet since start (or since the benchmarks before it), then
# again after each has sent the large file over HTTP/1.1 and HTTP/2, both read after
# BENCH_IDLE_SECONDS without a request. Target: the agent at most IDLE_TARGET_MIB; nginx is
# printed beside it as the reference of the same run. The agent gives back what a quiet spell
# leaves unused a few seconds into it, so the wait must be longer than that.

IDLE_SECONDS=${BENCH_IDLE_SECONDS:-15}
IDLE_TARGET_MIB=6

# The resident set of the processes given, together, in MiB with one decimal.
resident_mib() {
  local kib=0 p
  for p in "$@"; do
    kib=$((kib + $(vm_kib "$p" VmRSS)))
  done
  awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }'
}

# Prints "<agent MiB> <nginx MiB>" after IDLE_SECONDS of quiet.
idle_pair() {
  sleep "$IDLE_SECONDS"
  echo "$(resident_mib "$AGENT_PID") $(resident_mib $NGINX_PIDS)"
}

idle_report() {
  local label=$1 ours=$2 theirs=$3
  echo "  $label: $AGENT_NAME $ours MiB, nginx $theirs MiB"
  summary "$(printf '%-26s %s %6s MiB  nginx %6s MiB  (target <= %s MiB: %s)' "idle memory, $label" \
    "$AGENT_NAME" "$ours" "$theirs" "$IDLE_TARGET_MIB" \
    "$(awk -v v="$ours" -v t="$IDLE_TARGET_MIB" 'BEGIN { print (v <= t ? "meets" : "ABOVE") }')")"
}

benchmark() {
  need_agent
  need_nginx
  local reply id v ours theirs
  echo "== idle memory: resident set after $IDLE_SECONDS s without a request"
  read -r ours theirs <<<"$(idle_pair)"
  idle_report "quiet" "$ours" "$theirs"
  reply=$(agent_call /api/pick -X POST)
  id=$(printf '%s\n' "$reply" | sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p')
  if [ "${reply##* }" != 200 ] || [ -z "$id" ]; then
    echo "  /api/pick answered $reply: no transfer measured"
    return 0
  fi
  for v in 1.1 2; do
    download "https://127.0.0.1:$AGENT_PORT/file/$id" "$v" -H "X-Zuvo-Token: $TOKEN" >/dev/null
    download "https://127.0.0.1:$NGINX_PORT/big.bin" "$v" >/dev/null
  done
  read -r ours theirs <<<"$(idle_pair)"
  idle_report "after downloads" "$ours" "$theirs"
}
