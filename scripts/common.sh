# Shared by run.sh and test.sh: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${HOSTCAPS_BUILD_DIR:-$ROOT/build}"
# Debian's interpreter: the one the apt packages (pytest, psutil, cpuinfo) serve.
PYTHON="${HOSTCAPS_PYTHON:-/usr/bin/python3}"
# Parallel jobs of the builds and test runs (all processors unless set).
JOBS="${HOSTCAPS_JOBS:-$(nproc)}"

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "hostcaps: installing ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(cmake make g++ python3 python3-dev libxau-dev)

# build [DIR [CMAKE OPTIONS...]]: configures and builds DIR (default $BUILD).
build() {
    local dir="${1:-$BUILD}"
    [ $# -gt 0 ] && shift
    cmake -S "$ROOT" -B "$dir" -DPython3_EXECUTABLE="$PYTHON" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS" >/dev/null
}

# build_for_use: builds $BUILD for the report and the benchmarks, which need
# no test framework: a first configure leaves the tests out (a tree that
# test.sh configured keeps them).
build_for_use() {
    if [ -f "$BUILD/CMakeCache.txt" ]; then build; else build "$BUILD" -DBUILD_TESTING=OFF; fi
}

# The project's C and C++ sources, for the format check.
source_files() {
    git -C "$ROOT" ls-files -- '*.c' '*.cpp' '*.h' | grep -E '^(src|tests|tools|bench|fuzz)/' | sed "s#^#$ROOT/#"
}
