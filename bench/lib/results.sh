# The measurements of one run: a tab-separated file of
#   figure  case  contender  metric  value
# and the statistics drawn from it. Sourced by bench/run.

record() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results_tsv"
}

# The values of one series, one a line.
series() {
  awk -F'\t' -v f="$1" -v c="$2" -v k="$3" -v m="$4" \
    '$1 == f && $2 == c && $3 == k && $4 == m { print $5 }' "$results_tsv"
}

# "median min max count" of the numbers on standard input.
summarize() {
  sort -g | awk '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "nan nan nan 0"; exit }
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      print median, v[1], v[NR], NR
    }'
}

# The median of a series times `scale`, with `decimals` decimals.
median_of() {
  local scale=$5 decimals=$6
  series "$1" "$2" "$3" "$4" | summarize | awk -v s="$scale" -v d="$decimals" '{ printf "%.*f", d, $1 * s }'
}

# "median [min – max]" of a series times `scale`, with `decimals` decimals.
spread_of() {
  local scale=$5 decimals=$6
  series "$1" "$2" "$3" "$4" | summarize |
    awk -v s="$scale" -v d="$decimals" '{ printf "%.*f [%.*f – %.*f]", d, $1 * s, d, $2 * s, d, $3 * s }'
}

# The distinct values of a count series, e.g. "1" or "11, 12".
distinct_of() {
  series "$1" "$2" "$3" "$4" | sort -g | uniq | paste -sd, - | sed 's/,/, /g'
}

# Median of series A over median of series B, with two decimals.
ratio_of() {
  local a b
  a=$(series "$1" "$2" "$3" "$5" | summarize | cut -d' ' -f1)
  b=$(series "$1" "$2" "$4" "$5" | summarize | cut -d' ' -f1)
  awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'
}

# "met" or "missed": whether `value` compares to `goal` as `relation` (<= or >=).
verdict() {
  awk -v v="$1" -v r="$2" -v g="$3" 'BEGIN {
    ok = (r == "<=") ? (v + 0 <= g + 0) : (v + 0 >= g + 0)
    print ((v == "nan") ? "no figure" : (ok ? "met" : "missed"))
  }'
}
