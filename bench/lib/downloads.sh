# Large downloads with curl, and the comparison of one of ours with nginx's.

# Downloads the URL to /dev/null; prints "<MB/s> <HTTP version> <curl's CPU s/GB>" (MB = 10^6
# bytes, GB = 10^9), the last being the user and system time curl itself spent per GB it took
# in. Extra curl arguments follow the version flag.
download() {
  url=$1
  version=$2
  shift 2
  # `times` in the subshell gives the subshell's own time, then its children's: curl alone. (In
  # a pipeline it would run in a subshell of its own, with no children.)
  out=$(
    curl -sk --max-time 300 -o /dev/null "--http$version" "$@" \
      -w '%{http_code} %{speed_download} %{http_version} %{size_download}\n' "$url" || exit 1
    times
  ) || {
    echo "0 failed 0"
    return 0
  }
  set -- $out
  if [ "$1" != 200 ]; then
    echo "0 status-$1 0"
    return 0
  fi
  awk -v s="$2" -v v="$3" -v b="$4" -v u="$7" -v y="$8" 'BEGIN {
    printf "%.1f %s %.2f\n", s / 1e6, v, (b > 0 ? (minutes_seconds(u) + minutes_seconds(y)) / (b / 1e9) : 0) }
    function minutes_seconds(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]*m/, "", t); sub(/s$/, "", t); return m * 60 + t }'
}

# Warms a server for the protocol (threads, pools, TLS session code) with a 16 MiB range.
warm() {
  local url=$1 v=$2
  shift 2
  curl -sk --max-time 60 -o /dev/null "--http$v" -r 0-16777215 "$@" "$url" 2>/dev/null || true
}

# nginx_download <url> <version> <profile name>: one measured download from nginx, into theirs,
# theirs_cpu and theirs_sw.
nginx_download() {
  profile_start "$3" "$NGINX_PIDS"
  with_cpu "$NGINX_PIDS" download "$1" "$2"
  profile_stop
  theirs=$OUT theirs_cpu=$(cpu_per_gb "$TICKS" "$bytes")
  theirs_sw=$(switches_per_gib "$SWITCHES" "$bytes")
}

# compare_download <label> <pids of ours> <our url> <version> [curl arguments for ours]
# The first of our pids is the server, whose memory is watched; the CPU of all of them counts.
compare_download() {
  local label=$1 pid=$2 url=$3 v=$4
  shift 4
  local extra=("$@")
  local nginx_url="https://127.0.0.1:$NGINX_PORT/big.bin" bytes=$((MIB * 1024 * 1024))
  local ours_rates="" nginx_rates="" ours_cpus="" nginx_cpus="" growths=""
  local ours_clients="" nginx_clients=""
  local ours ours_cpu ours_sw theirs theirs_cpu theirs_sw growth mem run
  local name=${label%% *}
  echo "== $label: $MIB MiB over TLS, HTTP/$v, $RUNS runs"
  warm "$url" "$v" "${extra[@]}"
  warm "$nginx_url" "$v"
  for run in $(seq 1 "$RUNS"); do
    # The order alternates, so that neither server always runs while the other's load fades.
    if [ $((run % 2)) = 0 ]; then
      nginx_download "$nginx_url" "$v" "$name-h$v-nginx-$run"
    fi
    rss_mark "${pid%% *}"
    profile_start "$name-h$v-ours-$run" "$pid"
    with_cpu "$pid" download "$url" "$v" "${extra[@]}"
    profile_stop
    ours=$OUT ours_cpu=$(cpu_per_gb "$TICKS" "$bytes") ours_sw=$(switches_per_gib "$SWITCHES" "$bytes")
    growth=$(rss_growth_mib "${pid%% *}")
    mem=$(rss_growth "${pid%% *}")
    if [ $((run % 2)) = 1 ]; then
      nginx_download "$nginx_url" "$v" "$name-h$v-nginx-$run"
    fi
    set -- $ours $theirs
    if [ "$2" != "$v" ]; then
      not_compared "$label HTTP/$v" "$2" "HTTP/$v"
      return 0
    fi
    echo "  run $run: ours $1 MB/s ($ours_cpu CPU s/GB, $ours_sw thread switches/GiB," \
      "memory $mem; curl $3 s/GB), nginx $4 MB/s ($theirs_cpu CPU s/GB, $theirs_sw thread" \
      "switches/GiB; curl $6 s/GB) over HTTP/$5," \
      "ratio $(ratio "$1" "$4")"
    ours_rates="$ours_rates $1"
    nginx_rates="$nginx_rates $4"
    ours_clients="$ours_clients $3"
    nginx_clients="$nginx_clients $6"
    ours_cpus="$ours_cpus $ours_cpu"
    nginx_cpus="$nginx_cpus $theirs_cpu"
    growths="$growths $growth"
  done
  summarize "$label HTTP/$v" MB/s 1.0 "$ours_rates" "$nginx_rates" "$ours_cpus" "$nginx_cpus" \
    "s/GB" "$growths"
  client_cpu_summary "$(median $ours_clients)" "$(median $nginx_clients)"
}
