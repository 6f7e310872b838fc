#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (one per parser of outside input), built
# with clang, coverage, ASan and UBSan (HOSTCAPS_FUZZ=ON) in $BUILD-fuzz:
#
#   ./scripts/fuzz.sh TARGET SECONDS   fuzzes one target (pointer_codec, ...)
#   ./scripts/fuzz.sh all SECONDS      fuzzes each target in turn
#   ./scripts/fuzz.sh --replay         runs every target once over its seeds
#   ./scripts/fuzz.sh --list           names the targets
#
# Fuzzing starts from the seeds in fuzz/corpus/TARGET (left as they are) and
# keeps what it finds in $BUILD-fuzz/corpus/TARGET; an input that crashes,
# leaks, trips a sanitizer or times out is written to
# $BUILD-fuzz/artifacts/TARGET-* and the script exits non-zero. Inputs worth
# keeping as seeds are copied into fuzz/corpus/TARGET by hand.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages cmake make python3-dev clang libclang-rt-14-dev

FUZZ_BUILD="${HOSTCAPS_FUZZ_BUILD_DIR:-$BUILD-fuzz}"

targets() {
    local source
    for source in "$ROOT"/fuzz/*_fuzz.cpp; do
        source="$(basename "$source")"
        echo "${source%_fuzz.cpp}"
    done
}

build_fuzzers() {
    cmake -S "$ROOT" -B "$FUZZ_BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DPython3_EXECUTABLE="$PYTHON" -DHOSTCAPS_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$FUZZ_BUILD" -j "$JOBS" --target hostcaps_fuzzers >/dev/null
}

# The options of every run: inputs of a few KiB (the file trees stay small),
# ten seconds at most for one input, the target's dictionary when it has one.
run_options() {
    local target="$1"
    echo "-max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1"
    [ -f "$ROOT/fuzz/$target.dict" ] && echo "-dict=$ROOT/fuzz/$target.dict"
}

fuzz_one() {  # fuzz_one TARGET SECONDS
    local target="$1" seconds="$2"
    mkdir -p "$FUZZ_BUILD/corpus/$target" "$FUZZ_BUILD/artifacts"
    echo "== fuzzing $target for $seconds s"
    # shellcheck disable=SC2046
    "$FUZZ_BUILD/fuzz/fuzz_$target" $(run_options "$target") -max_total_time="$seconds" \
        -artifact_prefix="$FUZZ_BUILD/artifacts/$target-" \
        "$FUZZ_BUILD/corpus/$target" "$ROOT/fuzz/corpus/$target"
}

replay_all() {  # every seed of every target once: a regression run, not a search
    local target rc=0
    for target in $(targets); do
        # shellcheck disable=SC2046
        if ! "$FUZZ_BUILD/fuzz/fuzz_$target" $(run_options "$target") -runs=0 \
            "$ROOT/fuzz/corpus/$target" >"$FUZZ_BUILD/replay-$target.log" 2>&1; then
            echo "fuzz replay: $target fails on its corpus:" >&2
            tail -n 40 "$FUZZ_BUILD/replay-$target.log" >&2
            rc=1
        fi
    done
    return $rc
}

case "${1:-}" in
    --list)
        targets
        ;;
    --replay)
        build_fuzzers
        replay_all
        ;;
    all | "")
        [ $# -eq 2 ] || { echo "usage: $0 TARGET|all SECONDS | --replay | --list" >&2; exit 2; }
        build_fuzzers
        for target in $(targets); do fuzz_one "$target" "$2"; done
        ;;
    *)
        [ $# -eq 2 ] || { echo "usage: $0 TARGET|all SECONDS | --replay | --list" >&2; exit 2; }
        [ -f "$ROOT/fuzz/${1}_fuzz.cpp" ] || { echo "fuzz: no target $1 (see --list)" >&2; exit 2; }
        build_fuzzers
        fuzz_one "$1" "$2"
        ;;
esac
