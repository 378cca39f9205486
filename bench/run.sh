#!/bin/bash
# Benchmarks of the engine and the agent beside nginx, measured in the same run on loopback.
# Run by hand, never in CI: see bench/README.md.
#
#   bench/run.sh [download|small|agent-download|upload|upload-h2|upload-link|all]...
#                                                                           (default: all)
#
# Settings (environment): ZUVO_BUILD (build folder; default build/release when it holds the
# bench programs, else build/dev), BENCH_RUNS (repetitions of each comparison, default 3),
# BENCH_MIB (size of the large file, default 1024), BENCH_NGINX_WORKERS (default 1),
# BENCH_H2_CHUNKS (chunk sizes in MiB for upload-h2, default "16 64"), BENCH_LINKS (links for
# upload-link as <round trip ms>/<MB/s>, default "10/100 50/100"), BENCH_LINK_MIB (what
# upload-link sends over each, default 256),
# BENCH_KEEP=1 (keep the temporary folder).
#
# Everything runs inside a network namespace of its own (tests/support/netns-run.sh), so the
# servers listen and the clients connect on its 127.0.0.1 only, and nothing can leave it. Every
# process started here is ended on the way out, whatever ends the run.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
. "$here/lib/processes.sh"

if [ -z "${ZUVO_BENCH_IN_NETNS:-}" ]; then
  [ "$(id -u)" = 0 ] || die "needs root: it runs in a network namespace of its own"
  export ZUVO_BENCH_IN_NETNS=1
  exec sh "$repo/tests/support/netns-run.sh" bash "$0" "$@"
fi

# ---- Settings ------------------------------------------------------------------------------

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
CHUNK_MIB=16
H2_CHUNKS=${BENCH_H2_CHUNKS:-16 64}
LINKS=${BENCH_LINKS:-10/100 50/100}
LINK_MIB=${BENCH_LINK_MIB:-256}
SMALL_REQUESTS=${BENCH_SMALL_REQUESTS:-20000}
SMALL_CLIENTS=10
SMALL_STREAMS=10 # concurrent streams per HTTP/2 connection, as a browser page's requests
ENGINE_PORT=9443
NGINX_PORT=9444
RELAY_PORT=9445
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

TMP=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-bench.XXXXXX")
trap bench_cleanup EXIT
trap 'exit 130' INT TERM
WWW=$TMP/www
CERTS=$TMP/certs
mkdir -p "$WWW"
SUMMARY=""

summary() {
  SUMMARY="$SUMMARY$*
"
}

# ---- What the comparisons need, made once per run -------------------------------------------

need_files() {
  [ -f "$WWW/small.bin" ] && return 0
  echo "making a $MIB MiB file and a 2 KB file in $TMP"
  make_file "$WWW/big.bin" "$MIB"
  head -c 2048 "$WWW/big.bin" >"$WWW/small.bin"
  cat "$WWW/big.bin" >/dev/null # in the page cache for every server alike
}

need_nginx() {
  [ -n "${NGINX_PID:-}" ] && return 0
  need_files
  [ -d "$CERTS" ] || make_cert "$CERTS"
  start_nginx "$NGINX_PORT" "$WWW"
}

need_engine() {
  [ -n "${ENGINE_PID:-}" ] && return 0
  [ -x "$SERVE_FILE" ] || die "$SERVE_FILE is missing: cmake --build --preset release (or dev)"
  need_files
  [ -d "$CERTS" ] || make_cert "$CERTS"
  "$SERVE_FILE" "$ENGINE_PORT" "$CERTS/chain.pem" "$CERTS/server.key" \
    "$WWW/big.bin" "$WWW/small.bin" >"$TMP/engine.out" 2>"$TMP/engine.err" &
  ENGINE_PID=$!
  STARTED="$STARTED $ENGINE_PID"
  wait_tls "$ENGINE_PORT" || die "the bench server did not start: $(cat "$TMP/engine.err")"
}

# The real agent with its data folder, home and received folder in the temporary folder, and
# stand-ins first on PATH: a file dialog that "chooses" the large file, and no-ops for the
# browser start and the trust-store tool. With BENCH_AGENT_EXE, the Windows agent under Wine.
need_agent() {
  [ -n "${AGENT_PID:-}" ] && return 0
  need_files
  a=$TMP/agent
  mkdir -p "$a/home"
  if [ -n "$AGENT_EXE" ]; then
    start_wine_agent "$a"
  else
    start_linux_agent "$a"
  fi
  # The first start of a Wine prefix takes a while longer than the agent itself.
  i=0
  while ! grep -q 'token=' "$a/out" 2>/dev/null; do
    kill -0 "$AGENT_PID" 2>/dev/null || die "the agent ended: $(cat "$a/err")"
    [ "$i" -lt 1200 ] || die "the agent printed no banner in 120 s"
    sleep 0.1
    i=$((i + 1))
  done
  line=$(grep -m1 'token=' "$a/out")
  TOKEN=${line##*token=}
  AGENT_PORT=$(printf '%s\n' "$line" | sed -n 's|.*https://[^/]*:\([0-9]*\)/.*|\1|p')
  [ -n "$TOKEN" ] && [ -n "$AGENT_PORT" ] || die "no token or port in the banner: $line"
  wait_tls "$AGENT_PORT" || die "the agent's app server does not answer"
  [ -z "$AGENT_EXE" ] || find_wineserver
}

start_linux_agent() {
  local a=$1
  [ -x "$AGENT" ] || die "$AGENT is missing: cmake --build --preset release (or dev)"
  mkdir -p "$a/appdata" "$a/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "%s"\n' "$WWW/big.bin" >"$a/bin/zenity"
  printf '#!/bin/sh\nexit 0\n' >"$a/bin/xdg-open"
  printf '#!/bin/sh\nexit 0\n' >"$a/bin/certutil"
  chmod +x "$a/bin/zenity" "$a/bin/xdg-open" "$a/bin/certutil"
  env HOME="$a/home" LOCALAPPDATA="$a/appdata" PATH="$a/bin:$PATH" DISPLAY=:bench \
    "$AGENT" >"$a/out" 2>"$a/err" &
  AGENT_PID=$!
  STARTED="$STARTED $AGENT_PID"
  AGENT_CPU_PIDS=$AGENT_PID
}

# Z:\ is the root of this machine's file system in every Wine prefix.
windows_path() {
  printf 'Z:%s' "$1" | tr / '\\'
}

# The Windows agent in a fresh Wine prefix in the temporary folder, made as the .exe's tests make
# theirs (tests/support/wine-prefix.sh), with the same stand-in first on Wine's PATH: the picker
# (powershell) "chooses" the large file, the trust step (certutil) and the browser start
# (rundll32) do nothing.
start_wine_agent() {
  local a=$1
  command -v wine >/dev/null || die "wine is missing (Debian packages wine and wine64)"
  [ -f "$STAND_IN" ] ||
    die "$STAND_IN is missing: the build makes it where mingw-w64 is installed (Debian package g++-mingw-w64-x86-64)"
  WINE_FOLDER=$a/wine
  mkdir -p "$WINE_FOLDER"
  "$WINE_HARNESS" make "$WINE_FOLDER" "$STAND_IN" || die "no Wine prefix could be made in $WINE_FOLDER"
  printf '%s\r\n' "$(windows_path "$WWW/big.bin")" >"$WINE_FOLDER/bin/powershell.out"
  # The harness hands its process over to Wine's loader, which becomes the agent's own process.
  "$WINE_HARNESS" run "$WINE_FOLDER" "$AGENT_EXE" >"$a/out" 2>"$a/err" &
  AGENT_PID=$!
  STARTED="$STARTED $AGENT_PID"
}

# Much of Wine's socket and file work goes through wineserver, so its CPU counts with the
# agent's. The one serving this run's prefix is the one with that prefix in its environment.
find_wineserver() {
  local p
  AGENT_CPU_PIDS=$AGENT_PID
  for p in $(pgrep -x 'wineserver(64)?'); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINE_FOLDER/prefix"; then
      AGENT_CPU_PIDS="$AGENT_PID $p"
    fi
  done
  [ "$AGENT_CPU_PIDS" != "$AGENT_PID" ] || note "no wineserver found: the CPU figures leave it out"
}

# The received file's path as this machine sees it: the agent's reply names it as its own
# platform does (a Windows path, with JSON's doubled backslashes, under Wine).
local_path() {
  local p=$1
  if [ -n "$AGENT_EXE" ]; then
    p=${p//\\\\/\\}
    case $p in
    [Cc]:*) p="$WINE_FOLDER/prefix/drive_c${p:2}" ;;
    [Zz]:*) p=${p:2} ;;
    esac
    p=${p//\\//}
  fi
  printf '%s' "$p"
}

# An agent API call with the token in its header: prints the body, a space and the status.
agent_call() {
  path=$1
  shift
  curl -sk --max-time 30 -H "X-Zuvo-Token: $TOKEN" "$@" -w ' %{http_code}' \
    "https://127.0.0.1:$AGENT_PORT$path" || echo " 000"
}

# Warms a server for the protocol (threads, pools, TLS session code) with a 16 MiB range.
warm() {
  local url=$1 v=$2
  shift 2
  curl -sk --max-time 60 -o /dev/null "--http$v" -r 0-16777215 "$@" "$url" 2>/dev/null || true
}

# ---- Measuring and reporting -------------------------------------------------------------

# with_cpu "<pids>" <command>...: runs the command with its output in OUT, and puts the CPU time
# that the processes spent meanwhile (clock ticks, user and system, all threads) in TICKS. On a
# loaded machine the rate depends on how much CPU the scheduler grants; this does not.
with_cpu() {
  local pids=$1 before
  shift
  before=$(cpu_ticks $pids)
  OUT=$("$@")
  TICKS=$(($(cpu_ticks $pids) - before))
}

# summarize <label> <unit> <target ratio> <our rates> <nginx rates> <our CPU> <nginx CPU>
#           <CPU unit> [<memory growths in MiB>]
# Two summary lines: the medians of the rates and their ratio against the target; the medians
# of the CPU spent per unit of work, and the largest memory growth. NAMES (default "ours nginx")
# names the two sides.
summarize() {
  local label=$1 unit=$2 target=$3 ours=$4 theirs=$5 ours_cpu=$6 theirs_cpu=$7 cpu_unit=$8
  local growths=${9:-} m_ours m_nginx r c_ours c_nginx g line a b
  read -r a b <<<"${NAMES:-ours nginx}"
  m_ours=$(median $ours)
  m_nginx=$(median $theirs)
  r=$(ratio "$m_ours" "$m_nginx")
  summary "$(printf '%-26s %s %8s %s  %s %8s %s  ratio %s (target >= %s: %s)' "$label" "$a" \
    "$m_ours" "$unit" "$b" "$m_nginx" "$unit" "$r" "$target" "$(against "$r" "$target")")"
  c_ours=$(median $ours_cpu)
  c_nginx=$(median $theirs_cpu)
  line=$(printf '%-26s CPU %s %s, %s %s %s (%s/%s %s)' "" "$a" "$c_ours" "$b" "$c_nginx" \
    "$cpu_unit" "$a" "$b" "$(ratio "$c_ours" "$c_nginx")")
  if [ -n "$growths" ]; then
    g=$(max_of $growths)
    line="$line$(printf '; memory +%s MiB (target < %s: %s)' "$g" "$RSS_TARGET_MIB" \
      "$(under "$g" "$RSS_TARGET_MIB")")"
  fi
  summary "$line"
}

# The client's own CPU per GB taking each side's stream: on two cores, where curl needs more CPU
# to take a download in than either server needs to send it, this is what sets the rate.
client_cpu_summary() {
  summary "$(printf '%-26s curl CPU taking ours %s, nginx %s s/GB (ours/nginx %s)' "" "$1" "$2" \
    "$(ratio "$1" "$2")")"
}

# Reports a comparison that cannot be made: our side failed, or spoke another protocol.
not_compared() {
  local label=$1 got=$2 wanted=$3
  if [ "$got" = failed ]; then
    echo "  ours failed; not compared"
    summary "$label: ours failed (see above)"
  else
    echo "  ours answered over $got, not $wanted; not compared"
    summary "$label: not compared (ours answered over $got, not $wanted)"
  fi
}

# ---- Large downloads ----------------------------------------------------------------------

# compare_download <label> <pids of ours> <our url> <version> [curl arguments for ours]
# The first of our pids is the server, whose memory is watched; the CPU of all of them counts.
compare_download() {
  local label=$1 pid=$2 url=$3 v=$4
  shift 4
  local extra=("$@")
  local nginx_url="https://127.0.0.1:$NGINX_PORT/big.bin" bytes=$((MIB * 1024 * 1024))
  local ours_rates="" nginx_rates="" ours_cpus="" nginx_cpus="" growths=""
  local ours_clients="" nginx_clients=""
  local ours ours_cpu theirs theirs_cpu growth mem run
  echo "== $label: $MIB MiB over TLS, HTTP/$v, $RUNS runs"
  warm "$url" "$v" "${extra[@]}"
  warm "$nginx_url" "$v"
  for run in $(seq 1 "$RUNS"); do
    # The order alternates, so that neither server always runs while the other's load fades.
    if [ $((run % 2)) = 0 ]; then
      with_cpu "$NGINX_PIDS" download "$nginx_url" "$v"
      theirs=$OUT theirs_cpu=$(cpu_per_gb "$TICKS" "$bytes")
    fi
    rss_mark "${pid%% *}"
    with_cpu "$pid" download "$url" "$v" "${extra[@]}"
    ours=$OUT ours_cpu=$(cpu_per_gb "$TICKS" "$bytes")
    growth=$(rss_growth_mib "${pid%% *}")
    mem=$(rss_growth "${pid%% *}")
    if [ $((run % 2)) = 1 ]; then
      with_cpu "$NGINX_PIDS" download "$nginx_url" "$v"
      theirs=$OUT theirs_cpu=$(cpu_per_gb "$TICKS" "$bytes")
    fi
    set -- $ours $theirs
    if [ "$2" != "$v" ]; then
      not_compared "$label HTTP/$v" "$2" "HTTP/$v"
      return 0
    fi
    echo "  run $run: ours $1 MB/s ($ours_cpu CPU s/GB, memory $mem; curl $3 s/GB)," \
      "nginx $4 MB/s ($theirs_cpu CPU s/GB; curl $6 s/GB) over HTTP/$5," \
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

cmd_download() {
  need_engine
  need_nginx
  for v in 1.1 2; do
    compare_download "engine download" "$ENGINE_PID" "https://127.0.0.1:$ENGINE_PORT/big.bin" "$v"
  done
}

# ---- Many small requests ------------------------------------------------------------------

# Prints "<req/s> <succeeded> <protocol>" for one h2load run ("0 0 failed" when it fails).
h2load_run() {
  local out rps ok proto
  out=$(timeout 120 h2load -t 1 -n "$SMALL_REQUESTS" -c "$SMALL_CLIENTS" "$@" 2>&1) || true
  rps=$(printf '%s\n' "$out" | sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p')
  ok=$(printf '%s\n' "$out" | sed -n 's/^requests: .* \([0-9]*\) succeeded.*/\1/p')
  proto=$(printf '%s\n' "$out" | sed -n 's/^Application protocol: *//p')
  echo "${rps:-0} ${ok:-0} ${proto:-failed}"
}

cmd_small() {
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
      with_cpu "$ENGINE_PID" h2load_run $args "https://127.0.0.1:$ENGINE_PORT/small.bin"
      read -r ours ours_ok ours_proto <<<"$OUT"
      ours_cpu=$(cpu_per_request "$TICKS" "$SMALL_REQUESTS")
      if [ "$ours_proto" != "$proto" ]; then
        not_compared "small requests $proto" "$ours_proto" "$proto"
        continue 2
      fi
      with_cpu "$NGINX_PIDS" h2load_run $args "https://127.0.0.1:$NGINX_PORT/small.bin"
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
    summarize "small requests $proto" req/s 0.6 "$ours_rates" "$nginx_rates" "$ours_cpus" \
      "$nginx_cpus" "µs/request"
  done
}

# ---- The agent's downloads ----------------------------------------------------------------

cmd_agent_download() {
  need_agent
  need_nginx
  local reply status id v
  reply=$(agent_call /api/pick -X POST)
  status=${reply##* }
  if [ "$status" = 404 ]; then
    echo "== agent download: skipped: /api/pick answers 404 (picking files is not built yet)"
    summary "agent download: skipped (/api/pick answers 404)"
    return 0
  fi
  id=$(printf '%s\n' "$reply" | sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p')
  [ "$status" = 200 ] && [ -n "$id" ] || die "/api/pick answered $reply"
  for v in 1.1 2; do
    compare_download "$AGENT_NAME /file/<id>" "$AGENT_CPU_PIDS" \
      "https://127.0.0.1:$AGENT_PORT/file/$id" "$v" \
      -H "X-Zuvo-Token: $TOKEN"
  done
}

# ---- Uploads ------------------------------------------------------------------------------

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

cmd_upload() {
  need_agent
  need_nginx
  local chunk v run ours proto path theirs theirs_proto growth mem ours_cpu theirs_cpu
  local ours_rates nginx_rates ours_cpus nginx_cpus growths bytes=$((MIB * 1024 * 1024))
  uploads_measurable upload || return 0
  chunk=$((CHUNK_MIB * 1024 * 1024))
  [ -f "$WWW/warm.bin" ] || head -c "$chunk" "$WWW/big.bin" >"$WWW/warm.bin"
  for v in 1.1 2; do
    echo "== upload: $MIB MiB over TLS, HTTP/$v, to the agent in $CHUNK_MIB MiB chunks one at a" \
      "time, to nginx in one PUT; $RUNS runs"
    # One chunk's worth first to each, so that start-up costs do not count as growth.
    read -r ours proto path <<<"$(upload_run agent "https://127.0.0.1:$AGENT_PORT" "$TOKEN" \
      "$WWW/warm.bin" "$chunk" "$v")"
    [ "$path" = - ] || rm -f "$(local_path "$path")"
    upload_run put "https://127.0.0.1:$NGINX_PORT/upload/warm.bin" "$WWW/warm.bin" "$v" >/dev/null
    rm -f "$WWW/upload/warm.bin"
    ours_rates="" nginx_rates="" ours_cpus="" nginx_cpus="" growths=""
    for run in $(seq 1 "$RUNS"); do
      agent_upload_measured "$chunk" "$v" "$AGENT_NAME"
      ours=$UP_RATE proto=$UP_PROTO ours_cpu=$UP_CPU growth=$UP_GROWTH mem=$UP_MEM
      if [ "$proto" != "$v" ]; then
        not_compared "$AGENT_NAME upload HTTP/$v" "$proto" "HTTP/$v"
        continue 2
      fi
      with_cpu "$NGINX_PIDS" upload_run put \
        "https://127.0.0.1:$NGINX_PORT/upload/bench-upload.bin" "$WWW/big.bin" "$v"
      read -r theirs theirs_proto path <<<"$OUT"
      theirs_cpu=$(cpu_per_gb "$TICKS" "$bytes")
      check_received "$WWW/upload/bench-upload.bin" nginx
      echo "  run $run: $AGENT_NAME $ours MB/s ($ours_cpu CPU s/GB, memory $mem)," \
        "nginx $theirs MB/s ($theirs_cpu CPU s/GB) over HTTP/$theirs_proto," \
        "ratio $(ratio "$ours" "$theirs")"
      ours_rates="$ours_rates $ours"
      nginx_rates="$nginx_rates $theirs"
      ours_cpus="$ours_cpus $ours_cpu"
      nginx_cpus="$nginx_cpus $theirs_cpu"
      growths="$growths $growth"
    done
    summarize "$AGENT_NAME upload HTTP/$v" MB/s 0.8 "$ours_rates" "$nginx_rates" "$ours_cpus" \
      "$nginx_cpus" "s/GB" "$growths"
  done
}

# ---- HTTP/2 uploads against HTTP/1.1 ------------------------------------------------------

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

# The same agent receives the same file through its upload protocol over HTTP/2 and over
# HTTP/1.1, chunk after chunk on one connection, for each chunk size in H2_CHUNKS: 16 MiB is what
# the page sends for a large file, 64 MiB the most the agent takes in one chunk. HTTP/2 adds
# framing and flow control to every byte; the ratio shows whether that costs the upload speed.
cmd_upload_h2() {
  need_agent
  need_files
  local mib chunk run v order rate proto path cpu growth mem
  local h2_rates h1_rates h2_cpus h1_cpus growths
  local -A got_rate got_cpu
  uploads_measurable "upload h2" || return 0
  for mib in $H2_CHUNKS; do
    chunk=$((mib * 1024 * 1024))
    echo "== upload over HTTP/2 against HTTP/1.1: $MIB MiB to the agent in $mib MiB chunks one" \
      "at a time, one connection each; $RUNS runs"
    [ -f "$WWW/warm-$mib.bin" ] || head -c "$chunk" "$WWW/big.bin" >"$WWW/warm-$mib.bin"
    for v in 1.1 2; do
      read -r rate proto path <<<"$(upload_run agent "https://127.0.0.1:$AGENT_PORT" "$TOKEN" \
        "$WWW/warm-$mib.bin" "$chunk" "$v")"
      [ "$path" = - ] || rm -f "$(local_path "$path")"
    done
    h2_rates="" h1_rates="" h2_cpus="" h1_cpus="" growths=""
    for run in $(seq 1 "$RUNS"); do
      # The order alternates, as in the comparisons with nginx.
      order="2 1.1"
      [ $((run % 2)) = 0 ] && order="1.1 2"
      for v in $order; do
        agent_upload_measured "$chunk" "$v" "agent over HTTP/$v"
        rate=$UP_RATE proto=$UP_PROTO cpu=$UP_CPU growth=$UP_GROWTH mem=$UP_MEM
        if [ "$proto" != "$v" ]; then
          not_compared "agent upload h2/h1.1, $mib MiB chunks" "$proto" "HTTP/$v"
          continue 3
        fi
        got_rate[$v]=$rate
        got_cpu[$v]=$cpu
        growths="$growths $growth"
        echo "  run $run: HTTP/$v $rate MB/s ($cpu CPU s/GB, memory $mem)"
      done
      add_h2_h1_run "$run"
    done
    NAMES="h2 h1.1" summarize "$AGENT_NAME upload, $mib MiB" MB/s 0.95 "$h2_rates" "$h1_rates" \
      "$h2_cpus" "$h1_cpus" "s/GB" "$growths"
    compare_h2load_upload "$mib"
  done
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

# The same comparison with h2load as the client on both protocols. libcurl's HTTP/2 upload costs
# the client itself more than its HTTP/1.1 one (each 16 KiB DATA frame goes out as two TLS
# records, one of 9 bytes), and client and agent share the machine's cores; h2load frames both
# protocols with the same care. Each chunk is the first <chunk> bytes of the large file, sent
# BENCH_MIB / <chunk> times into one upload.
compare_h2load_upload() {
  local mib=$1 count=$((MIB / $1))
  [ "$count" -gt 0 ] || return 0
  echo "== the same with h2load as the client: $count chunks of $mib MiB; $RUNS runs"
  h2load_h2_h1 "upload $mib MiB, h2load" "$mib" "$count" "$AGENT_PORT" || true
}

# ---- Uploads over a link with a Wi-Fi's round trip ---------------------------------------

# HTTP/2 against HTTP/1.1 again, now through a relay (delay_relay.py) that gives loopback the
# round trip and the rate of a Wi-Fi link, for each <round trip ms>/<MB/s> of LINKS. On loopback
# no window is ever waited for; here a flow-control window smaller than what the link holds in
# one round trip would show as HTTP/2 falling behind. h2load is the client, 16 MiB chunks (what
# the page sends), LINK_MIB in all.
cmd_upload_link() {
  need_agent
  need_files
  command -v python3 >/dev/null || die "python3 is missing (the relay is a Python script)"
  local link rtt rate relay count=$((LINK_MIB / CHUNK_MIB))
  uploads_measurable "upload over a link" || return 0
  [ "$count" -gt 0 ] || die "BENCH_LINK_MIB must be at least $CHUNK_MIB"
  for link in $LINKS; do
    rtt=${link%/*} rate=${link#*/}
    echo "== upload over a link of $rtt ms round trip and $rate MB/s: $count chunks of" \
      "$CHUNK_MIB MiB, HTTP/2 against HTTP/1.1; $RUNS runs"
    python3 "$here/delay_relay.py" "$RELAY_PORT" "$AGENT_PORT" \
      "$(awk -v r="$rtt" 'BEGIN { print r / 2 }')" "$rate" &
    relay=$!
    STARTED="$STARTED $relay"
    wait_tls "$RELAY_PORT" || die "the relay does not answer"
    h2load_h2_h1 "upload, $rtt ms $rate MB/s" "$CHUNK_MIB" "$count" "$RELAY_PORT" || true
    bench_stop "$relay"
  done
}

# ---- Main -------------------------------------------------------------------------------

[ $# -gt 0 ] || set -- all
for c in "$@"; do
  case $c in
  download | small | agent-download | upload | upload-h2 | upload-link | all) ;;
  *) die "unknown benchmark '$c' (download, small, agent-download, upload, upload-h2, upload-link, all)" ;;
  esac
done

echo "zuvo bench, $(date '+%Y-%m-%d %H:%M %Z'), $(nproc) cores, loopback in a namespace of its own"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); build: $BUILD"
[ -z "$AGENT_EXE" ] || echo "agent: $AGENT_EXE under $(wine --version 2>/dev/null)"
echo "nginx $(nginx -v 2>&1 | sed 's|.*/||'), $NGINX_WORKERS worker process(es); $(curl --version | head -1 | cut -d' ' -f1-2)"
for c in "$@"; do
  case $c in
  download) cmd_download ;;
  small) cmd_small ;;
  agent-download) cmd_agent_download ;;
  upload) cmd_upload ;;
  upload-h2) cmd_upload_h2 ;;
  upload-link) cmd_upload_link ;;
  all)
    cmd_download
    cmd_small
    cmd_agent_download
    cmd_upload
    cmd_upload_h2
    cmd_upload_link
    ;;
  esac
done
echo
echo "Summary: medians of $RUNS runs (MB = 10^6 bytes; memory = growth of the peak resident set)"
printf '%s' "$SUMMARY"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
