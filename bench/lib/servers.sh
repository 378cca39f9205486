# What the comparisons serve and who serves it, made once per run and shared by every benchmark
# of the run: the files, a throwaway certificate, nginx and the engine's bench server.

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

need_files() {
  [ -f "$WWW/small.bin" ] && return 0
  echo "making a $MIB MiB file and a 2 KB file in $TMP"
  make_file "$WWW/big.bin" "$MIB"
  head -c 2048 "$WWW/big.bin" >"$WWW/small.bin"
  cat "$WWW/big.bin" >/dev/null # in the page cache for every server alike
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
  ${PIN_SERVER[@]+"${PIN_SERVER[@]}"} nginx -p "$conf" -c "$conf/nginx.conf" -e "$conf/error.log" &
  NGINX_PID=$!
  STARTED="$STARTED $NGINX_PID"
  wait_tls "$port" || die "nginx did not start: $(tail -3 "$conf/error.log" 2>/dev/null)"
  NGINX_PIDS="$NGINX_PID $(pgrep -P "$NGINX_PID" | tr '\n' ' ')"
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
  ${PIN_SERVER[@]+"${PIN_SERVER[@]}"} "$SERVE_FILE" "$ENGINE_PORT" "$CERTS/chain.pem" \
    "$CERTS/server.key" "$WWW/big.bin" "$WWW/small.bin" >"$TMP/engine.out" 2>"$TMP/engine.err" &
  ENGINE_PID=$!
  STARTED="$STARTED $ENGINE_PID"
  wait_tls "$ENGINE_PORT" || die "the bench server did not start: $(cat "$TMP/engine.err")"
}
