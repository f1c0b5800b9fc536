# Checks that the contenders did the same, complete work; any failure stops
# the run, since a figure of a contender that did less would mean nothing.
# Sourced by bench/run.

fail() {
  echo "bench: $*" >&2
  exit 1
}

# Waits until the server has logged `count` requests after line `from`.
wait_for_requests() {
  local from=$1 count=$2
  for _ in $(seq 100); do
    (($(log_length) - from >= count)) && return 0
    sleep 0.02
  done
  fail "the server logged $(($(log_length) - from)) requests, expected $count"
}

# Runs a contender once with standard output into `output`; returns the
# requests it made (as requests_since shows them) in the variable named by
# `requests_variable`.
checked_run() {
  local requests_variable=$1 expected_requests=$2 output=$3
  shift 3
  local mark
  mark=$(log_length)
  "$@" >"$output" 2>>"$work/commands.log" || fail "check run failed: $*"
  wait_for_requests "$mark" "$expected_requests"
  printf -v "$requests_variable" '%s' "$(requests_since "$mark")"
}

same_requests() {
  local what=$1 ours=$2 theirs=$3
  [[ $ours == "$theirs" ]] || fail "$what: the requests differ:"$'\n'"ours:"$'\n'"$ours"$'\n'"theirs:"$'\n'"$theirs"
}

same_file() {
  cmp --silent "$1" "$2" || fail "$1 does not hold the bytes of $2"
}
