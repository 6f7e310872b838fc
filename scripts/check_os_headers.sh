#!/usr/bin/env bash
# Only src/platform/<os>/ includes an operating system's header. Fails when
# a file outside it does, directly or through the seam:
#  1. no C or C++ file of src/ outside src/platform/linux/, posix/ and
#     windows/ (nor of tools/ and bench/) names a Linux, POSIX or Windows
#     API header, or a header of those folders, which would bring that
#     system's headers along;
#  2. every header of the core, of the seam's root and of the binding's
#     pointer code compiles for both Windows targets with the SDK's headers
#     replaced by ones that stop the compiler: nothing they include reaches
#     <windows.h>;
#  3. nothing of src/platform/posix/ includes a header of linux/ or windows/.
# Usage: scripts/check_os_headers.sh [SCRATCH_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SCRATCH="${1:-$(mktemp -d)}"
mkdir -p "$SCRATCH"
status=0

linux_headers='(unistd|fcntl|dlfcn|poll|pthread|signal|sched|dirent|spawn|termios|netdb|link|elf|grp|pwd|syslog|ifaddrs|wayland-[a-z-]+)\.h|(sys|arpa|netinet|net|linux|asm|xcb|X11)/'
windows_headers='(windows|windef|winbase|winnt|minwindef|winuser|winreg|wingdi|winerror|ddraw|d3d[a-z0-9]*|dxgi[0-9_]*|pdh|pdhmsg|objbase|unknwn|combaseapi|shellscalingapi|shcore|winsock2|ws2tcpip|psapi|tlhelp32|processthreadsapi|sysinfoapi|libloaderapi)\.h'
os_folders='platform/(linux|posix|windows)/'
mapfile -t outside < <(git -C "$ROOT" ls-files -- 'src/*.h' 'src/*.cpp' 'src/*.c' 'tools/*.cpp' 'bench/*.cpp' |
    grep -Ev '^src/platform/(linux|posix|windows)/')
if (cd "$ROOT" && grep -HnEi "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($linux_headers|$windows_headers|$os_folders)" \
    "${outside[@]}"); then
    echo "hostcaps: the files above include an operating system's header outside src/platform/<os>/" >&2
    status=1
fi

# The POSIX code serves any Unix: it includes nothing of one system's folder.
if (cd "$ROOT" && git ls-files -z -- 'src/platform/posix/*' |
    xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/(linux|windows)/'); then
    echo "hostcaps: the files above of src/platform/posix/ include a header of one system's folder" >&2
    status=1
fi

# The SDK's headers, each one an error naming itself.
poison="$SCRATCH/poisoned-sdk"
mkdir -p "$poison"
for header in windows windef winbase winnt minwindef winuser winreg wingdi winerror ddraw dxgi pdh pdhmsg objbase \
    unknwn combaseapi shellscalingapi winsock2 ws2tcpip psapi tlhelp32 processthreadsapi sysinfoapi libloaderapi; do
    printf '#error "<%s.h> seen outside src/platform/<os>/"\n' "$header" >"$poison/$header.h"
done
unit="$SCRATCH/every_shared_header.cpp"
: >"$unit"
while read -r header; do
    echo "#include \"${header#src/}\"" >>"$unit"
done < <(git -C "$ROOT" ls-files -- 'src/core/*.h' 'src/platform/*.h' 'src/binding/pointers/*.h' |
    grep -Ev '^src/platform/.+/')
for triplet in x86_64-w64-mingw32 i686-w64-mingw32; do
    if ! "$triplet-g++-posix" -std=c++17 -fsyntax-only -I"$poison" -I"$ROOT/src" \
        -I"$ROOT/src/platform/windows/seam" "$unit"; then
        echo "hostcaps: a header of the core or the seam reaches the Windows SDK ($triplet)" >&2
        status=1
    fi
done
exit $status
