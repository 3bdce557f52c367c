#!/bin/sh
# Compiles each misuse in misuse.cpp and checks that the compiler refuses it with the expected
# message. Usage: run.sh COMPILER SOURCE_DIR INCLUDE_ROOT
set -u
cxx=$1
src=$2
inc=$3  # the build tree's include root, where <tessera/...> names resolve
status=0
check() {
  out=$("$cxx" -std=c++17 -fsyntax-only -DCHECK="$1" -I"$inc" \
    "$src/tests/compile_checks/misuse.cpp" 2>&1)
  if [ $? -eq 0 ]; then
    echo "check $1 ($2): compiled, but must not"
    status=1
  elif ! printf '%s' "$out" | grep -q "$2"; then
    echo "check $1: refused without the message \"$2\":"
    printf '%s\n' "$out" | grep error | head -n 3
    status=1
  else
    echo "check $1: refused: $2"
  fi
}
# The one that must compile: the checks below fail for their own reason only.
if ! "$cxx" -std=c++17 -fsyntax-only -DCHECK=0 -I"$inc" \
    "$src/tests/compile_checks/misuse.cpp"; then
  echo "the well-formed case does not compile"
  exit 1
fi
check 1 "read once per batch: use uniform"
check 2 "read per point: use varying"
check 3 "no parameter of that name"
check 4 "needs a name of its own"
check 5 "outputs first"
check 6 "a generator adapter has static Value point"
check 7 "the block's parameters must appear in the table"
# The lane code and the host's floors built from the portable forms alone, with
# TESSERA_PORTABLE_LANES: what a processor without SSE2 builds.
for source in tests/compile_checks/portable_lanes.cpp host/runtime/shade_functions.cpp; do
  if "$cxx" -std=c++17 -c -o /dev/null -Wall -Wextra -Werror -Wno-psabi -DTESSERA_PORTABLE_LANES \
      -I"$inc" -I"$src/host/runtime" "$src/$source"; then
    echo "portable lanes: $source builds"
  else
    echo "portable lanes: $source does not build"
    status=1
  fi
done
exit $status
