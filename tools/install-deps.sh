#!/usr/bin/env bash
# Installs whatever Debian packages are missing. "run" needs what builds the
# program, "test" adds what builds and checks the tests and benchmarks.
set -euo pipefail
build_pkgs=(cmake ninja-build g++ pkg-config libsdl2-dev libtcc-dev zlib1g-dev libzip-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev binutils-sh-elf gcc-sh4-linux-gnu
           twolame mpg123 zip pngcheck xvfb openbox python3 libpng-dev clang-format)
want=("${build_pkgs[@]}")
if [ "${1:-run}" = "test" ]; then
  want+=("${test_pkgs[@]}")
fi
missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
