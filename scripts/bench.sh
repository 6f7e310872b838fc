#!/usr/bin/env bash
# Builds, then runs every benchmark in bench/ and prints its figures.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" python3-psutil python3-cpuinfo python3-joblib xvfb x11-utils x11-xserver-utils xserver-xorg-core \
    xserver-xorg-video-dummy weston pci.ids
build_for_use
for bench in "$ROOT"/bench/bench_*.py; do
    echo "== $(basename "$bench")"
    HOSTCAPS_BUILD_DIR="$BUILD" "$PYTHON" "$bench"
done
