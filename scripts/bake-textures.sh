#!/bin/sh
# Bakes the textures the examples read: every line "# bake: SOURCE.rib TEXTURE.tx [ARGS]" of an
# example renders examples/SOURCE.rib (with ARGS) into OUT_DIR/TEXTURE.tx. The examples are then
# rendered with --texture-path OUT_DIR.
# Usage: scripts/bake-textures.sh BUILD_DIR OUT_DIR
set -eu
build=${1:-build}
out=${2:-out/textures}
tessera="$build/host/tessera/tessera"
mkdir -p "$out"
sed -n 's/^# bake://p' examples/*.rib | while read -r source texture args; do
  # shellcheck disable=SC2086
  "$tessera" render "examples/$source" -o "$out/$texture" $args 2> /dev/null
done
