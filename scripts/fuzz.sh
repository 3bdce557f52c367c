#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer (and AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time from its seeds: the custom-condition evaluator, and the
# network-file reader (seeded with the examples and with small bombs and amplifiers from
# tests/fuzz/network-seeds: doubling search paths and archives, deep nesting, long strings, big
# arrays, gzip bombs, and each construct of the reader: inline and delayed archives, conditions,
# declarations, shared handles, binary RIB; guided by a dictionary of the format's words and
# binary codes; every input that reads is read again in binary form). Every target runs with a
# memory limit (-rss_limit_mb) and a time limit per input (-timeout), so that an input that
# exhausts memory or time is a finding.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS_PER_TARGET
set -eu
build=${1:-build-fuzz}
seconds=${2:-30}
mkdir -p "$build"
flags="-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"
# The namespaced include root the CMake build makes (<tessera/framework/...>).
mkdir -p "$build/include/tessera"
for dir in framework fractal nodes; do ln -sfn "$PWD/$dir" "$build/include/tessera/$dir"; done
flags="$flags -I$build/include"

clang++ $flags -Itests/fuzz nodes/switches/condition.cpp \
  tests/fuzz/condition_fuzz.cpp -o "$build/condition_fuzz"
# The whole runtime, as the host links it (the plug-in folders only matter to a real host); the
# image library it loads on first use is never needed to read networks.
clang++ $flags -Ihost/runtime \
  -DTESSERA_BUILD_PLUGIN_DIR='"/nonexistent"' -DTESSERA_INSTALL_PLUGIN_DIR='"lib/plugins"' \
  $(ls host/runtime/*.cpp | grep -v _test.cpp) tests/fuzz/network_fuzz.cpp \
  -ldl -lpthread -lz -o "$build/network_fuzz"

# run NAME MAX_LEN SEEDS [FLAG]: fuzzes for the given time; new inputs go to the build folder's
# corpus (the first folder named), never to the seeds. Prints the log's tail on a finding.
run() {
  name=$1 max_len=$2 seeds=$3 extra=${4:-}
  corpus="$build/$name-corpus"
  mkdir -p "$corpus"
  "$build/${name}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 $extra "$corpus" "$seeds" 2> "$build/$name.log" || {
    tail -n 60 "$build/$name.log"
    echo "$name fuzzing failed"
    exit 1
  }
  grep -E "stat::number_of_executed_units" "$build/$name.log" | tail -n 1
  echo "$name fuzzing: clean for ${seconds} s"
}

run condition 262144 tests/fuzz/seeds
seeds="$build/network-seeds"
mkdir -p "$seeds"
cp examples/*.rib examples/scenes/*.rib tests/fuzz/network-seeds/* "$seeds/"
run network 65536 "$seeds" -dict=tests/fuzz/network.dict
