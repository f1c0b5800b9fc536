# Figure 3: downloading large binaries (each size in download_sizes_mib),
# tarnbuild (a start, one poll that reports completion, the download) against
# `curl -o` of the same download: wall time and peak resident memory, into a
# new file, over a differing file of the same size (differing in the last
# byte only, so a comparison must read it all) and over a file that already
# holds the same bytes. tarnbuild's start-up memory, the base of its memory
# goal, is its peak for a download of 1 KiB. Sourced by bench/run.

prepare_new_file() {
  rm -f "$download_output"
  sync
}

prepare_differing_file() {
  cp "$download_differing" "$download_output"
  sync
}

prepare_identical_file() {
  cp "$download_source" "$download_output"
  sync
}

# The source, and a file that differs from it in its last byte only.
make_download_files() {
  download_source=$work/download-source.bin
  download_differing=$work/download-differing.bin
  download_output=$work/download-output.bin
  head -c "$((download_bytes - 1))" /dev/urandom >"$download_source"
  cp "$download_source" "$download_differing"
  printf '\000' >>"$download_source"
  printf '\001' >>"$download_differing"
}

# tarnbuild's peak memory for a 1 KiB download, three runs.
download_startup_figure() {
  download_bytes=1024
  make_download_files
  start_server download-startup -binary "$download_source" -polls 1
  local run
  for run in 1 2 3; do
    rm -f "$download_output"
    memory_run download startup tarnbuild \
      "$programs/tarnbuild" -user bench -pass BENCH_PASSWORD -url "$server_url" -o "$download_output"
  done
  stop_server
  rm -f "$download_source" "$download_differing" "$download_output"
}

download_figure() {
  download_startup_figure
  local mib
  for mib in "${download_sizes_mib[@]}"; do
    download_bytes=$((mib * 1024 * 1024))
    download_size_figure "download$mib"
  done
}

# One size: FIGURE names its series.
download_size_figure() {
  local figure=$1
  make_download_files
  start_server "$figure" -binary "$download_source" -polls 1
  local download_ours=("$programs/tarnbuild" -user bench -pass BENCH_PASSWORD -url "$server_url" -o "$download_output")
  local case ours_requests curl_requests
  # curl fetches the binary of a task tarnbuild compiled, with the request
  # tarnbuild made for it.
  prepare_new_file
  checked_run ours_requests 3 /dev/null "${download_ours[@]}"
  local download_target
  download_target=$(last_target '/api/v2/tasks/compiler/bin/?')
  [[ -n $download_target ]] || fail "tarnbuild made no download request"
  local download_curl=("${curl_request[@]}" --output "$download_output" "$server_origin$download_target")
  for case in new differing identical; do
    "prepare_${case}_file"
    checked_run ours_requests 3 /dev/null "${download_ours[@]}"
    same_file "$download_output" "$download_source"
    "prepare_${case}_file"
    checked_run curl_requests 1 /dev/null "${download_curl[@]}"
    same_file "$download_output" "$download_source"
    same_requests "download" "$(tail -n1 <<<"$ours_requests")" "$curl_requests"
    previous_counters=$(read_counters)
    measure_pair "$figure" "$case" "$download_rounds" "prepare_${case}_file" yes tarnbuild download_ours curl download_curl
  done
  stop_server
  rm -f "$download_source" "$download_differing" "$download_output"
}
