#!/usr/bin/env bash
# The compile run as a user's shell script does it without tarnbuild: one
# curl process per request, one jq process to decode each answer, the same
# requests as tarnbuild (headers, bodies, order) and the same standard output
# (the warnings and errors, then the final status).
#
#   curl_compile.sh BASE_URL CA_FILE OUTPUT_FILE
#
# The user and password come from BENCH_USER and BENCH_PASSWORD.
set -euo pipefail
base=$1 ca_file=$2 output=$3

request=(curl --silent --show-error --fail --cacert "$ca_file" --user "$BENCH_USER:$BENCH_PASSWORD"
         --header 'Accept-Encoding: gzip' --user-agent 'tarnlink/0.1')

# The messages tarnbuild prints, then one tab-separated line:
# complete, success, status, binary, program. (A jq program: $ is jq's.)
# shellcheck disable=SC2016
decode='.result.data as $data
  | (($data.new_messages // [])[]
     | select(.message != "" and (.severity == "error" or .severity == "warning" or .type == "Error"))
     | if .severity == "error" or .severity == "warning"
       then "\(.file // ""):\(.line // ""): \(.severity):\(.message)"
       else .message end),
    ([$data.task_complete, $data.compilation_success, $data.task_status, $data.binary, $data.program]
     | map(tostring) | join("\t"))'

answer=$("${request[@]}" --data-raw 'platform=mbed-lpc1768&program=mbed_blinky' "${base}tasks/compiler/start/")
task=$(jq -r '.result.data.task_id' <<<"$answer")

while :; do
  answer=$("${request[@]}" "${base}tasks/compiler/output/$task")
  decoded=$(jq -r "$decode" <<<"$answer")
  if [[ $decoded == *$'\n'* ]]; then printf '%s\n' "${decoded%$'\n'*}"; fi
  IFS=$'\t' read -r complete success status binary program <<<"${decoded##*$'\n'}"
  [[ $complete == true ]] && break
  sleep 3
done

printf '%s\n' "$status"
[[ $success == true ]] || exit 1
"${request[@]}" --get --data-urlencode "binary=$binary" --data-urlencode "program=$program" \
  --data-urlencode "task_id=$task" --output "$output" "${base}tasks/compiler/bin/"
