#!/usr/bin/env bash
# Cross-builds the project for Windows with Debian's mingw-w64 and runs its
# native tests (ctest) under Wine.
#
# Usage: scripts/windows.sh ARCH [CTEST ARGS...]    ARCH: i686 or x86_64
#
# Installs what is missing (the mingw-w64 posix compilers, Wine, Xvfb; for i686
# also the i386 architecture and wine32:i386), builds GoogleTest from
# Debian's sources (/usr/src/googletest) with the same toolchain into
# build-windows-ARCH/googletest once, configures build-windows-ARCH with
# cmake/toolchains/mingw-ARCH.cmake, builds it, and runs ctest there. The
# tests run in the Wine prefix build-windows-ARCH/wineprefix (a 64-bit
# prefix, which runs 32-bit programs too), made on first use. When they
# pass, scripts/windows_wheel.py makes the wheel in build-windows-ARCH/dist
# (hostcaps-<version>-cp310-abi3-win32.whl or ...-win_amd64.whl).
#
# Environment: HOSTCAPS_JOBS sets the parallel jobs (default: every
# processor), HOSTCAPS_WINDOWS_BUILD_DIR overrides the build directory,
# HOSTCAPS_WINDOWS_SOURCE_DIR the project configured (default: this repo);
# HOSTCAPS_KEEP_WINESERVER=1 leaves the prefix's wineserver running at the
# end (it otherwise ends with the script); HOSTCAPS_LINUX_REPORT names the
# Linux build's hostcaps-report the Windows one is compared with (default:
# build/bin/hostcaps-report of the project).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Parallel jobs of the builds and test runs (all processors unless set).
JOBS="${HOSTCAPS_JOBS:-$(nproc)}"
ARCH="${1:-}"
case "$ARCH" in
    i686) TRIPLET=i686-w64-mingw32; DEBARCH=i686 ;;
    x86_64) TRIPLET=x86_64-w64-mingw32; DEBARCH=x86-64 ;;
    *) echo "usage: scripts/windows.sh i686|x86_64 [ctest args...]" >&2; exit 2 ;;
esac
shift
SRC="${HOSTCAPS_WINDOWS_SOURCE_DIR:-$ROOT}"
BUILD="${HOSTCAPS_WINDOWS_BUILD_DIR:-$SRC/build-windows-$ARCH}"
TOOLCHAIN="$ROOT/cmake/toolchains/mingw-$ARCH.cmake"
GTEST_PREFIX="$BUILD/googletest"
export HOSTCAPS_WINEPREFIX="${HOSTCAPS_WINEPREFIX:-$BUILD/wineprefix}"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# apt-get, retried while another process holds the dpkg lock.
apt_retry() {
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        if DEBIAN_FRONTEND=noninteractive $sudo apt-get "$@"; then
            return 0
        fi
        echo "hostcaps: apt-get $1 failed (try $try), retrying in 10 s" >&2
        sleep 10
    done
    return 1
}

ensure_packages() {
    local wanted=(cmake make python3-dev g++-mingw-w64-"$DEBARCH"-posix wine wine64 googletest xvfb)
    [ "$ARCH" = i686 ] && wanted+=(wine32:i386)
    local missing=() pkg
    for pkg in "${wanted[@]}"; do
        installed "$pkg" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$ARCH" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "hostcaps: enabling the i386 architecture for wine32" >&2
        $sudo dpkg --add-architecture i386
    fi
    echo "hostcaps: installing ${missing[*]}" >&2
    apt_retry update -qq
    apt_retry install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# GoogleTest from Debian's sources, cross-built once into the build tree.
source "$ROOT/scripts/googletest.sh"
ensure_googletest() {
    ensure_cross_googletest "$TOOLCHAIN" "$GTEST_PREFIX" "$TRIPLET" -DHOSTCAPS_WINEPREFIX="$HOSTCAPS_WINEPREFIX"
}

stop_wineserver() {
    if [ "${HOSTCAPS_KEEP_WINESERVER:-0}" != 1 ] && [ -d "$HOSTCAPS_WINEPREFIX" ]; then
        WINEPREFIX="$HOSTCAPS_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
    fi
}

ensure_packages
mkdir -p "$BUILD"
# Wine's null display driver (1024x768x32), whatever display the caller has:
# the driver is fixed for the life of the prefix's wineserver, and the
# display tests expect that mode without DISPLAY.
unset DISPLAY
ensure_googletest
# The prefix first: the build runs the test programs (gtest discovery).
trap stop_wineserver EXIT
"$ROOT/cmake/windows/wine-run.sh" --prefix "$HOSTCAPS_WINEPREFIX" --init

cmake -S "$SRC" -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest" \
    -DHOSTCAPS_WINEPREFIX="$HOSTCAPS_WINEPREFIX" \
    ${HOSTCAPS_LINUX_REPORT:+-DHOSTCAPS_LINUX_REPORT="$HOSTCAPS_LINUX_REPORT"} >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null

status=0
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" "$@") || status=1
if [ $status -eq 0 ]; then
    echo "hostcaps: windows $ARCH tests passed"
    # The wheel of the tested build: build-windows-ARCH/dist/.
    if wheel="$(python3 "$ROOT/scripts/windows_wheel.py" "$BUILD")"; then
        echo "hostcaps: $wheel"
    else
        echo "hostcaps: windows $ARCH WHEEL FAILED"
        status=1
    fi
else
    echo "hostcaps: windows $ARCH TESTS FAILED"
fi
exit $status
