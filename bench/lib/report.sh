# The report of a run in Markdown: the machine, then each figure against its
# goal. Sourced by bench/run.

machine_description() {
  local cpu memory
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  cat <<TEXT
- Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; $memory of memory
- System: Debian $(cat /etc/debian_version), kernel $(uname -r)
- Compiler: $(g++ --version | head -n1); Release build (-O3)
- Tools: $(curl --version | head -n1 | cut -d' ' -f1-5); $(jq --version); $(hyperfine --version)
TEXT
}

repository_report() {
  local f=repository c=post
  local ratio_wall ratio_rss
  ratio_wall=$(ratio_of $f $c tarnrepo curl wall)
  ratio_rss=$(ratio_of $f $c tarnrepo curl rss_kib)
  cat <<TEXT
### 1. Repository creation: tarnrepo against one identical POST by curl, over TLS

$(series $f $c tarnrepo wall | wc -l) runs of each, alternating; median [min – max]. Both send the same
request (checked: headers and body byte for byte).

| measure | tarnrepo | curl | ratio | goal | |
|---|---|---|---|---|---|
| wall time (ms) | $(spread_of $f $c tarnrepo wall 1000 1) | $(spread_of $f $c curl wall 1000 1) | $ratio_wall | ≤ 1.0 | $(verdict "$ratio_wall" "<=" 1.0) |
| peak resident memory (MiB) | $(spread_of $f $c tarnrepo rss_kib 0.0009765625 1) | $(spread_of $f $c curl rss_kib 0.0009765625 1) | $ratio_rss | ≤ 1.0 | $(verdict "$ratio_rss" "<=" 1.0) |
| CPU time, user + system (ms) | $(spread_of $f $c tarnrepo cpu 1000 1) | $(spread_of $f $c curl cpu 1000 1) | $(ratio_of $f $c tarnrepo curl cpu) | | |
| TCP connections / TLS handshakes per run | $(distinct_of $f $c tarnrepo connections) / $(distinct_of $f $c tarnrepo handshakes) | $(distinct_of $f $c curl connections) / $(distinct_of $f $c curl handshakes) | | | |
TEXT
}

compile_report() {
  local f=compile c=run
  local ratio_cpu connections
  ratio_cpu=$(ratio_of $f $c tarnbuild script cpu)
  connections=$(distinct_of $f $c tarnbuild connections)
  cat <<TEXT
### 2. Compile run: tarnbuild against a script of curl and jq calls

A start, polls 3 s apart until the task completes at poll $compile_polls, and the download
of a $((compile_binary_bytes / 1024)) KiB binary;
the script runs one curl process per request and one jq process per answer
(bench/curl_compile.sh). $(series $f $c tarnbuild cpu | wc -l) runs of each, alternating; median [min – max].
Both make the same requests in the same order and print the same output
(checked on a run with two polls).

| measure | tarnbuild | curl + jq script | ratio | goal | |
|---|---|---|---|---|---|
| CPU time, user + system (ms) | $(spread_of $f $c tarnbuild cpu 1000 1) | $(spread_of $f $c script cpu 1000 1) | $ratio_cpu | ≤ 0.25 | $(verdict "$ratio_cpu" "<=" 0.25) |
| user CPU time (ms) | $(spread_of $f $c tarnbuild user 1000 1) | $(spread_of $f $c script user 1000 1) | $(ratio_of $f $c tarnbuild script user) | | |
| system CPU time (ms) | $(spread_of $f $c tarnbuild system 1000 1) | $(spread_of $f $c script system 1000 1) | $(ratio_of $f $c tarnbuild script system) | | |
| wall time (s) | $(spread_of $f $c tarnbuild wall 1 2) | $(spread_of $f $c script wall 1 2) | | | |
| requests per run | $(distinct_of $f $c tarnbuild requests) | $(distinct_of $f $c script requests) | | | |
| TCP connections per run | $connections | $(distinct_of $f $c script connections) | | 1 | $([[ $connections == 1 ]] && echo met || echo missed) |
| TLS handshakes per run (of them resumed) | $(distinct_of $f $c tarnbuild handshakes) ($(distinct_of $f $c tarnbuild resumed)) | $(distinct_of $f $c script handshakes) ($(distinct_of $f $c script resumed)) | | | |
TEXT
}

download_report() {
  local startup_mib limit_mib mib
  startup_mib=$(median_of download startup tarnbuild rss_kib 0.0009765625 1)
  limit_mib=$(awk -v s="$startup_mib" 'BEGIN { printf "%.1f", s + 32 }')
  cat <<TEXT
### 3. Downloading a binary of $(sizes_text) MiB: tarnbuild against curl -o

tarnbuild runs a start, one poll (which reports completion) and the download,
on one connection; curl makes the download request alone (the same request:
checked). $(series "download${download_sizes_mib[0]}" new tarnbuild wall | wc -l) timed runs and as many memory runs of each per case and size,
alternating; median [min – max]. Before each run the output file is set up
(removed, or a copy of the differing or identical file) and \`sync\` is run.
tarnbuild's memory goal is its start-up size (its peak for a 1 KiB download:
$(spread_of download startup tarnbuild rss_kib 0.0009765625 1) MiB) plus 32 MiB, whatever the binary's size.
TEXT
  for mib in "${download_sizes_mib[@]}"; do
    download_size_report "download$mib" "$mib" "$limit_mib"
  done
}

# "256 and 1024" for the sizes measured.
sizes_text() {
  local text="" mib
  for mib in "${download_sizes_mib[@]}"; do text+="${text:+ and }$mib"; done
  printf '%s' "$text"
}

download_size_report() {
  local f=$1 mib=$2 limit_mib=$3 case ratio rss_mib
  cat <<TEXT

#### $mib MiB

| output file | tarnbuild wall (s) | curl -o wall (s) | ratio | goal | |
|---|---|---|---|---|---|
TEXT
  for case in new differing identical; do
    ratio=$(ratio_of $f $case tarnbuild curl wall)
    echo "| $case | $(spread_of $f $case tarnbuild wall 1 3) | $(spread_of $f $case curl wall 1 3) | $ratio | ≤ 1.1 | $(verdict "$ratio" "<=" 1.1) |"
  done
  cat <<TEXT

| output file | tarnbuild peak RSS (MiB) | limit: start-up + 32 MiB | | curl peak RSS (MiB) | tarnbuild CPU (s) | curl CPU (s) |
|---|---|---|---|---|---|---|
TEXT
  for case in new differing identical; do
    rss_mib=$(median_of $f $case tarnbuild rss_kib 0.0009765625 1)
    echo "| $case | $(spread_of $f $case tarnbuild rss_kib 0.0009765625 1) | $limit_mib | $(verdict "$rss_mib" "<=" "$limit_mib") | $(spread_of $f $case curl rss_kib 0.0009765625 1) | $(median_of $f $case tarnbuild cpu 1 3) | $(median_of $f $case curl cpu 1 3) |"
  done
}

decode_report() {
  local f=decode c=$decode_messages ratio
  ratio=$(ratio_of $f $c DecodeIntoResponse ParseIntoDom mbps)
  cat <<TEXT
### 4. Decoding a status answer of $decode_messages messages ($(median_of $f $c DecodeIntoResponse text_bytes 0.00000095367431640625 2) MiB)

Google Benchmark, $(series $f $c DecodeIntoResponse mbps | wc -l) repetitions of each, randomly interleaved; MB/s
(10^6 bytes of JSON text a second), median [min – max].

| decoder | MB/s | ratio | goal | |
|---|---|---|---|---|
| tarnlink::decodeJson into a Response | $(spread_of $f $c DecodeIntoResponse mbps 1 1) | $ratio | ≥ 1.0 | $(verdict "$ratio" ">=" 1.0) |
| nlohmann::json::parse into a DOM | $(spread_of $f $c ParseIntoDom mbps 1 1) | | | |
TEXT
}

# The whole report of this run.
report() {
  cat <<TEXT
## Run of $run_date ($mode)

$(machine_description)
- Load (uptime) at the start: $load_at_start
- Load (uptime) at the end: $load_at_end
- Other engineers build and fuzz on this machine: figures move between runs.

$(repository_report)

$(compile_report)

$(download_report)

$(decode_report)

$(startup_report)
TEXT
}

# Replaces what stands between the begin and end markers of `file` with
# standard input, keeping the text around them; without the markers, appends
# them with the block between.
replace_marked_block() {
  local file=$1 begin='<!-- bench/run: results begin -->' end='<!-- bench/run: results end -->'
  local block=$work/results-block.md
  cat >"$block"
  if [[ ! -f $file ]] || ! grep -qxF "$begin" "$file"; then
    { echo "$begin"; cat "$block"; echo "$end"; } >>"$file"
    return
  fi
  awk -v begin="$begin" -v end="$end" -v block="$block" '
    $0 == begin { print; while ((getline line < block) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }' "$file" >"$file.new"
  mv "$file.new" "$file"
}
