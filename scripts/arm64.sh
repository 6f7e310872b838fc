#!/usr/bin/env bash
# Cross-builds the project for Linux on ARM64 with Debian's aarch64 cross
# compiler and runs its tests under emulation in a Debian arm64 root.
#
# Usage: scripts/arm64.sh [CTEST ARGS...]
#
# Installs what is missing (the cross compiler, qemu-user-static with
# binfmt-support, mmdebstrap), registers the emulator for ARM64 programs,
# makes the arm64 root build-arm64/root once with mmdebstrap from the
# machine's own Debian package sources (Debian's python3, pytest, GoogleTest
# and the X client headers in it; made again when incomplete or when the
# package list below changed), configures build-arm64 with
# cmake/toolchains/aarch64-linux-gnu.cmake against the root's Python and X
# headers, builds it, checks that no object holds x86 code, runs ctest (the
# native suites, each program under the emulator with the root's
# libraries) and pytest with the root's Python inside the root, and makes
# the wheel build-arm64/dist/hostcaps-<version>-cp310-abi3-linux_aarch64.whl.
#
# Environment: HOSTCAPS_ARM64_BUILD_DIR overrides the build directory (the
# root lies in it), HOSTCAPS_JOBS the parallel jobs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="${HOSTCAPS_ARM64_BUILD_DIR:-$ROOT/build-arm64}"
ARM64_ROOT="$BUILD/root"
INCLUDE="$BUILD/include"
TOOLCHAIN="$ROOT/cmake/toolchains/aarch64-linux-gnu.cmake"
TRIPLET=aarch64-linux-gnu
GTEST_PREFIX="$BUILD/googletest"

# What the root holds: the interpreter and the module tests' packages, the
# headers the cross build takes from it (Python, Xau), and the X server and tools of the display tests.
ROOT_PACKAGES=(python3 python3-pytest python3-psutil python3-cpuinfo python3-jsonschema libpython3-dev
    libxau-dev libwayland-client0 xvfb x11-utils xauth procps util-linux)

ensure_packages cmake make python3 python3-setuptools python3-wheel googletest g++-aarch64-linux-gnu \
    binutils-aarch64-linux-gnu qemu-user-static binfmt-support mmdebstrap arch-test iproute2 \
    python3-sphinx python3-myst-parser

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# ARM64 programs run through qemu-aarch64-static (binfmt_misc, with the F
# flag: the emulator is opened once at registration, so it also serves
# programs inside the root).
register_emulator() {
    local misc=/proc/sys/fs/binfmt_misc
    if [ ! -e "$misc/status" ]; then
        $sudo mount -t binfmt_misc binfmt_misc "$misc"
    fi
    if [ ! -e "$misc/qemu-aarch64" ]; then
        $sudo update-binfmts --enable qemu-aarch64
    fi
    [ -e "$misc/qemu-aarch64" ]
}

# The machine's package sources for its own Debian release (bookworm,
# bookworm-updates, bookworm-security, ...): the files that name the
# release as a suite. Other vendors' sources are left out.
debian_sources() {
    local codename files=() file
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        if grep -qE "^(Suites:|deb[[:space:]]).*[[:space:]]$codename([[:space:]]|$)" "$file"; then
            files+=("$file")
        fi
    done
    [ ${#files[@]} -gt 0 ] || { echo "hostcaps: no apt source for $codename on this machine" >&2; return 1; }
    echo "$codename"
    printf '%s\n' "${files[@]}"
}

# The root, made once and kept: complete when its stamp (written last)
# records the same release, sources and packages as asked for now.
ensure_root() {
    local sources codename stamp_text
    mapfile -t sources < <(debian_sources)
    codename="${sources[0]}"
    sources=("${sources[@]:1}")
    stamp_text="$(printf 'release %s\npackages %s\n' "$codename" "${ROOT_PACKAGES[*]}"; cat "${sources[@]}")"
    if [ -f "$ARM64_ROOT/.hostcaps-root" ] && [ "$(cat "$ARM64_ROOT/.hostcaps-root")" = "$stamp_text" ]; then
        return 0
    fi
    echo "hostcaps: making the arm64 root $ARM64_ROOT (${ROOT_PACKAGES[*]})" >&2
    $sudo rm -rf "$ARM64_ROOT" "$ARM64_ROOT.new"
    local includes
    includes="$(IFS=,; echo "${ROOT_PACKAGES[*]}")"
    $sudo mmdebstrap --quiet --mode=root --variant=essential --architectures=arm64 \
        --include="$includes" \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' \
        "$codename" "$ARM64_ROOT.new" "${sources[@]}"
    printf '%s' "$stamp_text" | $sudo tee "$ARM64_ROOT.new/.hostcaps-root" >/dev/null
    $sudo mv "$ARM64_ROOT.new" "$ARM64_ROOT"
}

# The root's headers the build needs beyond the C and C++ libraries: links
# into the root, so that its C library headers stay out of the build (the
# cross toolchain's are the same release's; mixing the two sets breaks).
link_headers() {
    local version
    version="$(cd "$ARM64_ROOT/usr/include" && ls -d python3.* | head -n 1)"
    mkdir -p "$INCLUDE"
    ln -sfn "$ARM64_ROOT/usr/include/X11" "$INCLUDE/X11"
    ln -sfn "$ARM64_ROOT/usr/include/$version" "$INCLUDE/python3"
    # The interpreter's pyconfig.h includes <aarch64-linux-gnu/python3.X/pyconfig.h>.
    mkdir -p "$INCLUDE/$TRIPLET"
    ln -sfn "$ARM64_ROOT/usr/include/$TRIPLET/$version" "$INCLUDE/$TRIPLET/$version"
}

# GoogleTest from Debian's sources (/usr/src/googletest), cross-built once
# into the build tree. (The root's libgtest-dev would do, but its package
# configuration puts the root's whole /usr/include, C library headers
# included, before the cross toolchain's.)
source "$ROOT/scripts/googletest.sh"

# No x86 code in the ARM64 build: every object is an AArch64 one, none
# holds an x86 instruction's mnemonic or an x86 symbol, and the x86 sources
# were not built.
check_no_x86() {
    local objects=() file bad=0
    mapfile -t objects < <(find "$BUILD" -path "$ARM64_ROOT" -prune -o -path "$GTEST_PREFIX" -prune -o \
        -type f \( -name '*.o' -o -name '*.so' \) -print)
    [ ${#objects[@]} -gt 0 ] || { echo "hostcaps: no objects in $BUILD" >&2; return 1; }
    for file in "${objects[@]}"; do
        if ! "$TRIPLET-objdump" -f "$file" | grep -q 'architecture: aarch64'; then
            echo "hostcaps: $file is not an AArch64 object" >&2
            bad=1
        fi
    done
    if "$TRIPLET-objdump" -d --no-show-raw-insn "${objects[@]}" |
        grep -E '^[[:space:]]+[0-9a-f]+:[[:space:]]+(cpuid|rdtscp?|xgetbv|fxsave|pushf[lq]?|popf[lq]?|bsf[lq]?)\b'; then
        echo "hostcaps: x86 instructions in the ARM64 objects" >&2
        bad=1
    fi
    # A function of the x86 instructions' namespace (its types, such as the
    # CPUID registers of a recorded dump, are plain data).
    if "$TRIPLET-nm" -C "${objects[@]}" 2>/dev/null | grep -E 'platform::x86::[A-Za-z_]+\(|NativeX86Processor'; then
        echo "hostcaps: x86 code in the ARM64 objects" >&2
        bad=1
    fi
    if find "$BUILD" -path "$ARM64_ROOT" -prune -o \( -name 'processor.cpp.o' -o -name 'featprobe.cpp.o' \) -print | grep .; then
        echo "hostcaps: the x86 processor or probe was built for ARM64" >&2
        bad=1
    fi
    return $bad
}

# COMMAND inside the root: a mount namespace of its own (gone with the
# command, so no mount is left behind) with /proc, /sys, /dev, a fresh /tmp
# and the checkout at its own path, and a network namespace of its own (only
# its loopback), so that the X servers the tests start there share their
# display numbers (abstract sockets, TCP ports) with no server of the host.
# Each process has at most 4 GiB of address space: qemu-user does not apply
# a limit the program sets itself (RLIMIT_AS would limit the emulator too;
# the memory tests skip there), so a program that fills its address space
# until MemoryError stops at this one, not at the host's memory.
in_root() {
    $sudo unshare --mount --net --propagation private -- /bin/sh -ec '
        root="$1"; src="$2"; shift 2
        ip link set lo up
        ulimit -v 4194304
        mount --rbind /proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mkdir -p "$root$src"
        mount --bind "$src" "$root$src"
        exec chroot "$root" "$@"' in_root "$ARM64_ROOT" "$ROOT" "$@"
}

# The wheel, built by setup.py with the same toolchain (a Release build in a
# temporary folder, stripped; the man page by the host's Sphinx), tagged for
# linux_aarch64.
make_wheel() {
    local dist="$BUILD/dist"
    rm -rf "$dist"
    (cd "$ROOT" && HOSTCAPS_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN -DHOSTCAPS_AARCH64_INCLUDE=$INCLUDE -DPython3_INCLUDE_DIR=$INCLUDE/python3" \
        CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" "$PYTHON" setup.py -q bdist_wheel --plat-name linux_aarch64 \
        --dist-dir "$dist" >/dev/null 2>&1) || return 1
    local wheel
    wheel="$(ls "$dist"/hostcaps-*-cp310-abi3-linux_aarch64.whl)" || return 1
    # Unpacked with the members' modes (as pip installs them), it imports in
    # the root's Python and answers from its own folder; its programs, from
    # the folder of its scripts, say the package's version, and the report
    # finds the probe library beside it.
    rm -rf "$BUILD/wheel-check"
    "$PYTHON" -c '
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel:
    for member in wheel.infolist():
        os.chmod(wheel.extract(member, sys.argv[2]), member.external_attr >> 16 & 0o777 or 0o644)' \
        "$wheel" "$BUILD/wheel-check" || return 1
    in_root env PYTHONPATH="$BUILD/wheel-check" /usr/bin/python3 -c '
import glob, json, os, subprocess, sys, hostcaps
assert os.path.dirname(hostcaps.__file__) == os.path.join(sys.argv[1], "hostcaps"), hostcaps.__file__
assert hostcaps.GetCPUState().bCapability == 1
(scripts,) = glob.glob(os.path.join(sys.argv[1], "hostcaps-*.data", "scripts"))
for name in ("hostcaps-report", "cpuid-replay"):
    shown = subprocess.run([os.path.join(scripts, name), "--version"], capture_output=True, text=True).stdout
    assert shown == "%s %s\n" % (name, hostcaps.__version__), (name, shown)
report = json.loads(subprocess.run([os.path.join(scripts, "hostcaps-report"), "--json"], capture_output=True,
                                   text=True, check=True).stdout)
assert (report.get("classic", {}).get("CPUState") or report["processor"])["bCapability"] == 1
assert glob.glob(os.path.join(sys.argv[1], "hostcaps-*.data", "data", "share", "man", "man1", "hostcaps.1"))' \
        "$BUILD/wheel-check" >&2 || return 1
    echo "$wheel"
}

register_emulator
mkdir -p "$BUILD"
ensure_root
link_headers
ensure_cross_googletest "$TOOLCHAIN" "$GTEST_PREFIX" "$TRIPLET"
cmake -S "$ROOT" -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DHOSTCAPS_AARCH64_ROOT="$ARM64_ROOT" \
    -DHOSTCAPS_AARCH64_INCLUDE="$INCLUDE" \
    -DPython3_EXECUTABLE="$PYTHON" \
    -DPython3_INCLUDE_DIR="$INCLUDE/python3" \
    -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest" >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null

status=0
failed=()
check() {  # check NAME COMMAND...: runs one check, remembers a failure
    local name="$1"
    shift
    if ! "$@"; then
        status=1
        failed+=("$name")
    fi
}
# The tests know they run under qemu-user (tests/support/emulation.h,
# tests/python/conftest.py): a few of the kernel's answers are the
# emulator's there.
export HOSTCAPS_EMULATOR=qemu-user
check "no x86 code" check_no_x86
# The suites that start X servers run one test at a time, after the others:
# an X server takes the lowest free display number, and a test that checks
# that the number of a server it stopped answers no more would reach one
# that another test started meanwhile (a window the emulator widens).
run_ctest() {
    local serial='^(XServerTest|ProxiedSession|WestonTest)\.'
    (cd "$BUILD" && ctest --output-on-failure -j "$JOBS" -E "$serial" "$@" &&
        ctest --output-on-failure -R "$serial" "$@")
}
check "ctest" run_ctest "$@"
check "pytest" in_root env HOSTCAPS_EMULATOR="$HOSTCAPS_EMULATOR" HOSTCAPS_BUILD_DIR="$BUILD" PYTHONPATH="$BUILD/python" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider --ignore "$ROOT/tests/python/test_package.py" \
    --ignore "$ROOT/tests/python/test_readme.py" "$ROOT/tests/python"
if [ $status -eq 0 ] && wheel="$(make_wheel)"; then
    echo "hostcaps: $wheel"
elif [ $status -eq 0 ]; then
    status=1
    failed+=("wheel")
fi
if [ $status -eq 0 ]; then
    echo "hostcaps: arm64 tests passed"
else
    echo "hostcaps: arm64 TESTS FAILED (${failed[*]})"
fi
exit $status
