#!/usr/bin/env bash
# Builds if needed and prints this machine's capability report.
# Arguments go to the report: --json, --watch NAME [--interval S] [--count N].
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
# The report needs no test framework: a first configure leaves the tests out
# (a tree that test.sh configured keeps them).
if [ -f "$BUILD/CMakeCache.txt" ]; then build; else build "$BUILD" -DBUILD_TESTING=OFF; fi
PYTHONPATH="$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" exec "$PYTHON" -m hostcaps "$@"
