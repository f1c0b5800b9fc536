# Measuring runs of a command. Sourced by bench/run.

# The arguments as one command line for hyperfine's --shell=none, each
# argument in single quotes (none holds one).
command_line() {
  local argument line=""
  for argument in "$@"; do line+="'$argument' "; done
  printf '%s' "$line"
}

# Times one run with hyperfine: records wall time, user and system CPU time
# and their sum (seconds).
time_run() {
  local figure=$1 case=$2 contender=$3
  shift 3
  hyperfine --shell=none --runs 1 --style none --export-json "$work/hyperfine.json" \
    "$(command_line "$@")" >/dev/null 2>>"$work/hyperfine.log" ||
    fail "$contender failed under hyperfine (see $work/hyperfine.log): $*"
  local wall user system
  read -r wall user system < <(jq -r '.results[0] | [.times[0], .user, .system] | @tsv' "$work/hyperfine.json")
  record "$figure" "$case" "$contender" wall "$wall"
  record "$figure" "$case" "$contender" user "$user"
  record "$figure" "$case" "$contender" system "$system"
  record "$figure" "$case" "$contender" cpu "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
}

# Peak resident memory of one run, from /usr/bin/time -v (KiB).
memory_run() {
  local figure=$1 case=$2 contender=$3
  shift 3
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>>"$work/commands.log" ||
    fail "$contender failed (see $work/commands.log and $work/time.txt): $*"
  record "$figure" "$case" "$contender" rss_kib \
    "$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")"
}

# One measured run of a contender: `prepare`, a timed run, its counts, and
# with MEMORY "yes" another prepared run under /usr/bin/time.
measure_one() {
  local figure=$1 case=$2 prepare=$3 memory=$4 name=$5
  shift 5
  $prepare
  time_run "$figure" "$case" "$name" "$@"
  record_counts "$figure" "$case" "$name"
  if [[ $memory == yes ]]; then
    $prepare
    memory_run "$figure" "$case" "$name" "$@"
    record_counts "$figure" "$case" "$name-memory-run"
  fi
}

# Runs two contenders `rounds` times, alternating which goes first:
#   measure_pair FIGURE CASE ROUNDS PREPARE MEMORY NAME_A ARRAY_A NAME_B ARRAY_B
# PREPARE is a command run before each run (":" for none); ARRAY_A and
# ARRAY_B name arrays holding the two command lines.
measure_pair() {
  local figure=$1 case=$2 rounds=$3 prepare=$4 memory=$5 first_name=$6 second_name=$8
  local -n first_ref=$7 second_ref=$9
  local -a first_command=("${first_ref[@]}") second_command=("${second_ref[@]}")
  local round
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
      measure_one "$figure" "$case" "$prepare" "$memory" "$first_name" "${first_command[@]}"
      measure_one "$figure" "$case" "$prepare" "$memory" "$second_name" "${second_command[@]}"
    else
      measure_one "$figure" "$case" "$prepare" "$memory" "$second_name" "${second_command[@]}"
      measure_one "$figure" "$case" "$prepare" "$memory" "$first_name" "${first_command[@]}"
    fi
  done
}
