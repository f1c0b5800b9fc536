# Figure 1: one repository creation over TLS, tarnrepo against one identical
# POST made by curl: wall time and peak resident memory. Sourced by bench/run.

repository_figure() {
  : >"$work/empty.bin"
  start_server repository -binary "$work/empty.bin"
  local repo_ours=("$programs/tarnrepo" -user bench -pass BENCH_PASSWORD -url "$server_url" -name bench-repo)
  local repo_curl=("${curl_request[@]}" --data-raw 'description=bench-repo&name=bench-repo&repotype=prog&visibility=private'
                   "${server_url}repo/")

  local ours_requests curl_requests
  checked_run ours_requests 1 "$work/repo-ours.out" "${repo_ours[@]}"
  checked_run curl_requests 1 "$work/repo-curl.out" "${repo_curl[@]}"
  same_requests "repository creation" "$ours_requests" "$curl_requests"
  grep -qxF "$server_origin/users/bench/code/bench-repo/" "$work/repo-ours.out" ||
    fail "tarnrepo did not print the repository's address"
  jq -e '.created_repository_url' "$work/repo-curl.out" >/dev/null || fail "curl did not get the repository's address"
  previous_counters=$(read_counters)

  measure_pair repository post "$repo_rounds" : yes tarnrepo repo_ours curl repo_curl
  stop_server
}
