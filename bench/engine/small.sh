# small: many GETs of a 2 KB file with h2load, on the engine's bench server and on nginx, over h2
# (several streams a connection) and over HTTP/1.1 (one request at a time a connection). Ratio:
# the engine's requests per second over nginx's, target at least 1 on both protocols. A run lasts
# a few seconds: 20 000 requests took under half a second, short enough that one moment of the
# machine decided a run.

SMALL_REQUESTS=${BENCH_SMALL_REQUESTS:-100000}
SMALL_CLIENTS=10
SMALL_STREAMS=10 # concurrent streams per HTTP/2 connection, as a browser page's requests

# Prints "<req/s> <succeeded> <protocol>" for one h2load run ("0 0 failed" when it fails).
h2load_run() {
  local out rps ok proto
  out=$(timeout 120 h2load -t 1 -n "$SMALL_REQUESTS" -c "$SMALL_CLIENTS" "$@" 2>&1) || true
  rps=$(printf '%s\n' "$out" | sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p')
  ok=$(printf '%s\n' "$out" | sed -n 's/^requests: .* \([0-9]*\) succeeded.*/\1/p')
  proto=$(printf '%s\n' "$out" | sed -n 's/^Application protocol: *//p')
  echo "${rps:-0} ${ok:-0} ${proto:-failed}"
}

benchmark() {
  need_engine
  need_nginx
  command -v h2load >/dev/null || die "h2load is missing (Debian package nghttp2-client)"
  local proto args desc run ours ours_ok ours_proto ours_cpu theirs theirs_ok theirs_proto
  local theirs_cpu ours_rates nginx_rates ours_cpus nginx_cpus
  for proto in h2 http/1.1; do
    if [ "$proto" = h2 ]; then
      args="-m $SMALL_STREAMS"
      desc="$SMALL_STREAMS streams a connection"
    else
      args="--h1"
      desc="one request at a time a connection"
    fi
    echo "== small requests: $SMALL_REQUESTS GETs of 2 KB over $SMALL_CLIENTS connections," \
      "$proto ($desc), $RUNS runs"
    ours_rates="" nginx_rates="" ours_cpus="" nginx_cpus=""
    for run in $(seq 1 "$RUNS"); do
      profile_start "small-${proto%%/*}-ours-$run" "$ENGINE_PID"
      with_cpu "$ENGINE_PID" h2load_run $args "https://127.0.0.1:$ENGINE_PORT/small.bin"
      profile_stop
      read -r ours ours_ok ours_proto <<<"$OUT"
      ours_cpu=$(cpu_per_request "$TICKS" "$SMALL_REQUESTS")
      if [ "$ours_proto" != "$proto" ]; then
        not_compared "small requests $proto" "$ours_proto" "$proto"
        continue 2
      fi
      profile_start "small-${proto%%/*}-nginx-$run" "$NGINX_PIDS"
      with_cpu "$NGINX_PIDS" h2load_run $args "https://127.0.0.1:$NGINX_PORT/small.bin"
      profile_stop
      read -r theirs theirs_ok theirs_proto <<<"$OUT"
      theirs_cpu=$(cpu_per_request "$TICKS" "$SMALL_REQUESTS")
      [ "$ours_ok" = "$SMALL_REQUESTS" ] || note "ours: only $ours_ok of $SMALL_REQUESTS succeeded"
      [ "$theirs_ok" = "$SMALL_REQUESTS" ] ||
        note "nginx: only $theirs_ok of $SMALL_REQUESTS succeeded over $theirs_proto"
      echo "  run $run: ours $ours req/s ($ours_cpu CPU µs/request)," \
        "nginx $theirs req/s ($theirs_cpu CPU µs/request), ratio $(ratio "$ours" "$theirs")"
      ours_rates="$ours_rates $ours"
      nginx_rates="$nginx_rates $theirs"
      ours_cpus="$ours_cpus $ours_cpu"
      nginx_cpus="$nginx_cpus $theirs_cpu"
    done
    summarize "small requests $proto" req/s 1.0 "$ours_rates" "$nginx_rates" "$ours_cpus" \
      "$nginx_cpus" "µs/request"
  done
}
