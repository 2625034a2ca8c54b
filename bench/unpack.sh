#!/usr/bin/env bash
# Unpacks a 1 GiB stored RAR package (a single archive and a set of five volumes) with
# ExtractArchive, every entry's size and CRC checked, and with `bsdtar -xf`, and prints both
# times side by side. The packages are made once and kept in the work folder for later runs.
#
# Usage: bench/unpack.sh [SIZE_MIB] [ROUNDS]   (defaults 1024 and 2)
# LDSOFT_BUILD_DIR names the build folder (default build); LDSOFT_BENCH_DIR the work folder
# (default /tmp/ldsoft-unpack-bench, which needs about three times SIZE_MIB free).
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
rounds=${2:-2}
build_dir=${LDSOFT_BUILD_DIR:-build}
work=${LDSOFT_BENCH_DIR:-/tmp/ldsoft-unpack-bench}
bench=$build_dir/bench/unpack_bench
[ -x "$bench" ] || { echo "bench: $bench is missing; build first (cmake --build $build_dir --target unpack_bench)" >&2; exit 1; }
command -v bsdtar >/dev/null || { echo "bench: bsdtar is missing (package libarchive-tools)" >&2; exit 1; }

"$bench" "$work" "$size_mib" "$rounds"
