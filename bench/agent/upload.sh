# upload: the real agent receives the large file through its upload protocol (start, CHUNK_MIB
# chunks one at a time, finish) over HTTP/1.1 and HTTP/2, beside one PUT of the same bytes to
# nginx, which stores the body in a file. Ratio: the agent's rate over nginx's, target at least
# 0.8 (the agent flushes every chunk to storage before its reply, nginx's PUT flushes nothing);
# memory growth under RSS_TARGET_MIB. Skipped while /api/upload/start answers 404.

benchmark() {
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
