#!/bin/sh
# Installs the Debian packages that are missing: those the build and the demo need (the Python
# module is built for Debian's own python3, whose NumPy and pybind11 these are; tessera bake runs
# on its Dask distributed and shows its progress with tqdm), and with the argument "test" also
# those only the tests, benchmarks and fuzzing need.
# Usage: scripts/install-deps.sh [test]
set -eu
packages="cmake ninja-build g++ make binutils pkg-config libopenimageio-dev openimageio-tools
  libopenexr-dev
  libpugixml-dev libcli11-dev zlib1g-dev fonts-dejavu-core git python3 python3-dev python3-numpy
  pybind11-dev nlohmann-json3-dev python3-distributed python3-tqdm libcpp-httplib-dev"
if [ "${1:-}" = "test" ]; then
  packages="$packages libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-dev
  clang-format libxml2-utils libnoise-dev jq python3-pytest python3-openimageio
  chromium chromium-driver python3-selenium"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
