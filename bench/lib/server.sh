# Starting and stopping bench_server, and reading its counters. Sourced by
# bench/run; one server runs at a time.

server_pid=""

# Starts bench_server for the account BENCH_USER with the given options;
# sets server_url, server_origin, server_log and the counters baseline.
start_server() {
  local name=$1
  shift
  server_log=$work/server-$name.log
  local first_line=$work/server-$name.url
  : >"$first_line"
  "$bench_bin/bench_server" -certs "$certs" -user "$BENCH_USER" -pass BENCH_PASSWORD "$@" \
    >"$first_line" 2>"$server_log" &
  server_pid=$!
  for _ in $(seq 200); do
    [[ -s $first_line ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  server_url=$(head -n1 "$first_line")
  if [[ $server_url != https://* ]]; then
    echo "bench: bench_server did not start:" >&2
    cat "$server_log" >&2
    exit 1
  fi
  server_origin=${server_url%/api/v2/}
  previous_counters=$(read_counters)
}

stop_server() {
  [[ -n $server_pid ]] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# "connections handshakes resumed requests" since the server started.
read_counters() {
  curl --silent --show-error --fail --cacert "$certs/ca.pem" "$server_origin/bench/counters" |
    jq -r '[.connections, .tls_handshakes, .tls_resumed, .requests] | @tsv'
}

# Records what the run since the last call cost the server: connections, TLS
# handshakes (and resumed ones) and requests. Each reading of the counters
# makes one connection, handshake and request itself, counted in its own
# reading: one of each is taken off.
record_counts() {
  local figure=$1 case=$2 contender=$3 now c0 h0 r0 q0 c1 h1 r1 q1
  now=$(read_counters)
  read -r c0 h0 r0 q0 <<<"$previous_counters"
  read -r c1 h1 r1 q1 <<<"$now"
  record "$figure" "$case" "$contender" connections $((c1 - c0 - 1))
  record "$figure" "$case" "$contender" handshakes $((h1 - h0 - 1))
  record "$figure" "$case" "$contender" resumed $((r1 - r0))
  record "$figure" "$case" "$contender" requests $((q1 - q0 - 1))
  previous_counters=$now
}

# The requests the server logged after line `from`, without their connection
# numbers, task ids (32 hexadecimal digits) and port, so two contenders'
# requests can be compared.
requests_since() {
  tail -n +"$(($1 + 1))" "$server_log" |
    sed -E 's/^request conn=[0-9]+ //; s/[0-9a-f]{32}/TASK-ID/g; s/Host: 127\.0\.0\.1:[0-9]+/Host: 127.0.0.1/'
}

# The target (path and query) of the last logged request whose target
# begins with `prefix`.
last_target() {
  awk -v prefix="$1" 'index($4, prefix) == 1 { target = $4 } END { print target }' "$server_log"
}

log_length() {
  wc -l <"$server_log"
}
