#!/bin/sh
# Renders every example network into out/ and prints the paths. tessera reads a network's
# "# render: ARGS" line itself; the textures that "# bake:" lines ask for are baked into
# out/textures first (scripts/bake-textures.sh), where the texture examples' search path looks.
set -eu
build=${1:-build}
tessera="$build/host/tessera/tessera"
mkdir -p out
scripts/bake-textures.sh "$build" out/textures
for net in examples/*.rib; do
  name=$(basename "$net" .rib)
  "$tessera" render "$net" -o "out/$name.png" --size 512x512 --samples 2
  echo "out/$name.png"
done
"$tessera" swatches -o out/swatches.png
echo "out/swatches.png"
echo "tessera is $tessera (or install it: make install PREFIX=~/.local)"
if [ -d "$build/python/tessera" ]; then
  echo "import tessera from Python: PYTHONPATH=$PWD/$build/python /usr/bin/python3"
fi
