#!/usr/bin/env bash
# Windows' own names only in src/platform/windows/. Fails when a C or C++
# file of src/, tools/ or bench/ outside that folder names, in its code
# (comments are not code; the text of a string literal is not either, its
# prefix is):
#  - a Windows type (DWORD, HANDLE, WCHAR, FILETIME, BOOL, LPVOID, HRESULT,
#    SYSTEM_POWER_STATUS, the PDH and DirectDraw types, ...);
#  - a UTF-16 text type or text: char16_t, wchar_t, std::u16string(_view),
#    std::wstring(_view), a u"" or L"" literal, HOSTCAPS_W(...) or one of the
#    wide helpers of platform/windows/wide.h (WideString, WideLength, ...);
#  - a Win32 call (GetSystemPowerStatus, LoadLibraryW, SetProcessAffinityMask,
#    RegQueryValueExW, DirectDrawCreateEx, Pdh..., ...).
# One allowance: the classic interface's pointer type "_p_WCHAR" (the type
# of a pointer text Python can hand to new_CPUUsage) is declared by name in
# src/binding/record_types.cpp as HOSTCAPS_DESCRIPTOR(WCHAR); that one
# token on that one line is the name of a pointer type Python sees, not a
# Windows type, and is not reported. The classic records' fields are plain
# fixed-width C++ types (core/records.h) and need no allowance.
# Usage: scripts/check_windows_names.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mapfile -t files < <(git -C "$ROOT" ls-files -- 'src/*.h' 'src/*.cpp' 'src/*.c' 'tools/*.cpp' 'tools/*.h' \
    'bench/*.cpp' | grep -Ev '^src/platform/windows/')
cd "$ROOT"
exec python3 - "${files[@]}" <<'PY'
import re
import sys

TYPES = r"""DWORD|DWORD_PTR|DWORDLONG|DWORD64|WORD|BYTE|BOOL|BOOLEAN|LONG|ULONG|LONGLONG|ULONGLONG|LONG_PTR|ULONG_PTR
|UINT|UINT_PTR|INT_PTR|SIZE_T|HANDLE|HMODULE|HINSTANCE|HKEY|HWND|HDC|HMONITOR|HRESULT|FARPROC|LPVOID|LPCVOID|PVOID
|LPSTR|LPCSTR|LPWSTR|LPCWSTR|LPDWORD|WCHAR|TCHAR|FILETIME|LARGE_INTEGER|ULARGE_INTEGER|GUID|IID|REFIID
|SYSTEM_POWER_STATUS|SYSTEM_INFO|GROUP_AFFINITY|KAFFINITY|PDH_[A-Z_]+|DDSURFACEDESC2|DDCAPS|DDSCAPS2|DDPIXELFORMAT
|IDirectDraw7|DirectDrawRef|WINAPI|HOSTCAPS_WINAPI|SurfaceMemoryField"""
TEXT = r"""char16_t|wchar_t|u16string|u16string_view|wstring|wstring_view|HOSTCAPS_W|WideString|WideStringView
|WideLength|WideEquals\w*|WideToUtf8|Utf8ToWide|BytesToWide|WideToBytes|Wide[A-Z]\w*"""
CALLS = r"""GetSystemPowerStatus|GetModuleFileNameW?|GetModuleHandleW?|LoadLibrary(?:Ex)?[AW]?|GetProcAddress|FreeLibrary
|QueryPerformanceCounter|QueryPerformanceFrequency|GetCurrentThread|GetThreadPriority|SetThreadPriority|GetSystemInfo
|GetCurrentProcess|GetProcessAffinityMask|SetProcessAffinityMask|SetThreadAffinityMask|SetThreadGroupAffinity
|GetActiveProcessorCount|GetLogicalProcessorInformation(?:Ex)?|Sleep|RegQueryValueExW?|RegOpenKeyExW?|RegCloseKey
|DirectDrawCreateEx|GetDisplayMode|GetAvailableVidMem|Pdh[A-Z]\w*|CreateFileW?|CloseHandle|GetLastError
|EnumDisplayMonitors|GetMonitorInfoW?|EnumDisplaySettingsW?|CreateDXGIFactory1?|OpenProcess|GetProcessTimes
|VirtualAlloc|VirtualFree|DllMain|MultiByteToWideChar|WideCharToMultiByte"""


def words(alternatives):
    return re.compile(r"\b(?:" + "".join(alternatives.split()) + r")\b")


CHECKS = [("Windows type", words(TYPES)), ("UTF-16 text", words(TEXT)),
          ("UTF-16 literal", re.compile(r"\b(?:u|L)(?=[\"'])")), ("Win32 call", words(CALLS))]
ALLOWED = {("src/binding/record_types.cpp", "HOSTCAPS_DESCRIPTOR(WCHAR)")}


def code_lines(text):
    """The file's lines with comments blanked and string and character
    literals emptied (their prefixes kept)."""
    out, i, n, state = [], 0, len(text), None
    buf = []
    while i < n:
        c = text[i]
        if state is None:
            if text.startswith("//", i):
                j = text.find("\n", i)
                i = n if j < 0 else j
                continue
            if text.startswith("/*", i):
                j = text.find("*/", i + 2)
                end = n if j < 0 else j + 2
                buf.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
                i = end
                continue
            if c == 'R' and text.startswith('R"', i):
                j = text.find("(", i)
                delim = ")" + text[i + 2:j] + '"'
                k = text.find(delim, j)
                end = n if k < 0 else k + len(delim)
                buf.append('R""' + "\n" * text.count("\n", i, end))
                i = end
                continue
            if c in "\"'":
                state = c
                buf.append(c)
                i += 1
                continue
            buf.append(c)
            i += 1
        else:
            if c == "\\":
                i += 2
                continue
            if c == state or c == "\n":
                buf.append(c)
                state = None
            i += 1
    return "".join(buf).split("\n")


status = 0
for path in sys.argv[1:]:
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        continue
    for number, line in enumerate(code_lines(text), 1):
        for what, pattern in CHECKS:
            for match in pattern.finditer(line):
                if any(path == p and s in line for p, s in ALLOWED) and match.group(0) == "WCHAR":
                    continue
                print("%s:%d: %s %s" % (path, number, what, match.group(0) or line.strip()))
                status = 1
if status:
    print("hostcaps: the places above name Windows types, UTF-16 text or Win32 calls outside src/platform/windows/",
          file=sys.stderr)
sys.exit(status)
PY
