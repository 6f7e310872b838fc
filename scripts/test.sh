#!/usr/bin/env bash
# Installs what is missing, builds, runs the native tests (ctest) and the
# module tests (pytest). Exits non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libgtest-dev python3-pytest python3-psutil python3-cpuinfo \
    xvfb x11-utils xauth util-linux
build
status=0
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)") || status=1
HOSTCAPS_BUILD_DIR="$BUILD" PYTHONPATH="$BUILD/python" "$PYTHON" -m pytest -q -p no:cacheprovider "$ROOT/tests/python" || status=1
if [ $status -eq 0 ]; then echo "hostcaps: all tests passed"; else echo "hostcaps: TESTS FAILED"; fi
exit $status
