#!/bin/sh
# Installs the build into a scratch prefix, moves the prefix elsewhere, and uses the moved copy
# as a user would: the installed layout is complete, tessera starts and finds the installed
# plug-ins (never the build tree's), and every example renders with them; with PYTHON, the Python
# module imports from the moved prefix, finds the same plug-ins and renders, and tessera bake runs
# it.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [PYTHON]
set -eu
build=$1
source=$2
python=${3:-}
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
# Images and textures go through lib/libtessera_images.so, loaded on first use: tessera itself
# starts without OpenImageIO.
[ -e "$prefix/lib/libtessera_images.so" ] || fail "missing lib/libtessera_images.so"
! ldd "$prefix/bin/tessera" | grep -q OpenImageIO || fail "tessera links OpenImageIO at start"
where=$("$prefix/bin/tessera" info qnGrayCells --raw | head -n 1)
case "$where" in
  *"$prefix/lib/plugins/qnGrayCells.so"*) ;;
  *) fail "qnGrayCells is loaded from elsewhere: $where" ;;
esac
outside=$("$prefix/bin/tessera" nodes --json | jq -r '.nodes[].path' | grep -v -F "$prefix/lib/plugins/" || true)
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
# A texture baked and read back by the installed tree: gray cells' float output is one grey
# channel, so the colour read back is grey (the missing colour, 1.1 x (1, 0, 1) here, is not).
"$prefix/bin/tessera" render "$source/examples/gray_cells.rib" -o "$scratch/cells.tx" \
  --size 16x16 2> "$scratch/err" || fail "texture bake: $(cat "$scratch/err")"
printf 'Pattern "qnPxrTextureFractalizer" "t" "string filename" ["%s"]\n' "$scratch/cells.tx" \
  > "$scratch/tex.rib"
grey=$(printf 'x,y,z\n0.3,0.6,0\n' |
  "$prefix/bin/tessera" eval "$scratch/tex.rib" --show t:resultRGB 2> "$scratch/err" | tail -n 1)
echo "$grey" | awk -F, '$1 == $2 && $2 == $3 { ok = 1 } END { exit !ok }' ||
  fail "the baked texture read back as '$grey': $(cat "$scratch/err")"
# The node SDK: the example node builds against the moved installation and runs in its tessera.
cmake -S "$source/examples/sdk" -B "$scratch/sdk" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release > "$scratch/sdk.log" 2>&1 || fail "SDK configure: $(cat "$scratch/sdk.log")"
cmake --build "$scratch/sdk" > "$scratch/sdk.log" 2>&1 || fail "SDK build: $(cat "$scratch/sdk.log")"
sdk="--plugin-path $scratch/sdk/plugins"
# A studio's own build of the same source, plain -I against the installed headers with its own
# strict flags (GCC's -Wpsabi, on by default, included): both nodes compile without a warning.
for fractalized in "" -DTESSERA_FRACTALIZED; do
  # shellcheck disable=SC2086
  "${CXX:-c++}" -std=c++17 -O2 -Wall -Wextra -Werror -fPIC $fractalized -I"$prefix/include" \
    -c "$source/examples/sdk/studioStripes.cpp" -o "$scratch/plain.o" 2> "$scratch/err" ||
    fail "plain -I build of the SDK example $fractalized: $(cat "$scratch/err")"
done
# shellcheck disable=SC2086
"$prefix/bin/tessera" render "$source/examples/sdk/stripes.rib" -o "$scratch/stripes.png" \
  --size 24x24 $sdk 2> "$scratch/err" || fail "SDK example: $(cat "$scratch/err")"
# frequency 6, width 0.3: x = 0.01 lies in a stripe (0.06 < 0.3), x = 0.1 does not (0.6).
# shellcheck disable=SC2086
values=$(printf 'x,y,z\n0.01,0,0\n0.1,0,0\n' |
  "$prefix/bin/tessera" eval "$source/examples/sdk/stripes.rib" --show stripes:resultF $sdk)
[ "$values" = "$(printf 'stripes:resultF\n1\n0')" ] || fail "SDK example values: $values"
# shellcheck disable=SC2086
"$prefix/bin/tessera" info studioStripes $sdk | grep -q "How many stripes fit" ||
  fail "the SDK example's Args file is not read"
# The same source's fractalized twin: its own Args file with the layering pages, a render, and
# one untransformed layer (no rotation, no offset, frequency 1) giving the plain stripes' values.
# shellcheck disable=SC2086
"$prefix/bin/tessera" info studioStripesFractalizer $sdk | grep -q "Remap A" ||
  fail "the fractalized SDK example's Args file has no Remap A page"
# shellcheck disable=SC2086
"$prefix/bin/tessera" render "$source/examples/sdk/stripes_fractalized.rib" \
  -o "$scratch/stripes_fractalized.png" --size 24x24 $sdk 2> "$scratch/err" ||
  fail "fractalized SDK example: $(cat "$scratch/err")"
printf '%s\n' 'Pattern "studioStripesFractalizer" "f" "float frequency" [6] "float width" [0.3]' \
  '  "int fracLayers" [1] "float fracRotation" [0] "float fracOffset" [0]' > "$scratch/one.rib"
# shellcheck disable=SC2086
values=$(printf 'x,y,z\n0.01,0,0\n0.1,0,0\n' |
  "$prefix/bin/tessera" eval "$scratch/one.rib" --show f:resultF $sdk)
[ "$values" = "$(printf 'f:resultF\n1\n0')" ] || fail "fractalized SDK example values: $values"
# tessera serve finds the page installed under share/tessera/serve, not the source tree's: the
# installed tessera serves its installed index.html, asked over the loopback.
for f in index.html serve.js serve.css; do
  [ -e "$prefix/share/tessera/serve/$f" ] || fail "missing share/tessera/serve/$f"
done
if [ -n "$python" ]; then
  # Marked, so that the source tree's copy would not pass for it.
  echo "<!-- installed -->" >> "$prefix/share/tessera/serve/index.html"
  "$prefix/bin/tessera" serve "$source/examples" --port 0 > "$scratch/serve.out" 2>&1 &
  serving=$!
  "$python" -c '
import sys, time, urllib.request
for _ in range(100):
    line = open(sys.argv[1]).readline()
    if line.endswith("/\n"):
        break
    time.sleep(0.1)
page = urllib.request.urlopen(line.rsplit(" ", 1)[1].strip(), timeout=10).read()
assert page == open(sys.argv[2], "rb").read(), "not the installed page"
' "$scratch/serve.out" "$prefix/share/tessera/serve/index.html" 2> "$scratch/err" ||
    { kill "$serving"; fail "the installed tessera serve: $(cat "$scratch/err" "$scratch/serve.out")"; }
  kill "$serving"
  wait "$serving" || true
  # shellcheck disable=SC2016
  PYTHONPATH="$prefix/lib/python3/dist-packages" "$python" -c '
import sys, tessera
prefix = sys.argv[1]
assert tessera.__file__.startswith(prefix + "/"), tessera.__file__
host = tessera.Host()
assert host.plugin_path == [prefix + "/lib/plugins"], host.plugin_path
assert len(host.nodes()) == 24, host.nodes()
image = host.load(sys.argv[2]).render((16, 8))
assert image.shape == (8, 16, 3) and image.max() > 0
' "$prefix" "$source/examples/gray_cells.rib" 2> "$scratch/err" ||
    fail "the installed Python module: $(cat "$scratch/err")"
  # tessera bake runs the installed package's tessera.distributed, without PYTHONPATH, on one
  # local worker: a UDIM of 16 pixels in four tiles.
  "$prefix/bin/tessera" bake "$source/examples/gray_cells.rib" -o "$scratch/bake.<UDIM>.tx" \
    --udims 1002 --resolution 16 --tile 8 2> "$scratch/err" ||
    fail "the installed tessera bake: $(cat "$scratch/err")"
  [ -s "$scratch/bake.1002.tx" ] || fail "the installed tessera bake wrote no bake.1002.tx"
fi
# Without the image library, commands without images still run, and one that writes an image
# says in one line which file it could not load.
rm "$prefix/lib/libtessera_images.so"
"$prefix/bin/tessera" nodes > /dev/null || fail "nodes needs the image library"
if "$prefix/bin/tessera" render "$source/examples/gray_cells.rib" -o "$scratch/none.png" \
    2> "$scratch/err"; then fail "rendered an image without the image library"; fi
[ "$(wc -l < "$scratch/err")" -eq 1 ] && grep -q "libtessera_images.so" "$scratch/err" ||
  fail "the missing image library's message: $(cat "$scratch/err")"
# An EXR is written through lib/libtessera_exr.so (OpenEXR alone), not the image library.
[ -e "$prefix/lib/libtessera_exr.so" ] || fail "missing lib/libtessera_exr.so"
"$prefix/bin/tessera" render "$source/examples/gray_cells.rib" -o "$scratch/alone.exr" \
  --size 16x16 --quiet 2> "$scratch/err" ||
  fail "an EXR needs the image library: $(cat "$scratch/err")"
[ -s "$scratch/alone.exr" ] || fail "no alone.exr"
echo "installed, moved and rendered $count examples and the SDK examples from $prefix"
