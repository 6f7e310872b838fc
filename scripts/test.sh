#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: the format check,
# the seam's Windows-header check, the native tests (ctest) and the module
# tests (pytest), both also against a sanitizer build, and the fuzz targets
# over their seeds. Exits non-zero on any failure; the last line says which.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libgtest-dev python3-pytest python3-psutil python3-cpuinfo python3-joblib \
    python3-jsonschema \
    xvfb x11-utils x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy xauth util-linux iproute2 weston \
    clang-format g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix prometheus prometheus-node-exporter
# The PCI ID database the GPU names come from, read by the adapter tests.
ensure_packages pci.ids
# numactl --hardware, the reference for the NUMA nodes of memory().
ensure_packages numactl
# xmllint and rsvg-convert, which take the pictures of hostcaps --svg
# (tests/python/test_svg.py).
ensure_packages libxml2-utils librsvg2-bin
# The package: built as a wheel and pip-installed into venvs by the module
# tests (tests/python/test_package.py), and its type hints; the wheel's man
# page is made by Sphinx with MyST and read by man, and the classifiers are
# checked against the trove list. Sphinx also builds the documentation (docs/),
# and the README's install line (tests/python/test_readme.py runs it) has it.
ensure_packages python3-venv python3-setuptools python3-wheel python3-wheel-whl python3-build mypy \
    python3-sphinx python3-myst-parser man-db python3-trove-classifiers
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
            -I"$ROOT/src/platform/windows/seam" "$ROOT/tests/platform/seam_check/windows_headers.cpp" || return 1
    done
}
step "seam beside windows.h" check_seam
# No file outside src/platform/<os>/ includes an operating system's header,
# directly or through the seam.
step "OS headers only in platform/<os>" "$ROOT/scripts/check_os_headers.sh" "$BUILD/os-headers"
# No Windows type, UTF-16 text or Win32 call outside src/platform/windows/.
step "Windows names only in platform/windows" "$ROOT/scripts/check_windows_names.sh"

# The package's own hints, as strict as a typed user's check of them.
step "package types" mypy --strict --python-executable "$PYTHON" --cache-dir "$BUILD/mypy-cache" \
    "$ROOT/python/hostcaps"

build
step "ctest" bash -c "cd '$BUILD' && ctest --output-on-failure -j '$JOBS'"
step "pytest" env HOSTCAPS_BUILD_DIR="$BUILD" PYTHONPATH="$BUILD/python" \
    "$PYTHON" -m pytest -q -p no:cacheprovider "$ROOT/tests/python"
# The documentation against the built module (autodoc reads its docstrings),
# warnings as errors: the HTML pages, their examples as doctests, and the
# manual page hostcaps(1) ($BUILD/docs/man/hostcaps.1).
build_docs() {
    local builder
    for builder in html doctest man; do  # html first, reading every page afresh (-E)
        PYTHONPATH="$BUILD/python" "$PYTHON" -m sphinx -W --keep-going -q $([ $builder = html ] && echo -E) \
            -b "$builder" -d "$BUILD/docs/doctrees" "$ROOT/docs" "$BUILD/docs/$builder" || return 1
    done
}
step "docs" build_docs

# The native and module tests once more, against a build with AddressSanitizer
# and UndefinedBehaviorSanitizer (HOSTCAPS_SANITIZE). Any report fails the
# step: ASan, LSan and UBSan (built not to recover) end the process that
# reports with a non-zero status, and ASan also writes each report of any
# process, children included, to a log folder that must stay empty.
SANITIZE_BUILD="${HOSTCAPS_SANITIZE_BUILD_DIR:-$BUILD-sanitize}"
build "$SANITIZE_BUILD" -DHOSTCAPS_SANITIZE=address,undefined
sanitized() {  # sanitized DETECT_LEAKS COMMAND...: COMMAND under the sanitizers' options
    local leaks="$1" logs rc=0
    shift
    logs="$(mktemp -d)"
    ASAN_OPTIONS="detect_leaks=$leaks:log_path=$logs/asan" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" "$@" || rc=1
    if compgen -G "$logs/*" >/dev/null; then
        cat "$logs"/* >&2
        rc=1
    fi
    rm -rf "$logs"
    return $rc
}
step "ctest (sanitizers)" sanitized 1 bash -c "cd '$SANITIZE_BUILD' && ctest --output-on-failure -j '$JOBS'"
# The interpreter is not built with ASan: the runtime of the compiler that
# built the module is preloaded so that the module can load. Leak checking is
# off here: CPython leaves objects unfreed at exit by design, and every
# allocation of the module is made from an interpreter frame, so no
# suppression could tell the interpreter's leaks from the module's; the
# native tests above run with leak checking on. The package's and the
# README's tests build and install wheels of their own from source, not the
# sanitized module: they run in the plain pass only.
asan_runtime="$("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$SANITIZE_BUILD/CMakeCache.txt")" -print-file-name=libasan.so)"
step "pytest (sanitizers)" sanitized 0 env LD_PRELOAD="$asan_runtime" HOSTCAPS_BUILD_DIR="$SANITIZE_BUILD" \
    PYTHONPATH="$SANITIZE_BUILD/python" "$PYTHON" -m pytest -q -p no:cacheprovider \
    --ignore "$ROOT/tests/python/test_package.py" --ignore "$ROOT/tests/python/test_readme.py" "$ROOT/tests/python"
# Every fuzz target of fuzz/ once over its seed corpus (a regression run of
# a few seconds, not a search; scripts/fuzz.sh fuzzes for a given time).
step "fuzz corpora" "$ROOT/scripts/fuzz.sh" --replay
# The Windows build of both targets (cross-built with mingw-w64), its native
# tests run under Wine; scripts/windows.sh installs what it needs.
step "windows i686" "$ROOT/scripts/windows.sh" i686
step "windows x86_64" "$ROOT/scripts/windows.sh" x86_64
# The ARM64 build (cross-built with Debian's aarch64 compiler), its native
# and module tests run under qemu-user in a Debian arm64 root kept in
# build-arm64/root; scripts/arm64.sh installs what it needs.
step "arm64" "$ROOT/scripts/arm64.sh"

if [ $status -eq 0 ]; then
    echo "hostcaps: all tests passed"
else
    echo "hostcaps: TESTS FAILED (${failed[*]})"
fi
exit $status
