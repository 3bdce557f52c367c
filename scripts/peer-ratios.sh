#!/bin/sh
# Prints the table of our nodes against FastNoiseLite (the peer lines BM_peer_fnl_*) in Markdown:
# each pair's ns per point, ours and the peer's, their ratio, and the ratio of each side's fastest
# repetition. Ours and the peer's lines run alternately in one program (random interleaving of
# RATIO_RUNS repetitions each, 5 by default), and each figure is the median of its repetitions: a
# virtual machine's speed drifts for minutes at a time, and alternating spreads the drift over
# both sides of every ratio.
# Usage: scripts/peer-ratios.sh [BUILD_DIR] [benchmark options...]
#   e.g. RATIO_RUNS=9 scripts/peer-ratios.sh build --benchmark_min_time=0.3
# Needs jq, and a build whose benchmark program has the peer lines (FastNoiseLite.h found).
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
bench="$build/bench/tessera_bench"
[ -x "$bench" ] || { echo "no $bench: build it first (make build)" >&2; exit 1; }
command -v jq > /dev/null || { echo "needs jq (scripts/install-deps.sh test)" >&2; exit 1; }
"$bench" --benchmark_list_tests | grep -q '^BM_peer_fnl_' ||
  { echo "$bench has no FastNoiseLite lines: FastNoiseLite.h was not found at configure" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT

# Each pair: our line's node (or the shade function), the peer's kind, and what is compared.
pairs='qnPxrWorley cellular cellular F2 - F1
qnPxrWorleyFractalizer cellular_fbm cellular FBm, 3 octaves
qnRidgedMF ridged Perlin ridged, 7 octaves
qnPxrFractalFractalizer fbm Perlin FBm, 6 octaves
Noise perlin Perlin, one octave (ours: the host'"'"'s Noise, a call per point)
NoiseBatch perlin Perlin, one octave (ours: the host'"'"'s batch noise, per point)'
ours=$(echo "$pairs" | awk '{print $1}' | grep -v '^Noise' | paste -sd'|')
filter="^BM_($ours)/[a-z]+/real_time/threads:1\$|^BM_peer_fnl_[a-z_]+/[a-z]+/real_time/threads:1\$|^BM_Noise\$|^BM_NoiseBatch/"

load=$(uptime | sed 's/.*load average: //')
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="${RATIO_RUNS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json \
  --benchmark_min_time=0.2 "$@" > "$json"

echo "Load averages (1, 5, 15 min) before the run: $load."
echo
echo "| ours | peer (FastNoiseLite) | batch | ours ns/pt | peer ns/pt | ratio | ratio of the fastest |"
echo "|---|---|---|---:|---:|---:|---:|"
# The median and the fastest ns per point of every line and batch (ns per call for the host's
# Noise, which runs on the coherent batch only, and for its batch form, per point of each batch).
# This machine runs any line at one of two speeds for seconds at a time (the same code a third
# faster or slower, whichever side of a pair it is): the ratio of medians can set one side's fast
# runs against the other's slow ones, while the ratio of the fastest sets best against best.
medians=$(jq -r '
  [.benchmarks[] | select(.run_type != "aggregate")
   | (.name | capture("^BM_(?<line>[^/]+)(/(?<batch>[a-z]+))?")) as $m
   | {line: $m.line, batch: ($m.batch // "coherent"), ns: (.ns_per_point // .ns_per_call)}]
  | group_by([.line, .batch])[]
  | (map(.ns) | sort) as $v
  | [.[0].line, .[0].batch, (if ($v | length) % 2 == 1 then $v[($v | length - 1) / 2]
                             else ($v[($v | length) / 2 - 1] + $v[($v | length) / 2]) / 2 end),
     $v[0]]
  | @tsv' "$json")
echo "$pairs" | while read -r node kind what; do
  for batch in coherent incoherent dense; do
    o=$(echo "$medians" | awk -v l="$node" -v b="$batch" -F '\t' '$1 == l && $2 == b {print $3, $4}')
    p=$(echo "$medians" | awk -v l="peer_fnl_$kind" -v b="$batch" -F '\t' '$1 == l && $2 == b {print $3, $4}')
    [ -n "$o" ] && [ -n "$p" ] || continue
    awk -v n="$node" -v w="$what" -v b="$batch" -v o="$o" -v p="$p" 'BEGIN {
      split(o, O, " "); split(p, P, " ")
      printf "| %s | %s | %s | %.1f | %.1f | %.2f | %.2f |\n", n, w, b, O[1], P[1], O[1] / P[1], O[2] / P[2] }'
  done
done
