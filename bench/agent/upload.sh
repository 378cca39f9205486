# upload: the real agent receives the large file through its upload protocol (start, CHUNK_MIB
# chunks one at a time, finish) over HTTP/1.1 and HTTP/2, beside one PUT of the same bytes to
# nginx, which stores the body in a file. Ratio: the agent's rate over nginx's, target at least
# 0.8 (the agent flushes every chunk to storage before its reply, nginx's PUT flushes nothing);
# memory growth under RSS_TARGET_MIB. Beside the rates: the agent's wait in each chunk's flush
# (its fdatasync, timed from outside by perf trace), and what the disk gives a plain writer of
# the same chunks in the same run (dd, each chunk flushed). Skipped while /api/upload/start
# answers 404.

benchmark() {
  need_agent
  need_nginx
  local chunk v run ours proto path theirs theirs_proto growth mem ours_cpu theirs_cpu
  local ours_rates nginx_rates ours_cpus nginx_cpus growths bytes=$((MIB * 1024 * 1024))
  local flush flushes disk_ms disk_rates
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
    flushes="" disk_ms="" disk_rates=""
    for run in $(seq 1 "$RUNS"); do
      flush_trace_start "$AGENT_CPU_PIDS"
      profile_start "upload-h$v-agent-$run" "$AGENT_CPU_PIDS"
      agent_upload_measured "$chunk" "$v" "$AGENT_NAME"
      profile_stop
      flush_trace_stop
      ours=$UP_RATE proto=$UP_PROTO ours_cpu=$UP_CPU growth=$UP_GROWTH mem=$UP_MEM
      if [ "$proto" != "$v" ]; then
        not_compared "$AGENT_NAME upload HTTP/$v" "$proto" "HTTP/$v"
        continue 2
      fi
      profile_start "upload-h$v-nginx-$run" "$NGINX_PIDS"
      with_cpu "$NGINX_PIDS" upload_run put \
        "https://127.0.0.1:$NGINX_PORT/upload/bench-upload.bin" "$WWW/big.bin" "$v"
      profile_stop
      read -r theirs theirs_proto path <<<"$OUT"
      theirs_cpu=$(cpu_per_gb "$TICKS" "$bytes")
      check_received "$WWW/upload/bench-upload.bin" nginx
      echo "  run $run: $AGENT_NAME $ours MB/s ($ours_cpu CPU s/GB, memory $mem)," \
        "nginx $theirs MB/s ($theirs_cpu CPU s/GB) over HTTP/$theirs_proto," \
        "ratio $(ratio "$ours" "$theirs")"
      disk_allows "$chunk" 16
      flush="$FLUSH_MS ms"
      [ "$FLUSH_MS" = - ] || flush="$flush (median of $FLUSH_N, $FLUSH_S s in all)"
      echo "    flush of a chunk: agent $flush; the disk, dd of 16 chunks each flushed:" \
        "$DISK_MS ms a flush, $DISK_RATE MB/s"
      flushes="$flushes $FLUSH_MS"
      disk_ms="$disk_ms $DISK_MS"
      disk_rates="$disk_rates $DISK_RATE"
      ours_rates="$ours_rates $ours"
      nginx_rates="$nginx_rates $theirs"
      ours_cpus="$ours_cpus $ours_cpu"
      nginx_cpus="$nginx_cpus $theirs_cpu"
      growths="$growths $growth"
    done
    summarize "$AGENT_NAME upload HTTP/$v" MB/s 0.8 "$ours_rates" "$nginx_rates" "$ours_cpus" \
      "$nginx_cpus" "s/GB" "$growths"
    summary "$(printf '%-26s flush of a %s MiB chunk: agent %s ms; disk (dd, flushed) %s ms, %s MB/s' \
      "" "$CHUNK_MIB" "$(median $flushes)" "$(median $disk_ms)" "$(median $disk_rates)")"
  done
}
