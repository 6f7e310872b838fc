#!/usr/bin/env python3
"""Makes the wheel of a Windows build from its package folder.

Usage: scripts/windows_wheel.py [--package-dir DIR] [--bin-dir DIR] [--dist-dir DIR] [BUILD_DIR]

BUILD_DIR (default build-windows-x86_64) is a tree that scripts/windows.sh
built; the package folder is BUILD_DIR/python/hostcaps (the Python files,
_hostcaps.pyd, FeatProbe.dll), the programs are in BUILD_DIR/bin
(hostcaps-report.exe, cpuid-replay.exe and the FeatProbe.dll the report
loads from beside itself: the wheel's hostcaps-<version>.data/scripts/,
which pip installs into Scripts/, on the PATH), and the wheel goes to
BUILD_DIR/dist as hostcaps-<version>-cp310-abi3-<platform>.whl, where
<platform> is win32 or win_amd64 as the machine field of _hostcaps.pyd's PE
header says. The version is __version__ of the package's _version.py;
should that file be missing, the version of pyproject.toml's [project]
table, with a warning. The classifiers are setup.py's CLASSIFIERS.

The libraries and programs go in stripped (<triplet>-strip: no debug
information, so no paths of the build machine), the Python files as they
are. The wheel is
the same bytes for the same inputs: entries in a fixed order with a fixed
time stamp. Earlier wheels of the same platform in the dist folder are
replaced. Prints the wheel's path.
"""
import argparse
import ast
import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "hostcaps"
PYTHON_TAG = "cp310"
ABI_TAG = "abi3"
# PE machine field -> (wheel platform tag, mingw-w64 triplet).
MACHINES = {
    0x014C: ("win32", "i686-w64-mingw32"),
    0x8664: ("win_amd64", "x86_64-w64-mingw32"),
}
LIBRARIES = ("_hostcaps.pyd", "FeatProbe.dll")
# The wheel's scripts: the programs and the probe library the report loads.
SCRIPTS = ("cpuid-replay.exe", "hostcaps-report.exe", "FeatProbe.dll")
PYTHON_SUFFIXES = (".py", ".pyi")
DATA_FILES = ("py.typed", "report.schema.json")
# 1980-01-01, the earliest time a zip entry holds.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


class WheelError(Exception):
    pass


def pe_machine(path):
    """The machine field of a PE file's header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] != b"MZ" or len(head) < 0x40:
        raise WheelError(f"{path}: not a PE file")
    offset = int.from_bytes(head[0x3C:0x40], "little")
    if head[offset:offset + 4] != b"PE\0\0":
        raise WheelError(f"{path}: no PE header")
    return int.from_bytes(head[offset + 4:offset + 6], "little")


def version_from_module(path):
    """__version__ = "..." of a module, read without running it."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == "__version__" for t in node.targets):
            if isinstance(node.value, ast.Constant) and isinstance(node.value.value, str):
                return node.value.value
    raise WheelError(f"{path}: no __version__ string")


def read_pyproject():
    """The [project] table of pyproject.toml (empty when unreadable)."""
    path = os.path.join(ROOT, "pyproject.toml")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return {}
    try:
        import tomllib
    except ImportError:  # Python 3.10: the few plain keys used here
        project, section = {}, None
        for line in data.decode("utf-8").splitlines():
            header = re.match(r"^\s*\[([^\]]+)\]\s*$", line)
            if header:
                section = header.group(1).strip()
                continue
            item = re.match(r'^\s*([A-Za-z0-9_-]+)\s*=\s*"([^"]*)"\s*$', line)
            named = re.match(r'^\s*(license|authors)\s*=\s*\[?\s*\{\s*(text|name)\s*=\s*"([^"]*)"', line)
            if item and section == "project":
                project[item.group(1)] = item.group(2)
            elif named and section == "project":
                entry = {named.group(2): named.group(3)}
                project[named.group(1)] = entry if named.group(1) == "license" else [entry]
            elif item and section in ("project.scripts", "project.urls"):
                project.setdefault(section.split(".")[1], {})[item.group(1)] = item.group(2)
        return project
    return tomllib.loads(data.decode("utf-8")).get("project", {})


def setup_classifiers():
    """CLASSIFIERS = [...] of setup.py, read without running it."""
    path = os.path.join(ROOT, "setup.py")
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "CLASSIFIERS"
                                                for t in node.targets):
            return ast.literal_eval(node.value)
    raise WheelError(f"{path}: no CLASSIFIERS list")


def package_version(package_dir, project):
    path = os.path.join(package_dir, "_version.py")
    if os.path.exists(path):
        return version_from_module(path)
    version = project.get("version")
    if not isinstance(version, str):
        raise WheelError(f"no {path} and no static version in pyproject.toml")
    print(f"windows_wheel.py: no {path}: version {version} from pyproject.toml", file=sys.stderr)
    return version


def metadata(version, project):
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {version}"]
    if project.get("description"):
        lines.append(f"Summary: {project['description']}")
    authors = [author["name"] for author in project.get("authors", []) if author.get("name")]
    if authors:
        lines.append(f"Author: {', '.join(authors)}")
    license = project.get("license")
    if isinstance(license, dict) and license.get("text"):
        lines.append(f"License: {license['text']}")
    for label, url in project.get("urls", {}).items():
        lines.append(f"Project-URL: {label}, {url}")
    if project.get("requires-python"):
        lines.append(f"Requires-Python: {project['requires-python']}")
    for classifier in project.get("classifiers") or setup_classifiers():
        lines.append(f"Classifier: {classifier}")
    readme = project.get("readme")
    body = ""
    if isinstance(readme, str) and readme.endswith(".md") and os.path.exists(os.path.join(ROOT, readme)):
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(ROOT, readme), encoding="utf-8") as f:
            body = f.read()
    text = "\n".join(lines) + "\n"
    return text + ("\n" + body if body else "")


def entry_points(project):
    scripts = project.get("scripts") or {}
    if not scripts:
        return None
    return "[console_scripts]\n" + "".join(f"{k} = {v}\n" for k, v in sorted(scripts.items()))


def record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"sha256={digest}"


def stripped(path, triplet, scratch):
    strip = shutil.which(f"{triplet}-strip")
    if not strip:
        raise WheelError(f"{triplet}-strip not found (g++-mingw-w64 / binutils-mingw-w64)")
    out = os.path.join(scratch, os.path.basename(path))
    subprocess.run([strip, "-o", out, path], check=True)
    with open(out, "rb") as f:
        return f.read()


def build_wheel(package_dir, bin_dir, dist_dir):
    package_dir = os.path.abspath(package_dir)
    bin_dir = os.path.abspath(bin_dir)
    for folder, name in [(package_dir, name) for name in LIBRARIES + ("__init__.py",)] + [
            (bin_dir, name) for name in SCRIPTS]:
        if not os.path.isfile(os.path.join(folder, name)):
            raise WheelError(f"{folder}: no {name} (build first: scripts/windows.sh ARCH)")
    machine = pe_machine(os.path.join(package_dir, LIBRARIES[0]))
    if machine not in MACHINES:
        raise WheelError(f"_hostcaps.pyd: PE machine {machine:#x} is not i386 or x86-64")
    platform, triplet = MACHINES[machine]
    for path in [os.path.join(package_dir, name) for name in LIBRARIES[1:]] + [
            os.path.join(bin_dir, name) for name in SCRIPTS]:
        if pe_machine(path) != machine:
            raise WheelError(f"{path} is built for another machine than _hostcaps.pyd")
    project = read_pyproject()
    version = package_version(package_dir, project)
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*([a-z0-9.+-]*)", version):
        raise WheelError(f"version {version!r} is not a wheel version")

    tag = f"{PYTHON_TAG}-{ABI_TAG}-{platform}"
    info = f"{NAME}-{version}.dist-info"
    files = []  # (archive name, bytes, executable)
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(os.listdir(package_dir)):
            path = os.path.join(package_dir, name)
            if not os.path.isfile(path):
                continue  # __pycache__ and the like
            if name in LIBRARIES:
                files.append((f"{NAME}/{name}", stripped(path, triplet, scratch), True))
            elif name.endswith(PYTHON_SUFFIXES) or name in DATA_FILES:
                with open(path, "rb") as f:
                    files.append((f"{NAME}/{name}", f.read(), False))
        for name in SCRIPTS:
            files.append((f"{NAME}-{version}.data/scripts/{name}",
                          stripped(os.path.join(bin_dir, name), triplet, scratch), name.endswith(".exe")))
    files.append((f"{info}/METADATA", metadata(version, project).encode("utf-8"), False))
    if os.path.exists(os.path.join(ROOT, "LICENSE")):
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            files.append((f"{info}/LICENSE", f.read(), False))
    wheel_text = f"Wheel-Version: 1.0\nGenerator: hostcaps windows_wheel.py\nRoot-Is-Purelib: false\nTag: {tag}\n"
    files.append((f"{info}/WHEEL", wheel_text.encode("ascii"), False))
    points = entry_points(project)
    if points:
        files.append((f"{info}/entry_points.txt", points.encode("utf-8"), False))
    record = "".join(f"{name},{record_hash(data)},{len(data)}\n" for name, data, _ in files)
    record += f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode("utf-8"), False))

    os.makedirs(dist_dir, exist_ok=True)
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    target = os.path.join(dist_dir, wheel_name)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, executable in files:
            entry = zipfile.ZipInfo(name, ZIP_TIME)
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    for old in os.listdir(dist_dir):
        if old != wheel_name and old.startswith(f"{NAME}-") and old.endswith(f"-{tag}.whl"):
            os.remove(os.path.join(dist_dir, old))
    partial = target + ".part"
    with open(partial, "wb") as f:
        f.write(buffer.getvalue())
    os.replace(partial, target)
    return target


def main(argv):
    parser = argparse.ArgumentParser(description="Makes the wheel of a Windows build from its package folder.")
    parser.add_argument("build_dir", nargs="?", default=os.path.join(ROOT, "build-windows-x86_64"))
    parser.add_argument("--package-dir", help="default: BUILD_DIR/python/hostcaps")
    parser.add_argument("--bin-dir", help="default: BUILD_DIR/bin")
    parser.add_argument("--dist-dir", help="default: BUILD_DIR/dist")
    args = parser.parse_args(argv)
    package_dir = args.package_dir or os.path.join(args.build_dir, "python", NAME)
    dist_dir = args.dist_dir or os.path.join(args.build_dir, "dist")
    try:
        print(build_wheel(package_dir, args.bin_dir or os.path.join(args.build_dir, "bin"), dist_dir))
    except (WheelError, OSError, subprocess.CalledProcessError) as error:
        print(f"windows_wheel.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
