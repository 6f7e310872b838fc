#!/usr/bin/env bash
# Builds if needed and prints this machine's capability report.
# Arguments go to the report: --json, --watch NAME [--interval S] [--count N].
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
build_for_use
PYTHONPATH="$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" exec "$PYTHON" -m hostcaps "$@"
