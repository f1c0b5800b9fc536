# Figure 4: decoding a large status answer into a Response, against parsing
# the same text into a DOM with nlohmann::json (Google Benchmark), in MB/s
# (10^6 bytes of JSON text a second). Sourced by bench/run.

decode_figure() {
  local json=$work/decode.json
  "$bench_bin/decode_benchmark" --benchmark_filter="/${decode_messages}\$" \
    --benchmark_repetitions="$decode_repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time="$decode_min_time" --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>>"$work/commands.log"
  jq -e '[.benchmarks[] | select(.error_occurred)] | length == 0' "$json" >/dev/null ||
    fail "decode benchmark: $(jq -r '[.benchmarks[] | select(.error_occurred) | .error_message] | join("; ")' "$json")"
  local name mbps bytes
  while read -r name mbps bytes; do
    record decode "$decode_messages" "$name" mbps "$mbps"
    record decode "$decode_messages" "$name" text_bytes "$bytes"
  done < <(jq -r '.benchmarks[] | select(.run_type == "iteration")
                  | [(.name | split("/")[0]), .bytes_per_second / 1e6, .text_bytes] | @tsv' "$json")
}
