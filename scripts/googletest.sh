# Sourced by the cross-build scripts (windows.sh, arm64.sh): GoogleTest from
# Debian's sources (/usr/src/googletest, package googletest), cross-built
# once into a prefix of the build tree and built again only when Debian's
# version changes.
#
# ensure_cross_googletest TOOLCHAIN PREFIX TRIPLET [CMAKE OPTIONS...]
#   builds into PREFIX (PREFIX/lib/cmake/GTest is its package) with the
#   toolchain file TOOLCHAIN, with $JOBS jobs; PREFIX-build is the scratch
#   tree, removed afterwards.
ensure_cross_googletest() {
    local toolchain="$1" prefix="$2" triplet="$3"
    shift 3
    local stamp="$prefix/.built-from" version
    version="$(dpkg-query -W -f='${Version}' googletest)"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] \
        && [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
        return 0
    fi
    echo "hostcaps: building GoogleTest $version for $triplet" >&2
    rm -rf "$prefix-build" "$prefix"
    cmake -S /usr/src/googletest -B "$prefix-build" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON "$@" >/dev/null
    cmake --build "$prefix-build" -j "$JOBS" >/dev/null
    cmake --install "$prefix-build" >/dev/null
    rm -rf "$prefix-build"
    echo "$version" > "$stamp"
}
