#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: the format check,
# the seam's Windows-header check, the native tests (ctest) and the module
# tests (pytest). Exits non-zero on any failure; the last line says which.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libgtest-dev python3-pytest python3-psutil python3-cpuinfo \
    xvfb x11-utils xauth util-linux weston clang-format g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
# The package: built as a wheel and pip-installed into venvs by the module
# tests (tests/python/test_package.py), and its type hints.
ensure_packages python3-venv python3-setuptools python3-wheel python3-wheel-whl python3-build mypy
status=0
failed=()
step() {  # step NAME COMMAND...: runs one check, remembers a failure
    local name="$1"
    shift
    echo "== $name"
    if ! "$@"; then
        status=1
        failed+=("$name")
    fi
}

# Every C and C++ file as the project's .clang-format lays it out.
check_format() {
    mapfile -t files < <(source_files)
    clang-format --dry-run --Werror "${files[@]}"
}
step "format" check_format

# One translation unit with <windows.h> and every seam header compiles for
# both Windows targets: the seam's names live beside the SDK's.
check_seam() {
    local triplet
    for triplet in x86_64-w64-mingw32 i686-w64-mingw32; do
        "$triplet-g++-posix" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$ROOT/src" \
            "$ROOT/tests/platform/seam_check/windows_headers.cpp" || return 1
    done
}
step "seam beside windows.h" check_seam

# The package's own hints, as strict as a typed user's check of them.
step "package types" mypy --strict --python-executable "$PYTHON" --cache-dir "$BUILD/mypy-cache" \
    "$ROOT/python/hostcaps"

build
step "ctest" bash -c "cd '$BUILD' && ctest --output-on-failure -j '$(nproc)'"
step "pytest" env HOSTCAPS_BUILD_DIR="$BUILD" PYTHONPATH="$BUILD/python" \
    "$PYTHON" -m pytest -q -p no:cacheprovider "$ROOT/tests/python"
# The Windows build of both targets (cross-built with mingw-w64), its native
# tests run under Wine; scripts/windows.sh installs what it needs.
step "windows i686" "$ROOT/scripts/windows.sh" i686
step "windows x86_64" "$ROOT/scripts/windows.sh" x86_64

if [ $status -eq 0 ]; then
    echo "hostcaps: all tests passed"
else
    echo "hostcaps: TESTS FAILED (${failed[*]})"
fi
exit $status
