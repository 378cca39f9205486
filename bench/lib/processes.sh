# Helpers for bench/run.sh, sourced by it: a temporary folder, test files, a throwaway
# certificate, the servers under test, memory sampling and the arithmetic of the report.
# Everything started here is recorded in STARTED and ended by bench_cleanup.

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
  pid=$1
  i=0
  while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Ends one process that this run started.
bench_stop() {
  pid=$1
  kill -TERM "$pid" 2>/dev/null || true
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

# A file of the given size in MiB with bytes that do not compress (AES-CTR of zeros: fast).
make_file() {
  path=$1
  mib=$2
  [ -f "$path" ] && return 0
  openssl enc -aes-128-ctr -nosalt -pass pass:zuvo-bench -pbkdf2 </dev/zero 2>/dev/null |
    head -c "$((mib * 1024 * 1024))" >"$path" || true
  [ "$(stat -c %s "$path")" -eq "$((mib * 1024 * 1024))" ] || die "could not write $path"
}

# A CA and a server certificate for 127.0.0.1 and localhost, RSA as the agent's own.
make_cert() {
  dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=bench CA" \
      -keyout ca.key -out ca.crt >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
      -keyout server.key -out server.csr >/dev/null 2>&1
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >ext.cnf
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -extfile ext.cnf -out server.crt >/dev/null 2>&1
    cat server.crt ca.crt >chain.pem
  ) || die "openssl could not make the certificate"
}

# Waits up to 15 s for a TLS server on the port to answer anything.
wait_tls() {
  port=$1
  i=0
  while [ "$i" -lt 150 ]; do
    if curl -sk --max-time 2 -o /dev/null "https://127.0.0.1:$port/" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# nginx from the Debian package with NGINX_WORKERS worker processes, TLS 1.2 and 1.3 on the same
# certificate, h2 offered by ALPN beside http/1.1, no access log, sendfile off (over TLS
# nginx copies through user space anyway), and no cap on the requests of one connection (the
# default of 1000 would end h2load's connections halfway, as the engine's never are). PUT to /upload/ stores the body in a file (the DAV
# module reads it into a temporary file, then renames that): what a chunk upload costs the agent.
start_nginx() {
  port=$1
  root=$2
  conf=$TMP/nginx
  mkdir -p "$conf/tmp" "$root/upload"
  user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root root;"
  cat >"$conf/nginx.conf" <<EOF
$user_line
worker_processes $NGINX_WORKERS;
daemon off;
pid $conf/nginx.pid;
error_log $conf/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile off;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path $conf/tmp/body;
  proxy_temp_path $conf/tmp/proxy;
  fastcgi_temp_path $conf/tmp/fastcgi;
  uwsgi_temp_path $conf/tmp/uwsgi;
  scgi_temp_path $conf/tmp/scgi;
  ssl_certificate $CERTS/chain.pem;
  ssl_certificate_key $CERTS/server.key;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 127.0.0.1:$port ssl http2;
    root $root;
    location /upload/ {
      dav_methods PUT;
      client_max_body_size 0;
      client_body_buffer_size 16m;
      client_body_in_file_only on;
    }
  }
}
EOF
  nginx -p "$conf" -c "$conf/nginx.conf" -e "$conf/error.log" &
  NGINX_PID=$!
  STARTED="$STARTED $NGINX_PID"
  wait_tls "$port" || die "nginx did not start: $(tail -3 "$conf/error.log" 2>/dev/null)"
  NGINX_PIDS="$NGINX_PID $(pgrep -P "$NGINX_PID" | tr '\n' ' ')"
}

# CPU time, user and system over all threads, of the processes given, in clock ticks.
cpu_ticks() {
  local t=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    # The fields after the command name, which may hold spaces: utime and stime are 12 and 13.
    t=$((t + $(sed 's/.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$t"
}

# CPU seconds per 10^9 bytes, and CPU microseconds per request.
cpu_per_gb() {
  awk -v t="$1" -v b="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz / (b / 1e9) }'
}
cpu_per_request() {
  awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", t / hz * 1e6 / n }'
}

# The resident set of a process in KiB, now (VmRSS) and at its peak (VmHWM).
vm_kib() {
  awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"
}

# Starts a peak-memory window: sets the process's peak back to what is resident now (Linux's
# clear_refs 5), and remembers that as the base. Where that is not allowed, the window starts at
# the old peak and the growth reads low only if an earlier peak hides it.
rss_mark() {
  echo 5 >"/proc/$1/clear_refs" 2>/dev/null || true
  RSS_BASE=$(vm_kib "$1" VmRSS)
}

# How far the peak rose above the base of the window, in MiB with one decimal, and the peak.
rss_growth() {
  hwm=$(vm_kib "$1" VmHWM)
  awk -v a="$hwm" -v b="$RSS_BASE" 'BEGIN { printf "+%.1f MiB (peak %.1f MiB)", (a - b) / 1024, a / 1024 }'
}

rss_growth_mib() {
  hwm=$(vm_kib "$1" VmHWM)
  awk -v a="$hwm" -v b="$RSS_BASE" 'BEGIN { printf "%.1f", (a - b) / 1024 }'
}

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

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}

# The median of the numbers given (the lower middle one for an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}

max_of() {
  printf '%s\n' "$@" | sort -g | tail -1
}

# "meets" or "BELOW" against a target, for the summary: a report, never a verdict.
against() {
  awk -v v="$1" -v t="$2" 'BEGIN { print (v >= t ? "meets" : "BELOW") }'
}

under() {
  awk -v v="$1" -v t="$2" 'BEGIN { print (v < t ? "meets" : "ABOVE") }'
}
