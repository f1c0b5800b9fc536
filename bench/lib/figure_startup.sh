# Figure 5: start-up. The repository creation of figure 1 by the release
# archive's tarnrepo (static, its libcurl trimmed to HTTP and HTTPS), against
# the same POST by curl, with the dynamic build beside it (linked as the
# Debian package is: the system's libcurl, OpenSSL and zlib). The exchange
# costs what curl's does, so the difference is start-up. Sourced by bench/run;
# skipped when scripts/release has not built the x86_64 programs.

startup_release_program() {
  local found
  [[ -d "$PWD/build-release/linux-x86_64/stage" ]] || return 0
  found=$(find "$PWD/build-release/linux-x86_64/stage" -path '*/bin/tarnrepo' -type f | head -n 1)
  printf '%s\n' "$found"
}

startup_figure() {
  local release_tarnrepo
  release_tarnrepo=$(startup_release_program)
  if [[ -z $release_tarnrepo ]]; then
    echo "bench: no release program (scripts/release linux-x86_64 builds it): start-up figure skipped"
    startup_measured=no
    return
  fi
  startup_measured=yes
  : >"$work/empty.bin"
  start_server startup -binary "$work/empty.bin"
  local common=(-user bench -pass BENCH_PASSWORD -url "$server_url" -name bench-repo)
  local repo_release=("$release_tarnrepo" "${common[@]}") repo_dynamic=("$programs/tarnrepo" "${common[@]}")
  local repo_curl=("${curl_request[@]}" --data-raw 'description=bench-repo&name=bench-repo&repotype=prog&visibility=private'
                   "${server_url}repo/")

  local release_requests curl_requests
  checked_run release_requests 1 "$work/startup-release.out" "${repo_release[@]}"
  checked_run curl_requests 1 "$work/startup-curl.out" "${repo_curl[@]}"
  same_requests "start-up figure" "$release_requests" "$curl_requests"
  grep -qxF "$server_origin/users/bench/code/bench-repo/" "$work/startup-release.out" ||
    fail "the release tarnrepo did not print the repository's address"
  previous_counters=$(read_counters)

  measure_pair startup post "$repo_rounds" : yes release repo_release curl repo_curl
  measure_pair startup post "$repo_rounds" : yes dynamic repo_dynamic curl repo_curl
  stop_server
}

startup_report() {
  local f=startup c=post
  if [[ $startup_measured != yes ]]; then
    printf '### 5. Start-up\n\nNot measured: no release program (scripts/release linux-x86_64 builds it).\n'
    return
  fi
  local wall_release rss_release wall_dynamic rss_dynamic
  wall_release=$(ratio_of $f $c release curl wall)
  rss_release=$(ratio_of $f $c release curl rss_kib)
  wall_dynamic=$(ratio_of $f $c dynamic curl wall)
  rss_dynamic=$(ratio_of $f $c dynamic curl rss_kib)
  cat <<TEXT
### 5. Start-up: the release tarnrepo (static) and the dynamic one (as packaged) against curl

The repository creation of figure 1, over TLS; $(series $f $c release wall | wc -l) runs of each program, alternating with
as many of curl; median [min – max]. The release program sends the same request as curl (checked).

| measure | release tarnrepo | dynamic tarnrepo | curl | release / curl | goal | | dynamic / curl |
|---|---|---|---|---|---|---|---|
| wall time (ms) | $(spread_of $f $c release wall 1000 1) | $(spread_of $f $c dynamic wall 1000 1) | $(spread_of $f $c curl wall 1000 1) | $wall_release | ≤ 0.75 | $(verdict "$wall_release" "<=" 0.75) | $wall_dynamic |
| peak resident memory (MiB) | $(spread_of $f $c release rss_kib 0.0009765625 1) | $(spread_of $f $c dynamic rss_kib 0.0009765625 1) | $(spread_of $f $c curl rss_kib 0.0009765625 1) | $rss_release | ≤ 1.0 | $(verdict "$rss_release" "<=" 1.0) | $rss_dynamic |
| CPU time, user + system (ms) | $(spread_of $f $c release cpu 1000 1) | $(spread_of $f $c dynamic cpu 1000 1) | $(spread_of $f $c curl cpu 1000 1) | $(ratio_of $f $c release curl cpu) | | | $(ratio_of $f $c dynamic curl cpu) |
TEXT
}
