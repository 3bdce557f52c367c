#!/bin/sh
# Installs the build into a scratch prefix, moves the prefix elsewhere, and uses the moved copy
# as a user would: the installed layout is complete, tessera starts and finds the installed
# plug-ins (never the build tree's), and every example renders with them.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessera-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/first" > /dev/null
mv "$scratch/first" "$scratch/moved"
prefix="$scratch/moved"
unset TESSERA_PLUGIN_PATH RMAN_RIXPLUGINPATH

for f in bin/tessera lib/plugins/qnGrayCells.so lib/plugins/Args/qnGrayCells.args \
         share/doc/tessera/README.md share/doc/tessera/nodes.md; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
for so in "$prefix"/lib/plugins/*.so; do
  node=$(basename "$so" .so)
  [ -e "$prefix/lib/plugins/Args/$node.args" ] || fail "$node has no Args file"
done

"$prefix/bin/tessera" --version > /dev/null || fail "the installed tessera does not start"
ldd "$prefix/bin/tessera" | grep libtessera_runtime | grep -q -F "$prefix/bin/../lib/" ||
  fail "the installed tessera does not use the installed runtime: $(ldd "$prefix/bin/tessera" | grep tessera)"
where=$("$prefix/bin/tessera" info qnGrayCells --raw | head -n 1)
case "$where" in
  *"$prefix/lib/plugins/qnGrayCells.so"*) ;;
  *) fail "qnGrayCells is loaded from elsewhere: $where" ;;
esac
outside=$("$prefix/bin/tessera" nodes --json | tr '{' '\n' | grep '"path"' | grep -v -F "\"path\": \"$prefix/lib/plugins/" || true)
[ -z "$outside" ] || fail "nodes from outside the prefix: $outside"

count=0
for net in "$source"/examples/*.rib; do
  name=$(basename "$net" .rib)
  extra=$(sed -n 's/^# render://p' "$net" | head -n 1)
  # shellcheck disable=SC2086
  "$prefix/bin/tessera" render "$net" -o "$scratch/$name.png" --size 24x24 $extra 2> "$scratch/err" ||
    fail "$name: $(cat "$scratch/err")"
  count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no example rendered"
echo "installed, moved and rendered $count examples from $prefix"
