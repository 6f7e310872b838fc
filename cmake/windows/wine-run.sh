#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine and passes its standard
# output, standard error and exit status through. Made to be the
# CMAKE_CROSSCOMPILING_EMULATOR of the mingw-w64 toolchain files, so that
# ctest, gtest_discover_tests() and try_run() run Windows programs.
#
# Usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...]
#        wine-run.sh [--prefix DIR] --init
# --init only makes the prefix (if needed) and starts its server, e.g.
# before a build whose gtest_discover_tests() would otherwise pay for the
# new prefix within its discovery timeout.
#
# The Wine prefix, first found of:
#   $HOSTCAPS_WINEPREFIX, --prefix DIR, $WINEPREFIX,
#   ${XDG_CACHE_HOME:-$HOME/.cache}/hostcaps/wineprefix.
# A new prefix is made with `wineboot --init` (10-15 s, about 1.3 GB) the
# first time, and booted to its end before any program runs in it: the
# server it starts is not persistent, and `wineserver -w` waits until every
# process the boot started has ended and the server has saved the registry
# and exited. It is a 64-bit prefix unless $HOSTCAPS_WINEARCH (or
# $WINEARCH) says win32, and a 64-bit prefix runs 32-bit programs too when
# wine32:i386 is installed (as WoW64 processes, like 32-bit programs on a
# 64-bit Windows). The prefix is set to report Windows 10
# ($HOSTCAPS_WINEVERSION: a winecfg -v name such as win81; empty keeps
# Wine's default, Windows 7).
#
# Each run makes sure the prefix's wineserver is running persistently
# (`wineserver -p`, ending $HOSTCAPS_WINESERVER_LINGER seconds, default
# 300, after its last program exits) and that its system processes were
# started by `wineboot`, all with stdin, stdout and stderr on /dev/null.
# Otherwise the first program started would start them itself, and they
# would keep that program's stdout and stderr open after it exits: a
# caller that reads them (ctest does) would wait for the server to end,
# about 2.5 s per program. A lock file beside the prefix keeps parallel
# runs (ctest -j) from making or starting it twice.
#
# Three failures of Wine's own are met now and then, also in a prefix that
# has long been ready, when several programs start at once: start.exe's
# "ShellExecuteEx failed" instead of the program (which never ran), the
# loader's "failed to map the shared user data" (an address its new process
# needs was taken: status 1, and the program never ran), and a 32-bit wine
# process killed by SIGSEGV as it exits (status 139). On any of them, the
# program is started again, up to twice, and stderr says why.
# Any other status is the program's own and passes through: a program that
# failed is never run again.
#
# Environment: WINEDEBUG defaults to -all,err+virtual: Wine's messages are
# off but for the errors of its address space, the only sign of the
# loader's failure above ($HOSTCAPS_WINEDEBUG overrides).
# To stop the server: WINEPREFIX=DIR wineserver -k
set -u

prefix=""
if [ "${1:-}" = "--prefix" ]; then
    if [ $# -lt 2 ]; then
        echo "wine-run.sh: --prefix needs a directory" >&2
        exit 125
    fi
    prefix=$2
    shift 2
fi
if [ $# -lt 1 ]; then
    echo "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...] | --init" >&2
    exit 125
fi
init_only=0
if [ "$1" = "--init" ]; then
    init_only=1
fi
prefix=${HOSTCAPS_WINEPREFIX:-${prefix:-${WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/hostcaps/wineprefix}}}
# Wine wants an absolute prefix path.
case "$prefix" in
    /*) ;;
    *) prefix="$PWD/$prefix" ;;
esac

if ! command -v wine >/dev/null 2>&1; then
    echo "wine-run.sh: wine is not installed (apt-get install wine wine64, and wine32:i386 for 32-bit programs)" >&2
    exit 125
fi

export WINEPREFIX="$prefix"
export WINEDEBUG="${HOSTCAPS_WINEDEBUG:--all,err+virtual}"
linger="${HOSTCAPS_WINESERVER_LINGER:-300}"
marker="$prefix/.hostcaps-wineboot-done"

mkdir -p "$(dirname "$prefix")" || exit 125
# fd 9 holds the lock; every child gets 9>&- so that the long-lived
# wineserver and system processes do not inherit (and keep) it.
exec 9>"$prefix.lock" || exit 125
flock 9 || exit 125

if [ ! -e "$marker" ]; then
    arch="${HOSTCAPS_WINEARCH:-${WINEARCH:-}}"
    start=$(date +%s%3N)
    echo "wine-run.sh: making Wine prefix $prefix${arch:+ ($arch)}" >&2
    # A persistent server left from an earlier, unfinished attempt would
    # keep `wineserver -w` below waiting for its linger time.
    wineserver -k </dev/null >/dev/null 2>&1 9>&-
    wineserver -w </dev/null >/dev/null 2>&1 9>&-
    # No Mono or Gecko: nothing here needs .NET or a browser engine, and
    # their installers would be looked for on every new prefix.
    if ! env ${arch:+WINEARCH="$arch"} WINEDLLOVERRIDES="mscoree=;mshtml=" \
        wineboot --init </dev/null >/dev/null 2>&1 9>&-; then
        echo "wine-run.sh: wineboot --init failed for $prefix" >&2
        exit 125
    fi
    # Report a current Windows (CPython 3.9+ needs 8.1 or later; a new
    # prefix says Windows 7). Empty $HOSTCAPS_WINEVERSION keeps Wine's.
    winver="${HOSTCAPS_WINEVERSION-win10}"
    if [ -n "$winver" ] && ! wine winecfg -v "$winver" </dev/null >/dev/null 2>&1 9>&-; then
        echo "wine-run.sh: winecfg -v $winver failed for $prefix" >&2
        exit 125
    fi
    # The boot's processes (services, devices, the desktop, the setup of
    # both architectures) end with the last program; the server then
    # writes the registry and exits.
    if ! timeout 120 wineserver -w </dev/null >/dev/null 2>&1 9>&-; then
        echo "wine-run.sh: the boot of $prefix did not end within 120 s" >&2
        exit 125
    fi
    touch "$marker"
    ms=$(( $(date +%s%3N) - start ))
    printf 'wine-run.sh: prefix ready in %d.%03d s\n' $((ms / 1000)) $((ms % 1000)) >&2
fi
# Exit status 0: a new server was started (and detached), so its system
# processes must be started too; 2: one is already running.
wineserver -p"$linger" </dev/null >/dev/null 2>&1 9>&-
if [ $? -eq 0 ]; then
    wineboot </dev/null >/dev/null 2>&1 9>&-
fi

flock -u 9
exec 9>&-
[ $init_only -eq 1 ] && exit 0

# A 64-bit program goes to the 64-bit loader directly: /usr/bin/wine starts
# the 32-bit one, which hands a 64-bit program on to wine64, and that hand-
# over now and then ends in start.exe's "ShellExecuteEx failed" instead of
# the program. The PE header's machine field says which (0x8664: x86-64).
loader=wine
if [ -x /usr/lib/wine/wine64 ] && [ -f "$1" ]; then
    pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    if [ -n "$pe" ] && [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')" = 8664 ]; then
        loader=/usr/lib/wine/wine64
    fi
fi
if ! (exec 3>&1) 2>/dev/null; then
    exec "$loader" "$@"  # stdout closed: the program gets it closed, as asked
fi
# The program has this script's stdout itself (its write errors are its
# own); stderr passes through a copy kept to tell Wine's failures from the
# program's.
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
trap 'rm -f "$err"' EXIT
# Wine's own failures, never the program's, and the only ones run again: a
# program Wine could not start ("ShellExecuteEx failed", or the loader's
# "failed to map the shared user data" with status 1, and nothing of the
# program on stderr), and the wine process killed by SIGSEGV (status 139:
# a program's own crash is a Windows exception, which Wine reports and ends
# with status 5), as 32-bit programs now and then are as they exit while
# another thread is alive. What the failed run wrote stays in the output.
wine_failed() {
    if [ "$1" -eq 139 ]; then
        echo "Wine itself crashed (the wine process was killed by SIGSEGV, status 139)"
        return 0
    fi
    if grep -q 'ShellExecuteEx failed' "$err" && ! grep -qvE '^(Application could not be started, or no application associated with the specified file\.|ShellExecuteEx failed: .*|)'$'\r''?$' "$err"; then
        echo "Wine could not start it (ShellExecuteEx failed; the program did not run)"
        return 0
    fi
    if [ "$1" -eq 1 ] && grep -q 'wine: failed to map the shared user data' "$err" &&
        ! grep -qvE '^(err:virtual:[a-z_]+ wine: failed to map the shared user data: .*|)'$'\r''?$' "$err"; then
        echo "Wine could not start it (its loader failed to map the shared user data; the program did not run)"
        return 0
    fi
    return 1
}
for try in 1 2 3; do
    { "$loader" "$@" 2>&1 1>&3 3>&- | tee "$err" >&2; } 3>&1
    status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || [ $try -eq 3 ] || ! reason=$(wine_failed "$status"); then
        exit "$status"
    fi
    echo "wine-run.sh: $1: $reason: starting it again (try $((try + 1)) of 3); the failure was Wine's, not the program's" >&2
    sleep 1
done
