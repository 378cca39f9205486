# download: a large file through the engine's bench server (zuvo_bench_serve_file) and through
# nginx, with curl, over HTTP/1.1 and then HTTP/2. Ratio: the engine's rate over nginx's, target
# at least 1; the engine's peak memory growing by less than RSS_TARGET_MIB during a download.

benchmark() {
  need_engine
  need_nginx
  for v in 1.1 2; do
    compare_download "engine download" "$ENGINE_PID" "https://127.0.0.1:$ENGINE_PORT/big.bin" "$v"
  done
}
