#!/bin/sh
# Prints the performance table of docs/performance.md in Markdown: every node at its defaults on
# the coherent and the incoherent batch (single thread), the Worley nodes on the dense one too,
# the peer lines, and the host's shade functions per call. Each figure is the fastest of its runs
# (TABLE_RUNS=N runs of the benchmark program, each with --benchmark_repetitions=M if given), the
# one the machine disturbed least.
# Usage: scripts/performance-table.sh [BUILD_DIR] [benchmark options...]
#   e.g. TABLE_RUNS=3 scripts/performance-table.sh build --benchmark_min_time=0.5
# Needs jq. The machine's load is printed with the table: figures taken under load run slow.
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
bench="$build/bench/tessera_bench"
[ -x "$bench" ] || { echo "no $bench: build it first (make build)" >&2; exit 1; }
command -v jq > /dev/null || { echo "needs jq (scripts/install-deps.sh test)" >&2; exit 1; }
runs=${TABLE_RUNS:-1}
json=$(mktemp)
one=$(mktemp)
all=$(mktemp)
trap 'rm -f "$json" "$one" "$all"' EXIT

filter='^BM_[A-Za-z0-9_]+/((in)?coherent|dense)/real_time/threads:1$|^BM_(Point|Float|Vector)?CellNoise$|^BM_Noise$'
load=$(uptime | sed 's/.*load average: //')
# TABLE_RUNS=N runs the whole program N times, one after the other: a virtual machine's speed
# drifts for minutes at a time, so repetitions within one run can all fall in a slow spell.
run=0
while [ "$run" -lt "$runs" ]; do
  "$bench" --benchmark_filter="$filter" --benchmark_format=json --benchmark_min_time=0.2 "$@" \
    > "$one"
  cat "$one" >> "$all"
  run=$((run + 1))
done
jq -s '{benchmarks: map(.benchmarks[])}' "$all" > "$json"

echo "Load averages (1, 5, 15 min) before the run: $load."
echo
echo "| node | coherent ns/pt | incoherent ns/pt | dense ns/pt | calls/pt | ratio coherent | ratio incoherent |"
echo "|---|---:|---:|---:|---:|---:|---:|"
# One row per node, the peers last: ns per point on each batch, calls per point and ratio on the
# coherent and incoherent ones (empty where absent); calls per point once when both make as many.
jq -r '
  [.benchmarks[] | select(.run_type != "aggregate")
   | (.name | capture("^BM_(?<node>[^/]+)/(?<kind>coherent|incoherent|dense)/")) as $m
   | {node: $m.node, kind: $m.kind, ns: .ns_per_point, calls: .calls_per_point, ratio: .ratio}]
  | group_by(.node) | sort_by(.[0].node | startswith("peer_"))[]
  | (map(select(.kind == "coherent")) | min_by(.ns) // {}) as $c
  | (map(select(.kind == "incoherent")) | min_by(.ns) // {}) as $i
  | (map(select(.kind == "dense")) | min_by(.ns) // {}) as $d
  | [.[0].node, $c.ns, $i.ns, $d.ns, $c.calls, $i.calls, $c.ratio, $i.ratio]
  | map(if . == null then "" else tostring end) | @tsv' "$json" |
  awk -F '\t' '
    function num(v, digits) { return v == "" ? "" : sprintf("%." digits "f", v) }
    {
      calls = num($5, 2)
      if ($6 != "" && num($6, 2) != calls) calls = calls " / " num($6, 2)
      node = $1
      if (node ~ /^peer_/) { sub(/^peer_/, "", node); gsub(/_/, " ", node); node = node " (peer)" }
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", node, num($2, 1), num($3, 1),
        num($4, 1), calls, num($7, 2), num($8, 2)
    }'
echo
echo "| shade function | ns/call |"
echo "|---|---:|"
jq -r '[.benchmarks[] | select(.run_type != "aggregate" and .ns_per_call != null)]
       | group_by(.run_name) | map(min_by(.ns_per_call)) | sort_by(.family_index)[]
       | [(.run_name | sub("^BM_"; "")), .ns_per_call] | @tsv' "$json" |
  awk -F '\t' '{ printf "| `%s` | %.1f |\n", $1, $2 }'
