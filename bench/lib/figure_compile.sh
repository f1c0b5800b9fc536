# Figure 2: a compile run (a start, N polls 3 s apart, a download), tarnbuild
# against a script of curl and jq calls: CPU time (user + system), TCP
# connections and TLS handshakes. Sourced by bench/run.

# Both contenders once against a server whose task completes at the second
# poll (one pause instead of nine): the same requests in the same order, the
# same standard output, the same binary.
check_compile_contenders() {
  start_server compile-check -binary "$work/compile-source.bin" -polls 2
  local ours=("$programs/tarnbuild" -user bench -pass BENCH_PASSWORD -url "$server_url" -o "$work/compile-ours.bin")
  local script=(bash "$here/curl_compile.sh" "$server_url" "$certs/ca.pem" "$work/compile-script.bin")
  local ours_requests script_requests
  checked_run ours_requests 4 "$work/compile-ours.out" "${ours[@]}"
  checked_run script_requests 4 "$work/compile-script.out" "${script[@]}"
  same_requests "compile run" "$ours_requests" "$script_requests"
  cmp --silent "$work/compile-ours.out" "$work/compile-script.out" ||
    fail "tarnbuild and the script print different output"
  same_file "$work/compile-ours.bin" "$work/compile-source.bin"
  same_file "$work/compile-script.bin" "$work/compile-source.bin"
  stop_server
}

compile_figure() {
  head -c "$compile_binary_bytes" /dev/urandom >"$work/compile-source.bin"
  check_compile_contenders

  start_server compile -binary "$work/compile-source.bin" -polls "$compile_polls"
  local compile_ours=("$programs/tarnbuild" -user bench -pass BENCH_PASSWORD -url "$server_url"
                      -o "$work/compile-ours.bin")
  local compile_script=(bash "$here/curl_compile.sh" "$server_url" "$certs/ca.pem" "$work/compile-script.bin")
  measure_pair compile run "$compile_rounds" : no tarnbuild compile_ours script compile_script
  stop_server
}
