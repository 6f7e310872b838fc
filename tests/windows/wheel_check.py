"""The Windows wheel, made by scripts/windows_wheel.py from a build's package
folder into a scratch folder, and checked.

Usage: wheel_check.py SOURCE_DIR BUILD_DIR POINTER_SIZE OBJDUMP -- EMULATOR...

- name and tags: hostcaps-<version>-cp310-abi3-win32.whl for a 4-byte
  pointer build, ...-win_amd64.whl for an 8-byte one, the version that of
  python/hostcaps/_version.py; WHEEL says Root-Is-Purelib: false and that
  one tag; METADATA names the package, the version, the license, the author,
  Requires-Python and setup.py's classifiers, and no address (the project
  has none yet), and the .dist-info holds LICENSE;
- contents: the package's Python files, py.typed, the stub, the report's
  JSON Schema, _hostcaps.pyd and FeatProbe.dll under hostcaps/, hostcaps-report.exe, cpuid-replay.exe and
  FeatProbe.dll under hostcaps-<version>.data/scripts/ (the programs with
  the executable bit), and the .dist-info, nothing else; no absolute or
  climbing names, and no file that holds the source or build folder's path
  (in UTF-8 or UTF-16);
- RECORD: one line for every other file, each with its size and its sha256
  (urlsafe base64 without padding), itself without a hash;
- the libraries: the machine of the tag, their code and data sections as
  built (only debug information stripped), the module's imports and exports
  as the build checks them; the wheel's programs, run under Wine from the
  folder of its scripts, say the version of _version.py, and its
  hostcaps-report.exe finds its FeatProbe.dll there (bCapability 1);
- pip installs it for its own platform, the programs among the scripts, and
  refuses it for the other one.
"""
import ast
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

PLATFORMS = {"4": "win32", "8": "win_amd64"}
MACHINES = {"win32": 0x014C, "win_amd64": 0x8664}
MODULE_IMPORTS = {"python3.dll", "kernel32.dll", "advapi32.dll", "msvcrt.dll"}
PROBE_IMPORTS = {"kernel32.dll", "msvcrt.dll"}
PROGRAMS = ("cpuid-replay.exe", "hostcaps-report.exe")
SCRIPTS = sorted(PROGRAMS + ("FeatProbe.dll",))

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def source_version(source_dir):
    with open(os.path.join(source_dir, "python", "hostcaps", "_version.py"), encoding="utf-8") as f:
        match = re.search(r'^__version__\s*=\s*"([^"]+)"', f.read(), re.M)
    return match.group(1)


def setup_classifiers(source_dir):
    with open(os.path.join(source_dir, "setup.py"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    (value,) = [node.value for node in tree.body if isinstance(node, ast.Assign)
                and getattr(node.targets[0], "id", "") == "CLASSIFIERS"]
    return ast.literal_eval(value)


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def pe_machine(data):
    offset = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[offset + 4:offset + 6], "little") if data[offset:offset + 4] == b"PE\0\0" else None


def objdump(tool, path):
    return subprocess.run([tool, "-p", "-h", path], check=True, capture_output=True, text=True).stdout


def sections(dump):
    """Name -> size of the sections that are not debug information."""
    found = {}
    for line in dump.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[0].isdigit() and fields[1].startswith("."):
            if not fields[1].startswith(".debug"):
                found[fields[1]] = int(fields[2], 16)
    return found


def imports_exports(dump):
    imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
    exports = []
    at = dump.find("[Ordinal/Name Pointer] Table")
    if at >= 0:
        exports = re.findall(r"^\t\[ *\d+\] (\S+)", dump[at:], re.M)
    return imports, exports


def check_record(archive, info):
    names = archive.namelist()
    lines = archive.read(f"{info}/RECORD").decode("utf-8").splitlines()
    listed = {}
    for line in lines:
        path, hash_text, size = line.rsplit(",", 2)
        check(path not in listed, f"RECORD lists {path} twice")
        listed[path] = (hash_text, size)
    check(listed.pop(f"{info}/RECORD", None) == ("", ""), "RECORD does not list itself without a hash")
    check(set(listed) == set(names) - {f"{info}/RECORD"}, f"RECORD lists {sorted(listed)}, the wheel holds {names}")
    for path, (hash_text, size) in listed.items():
        if path not in names:
            continue
        data = archive.read(path)
        check(hash_text == digest(data), f"RECORD hash of {path} is {hash_text}, the file's {digest(data)}")
        check(size == str(len(data)), f"RECORD size of {path} is {size}, the file's {len(data)}")


def check_libraries(archive, build_dir, platform, tool, emulator, scratch, scripts_dir, version):
    package = os.path.join(build_dir, "python", "hostcaps")
    for name, allowed, export in (("_hostcaps.pyd", MODULE_IMPORTS, ["PyInit__hostcaps"]),
                                  ("FeatProbe.dll", PROBE_IMPORTS, ["FeatProbe_Init"])):
        data = archive.read(f"hostcaps/{name}")
        check(pe_machine(data) == MACHINES[platform], f"{name}: PE machine {pe_machine(data)} is not {platform}'s")
        packed = os.path.join(scratch, name)
        with open(packed, "wb") as f:
            f.write(data)
        dump = objdump(tool, packed)
        built = objdump(tool, os.path.join(package, name))
        check(sections(dump) == sections(built),
              f"{name}: sections {sections(dump)} differ from the build's {sections(built)}")
        check(not any(s.startswith(".debug") for s in re.findall(r"^\s*\d+\s+(\S+)", dump, re.M)),
              f"{name} keeps debug sections")
        imports, exports = imports_exports(dump)
        check(imports <= allowed and imports, f"{name} imports {sorted(imports)}")
        check(exports == export, f"{name} exports {exports}")
    # The wheel's programs from the folder of its scripts, as pip lays them
    # out: the report loads the FeatProbe.dll beside it.
    scripts = os.path.join(scratch, "scripts")
    os.makedirs(scripts)
    for name in SCRIPTS:
        data = archive.read(f"{scripts_dir}/{name}")
        check(pe_machine(data) == MACHINES[platform], f"{name}: PE machine {pe_machine(data)} is not {platform}'s")
        with open(os.path.join(scripts, name), "wb") as f:
            f.write(data)
        check(not any(s.startswith(".debug") for s in re.findall(r"^\s*\d+\s+(\S+)", objdump(tool, f.name), re.M)),
              f"{name} keeps debug sections")
    for name in PROGRAMS:
        out = subprocess.run(emulator + [os.path.join(scripts, name), "--version"], capture_output=True, timeout=120)
        shown = out.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        check(out.returncode == 0 and shown == f"{name[:-4]} {version}\n", f"{name} --version: {out}")
    out = subprocess.run(emulator + [os.path.join(scripts, "hostcaps-report.exe"), "--json"],
                         capture_output=True, timeout=120)
    state = json.loads(out.stdout.decode("utf-8"))["classic"]["CPUState"] if out.returncode == 0 else {}
    check(state.get("bCapability") == 1, f"the wheel's FeatProbe.dll does not serve the report: {out}")


def check_pip(wheel, platform, scratch):
    env = dict(os.environ, PIP_ROOT_USER_ACTION="ignore", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_NO_INPUT="1", PYTHONDONTWRITEBYTECODE="1")
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True, env=env).returncode != 0:
        print("no pip: the install is not checked")
        return
    results = {}
    for target in PLATFORMS.values():
        results[target] = subprocess.run(
            [sys.executable, "-m", "pip", "install", "-q", "--no-index", "--no-deps", "--no-compile",
             "--only-binary=:all:", "--platform", target, "--python-version", "3.10", "--implementation", "cp",
             "--abi", "abi3", "--target", os.path.join(scratch, f"pip-{target}"), wheel],
            capture_output=True, text=True, env=env)
    mine = results[platform]
    check(mine.returncode == 0, f"pip does not install the wheel for {platform}: {mine.stderr}")
    installed = os.path.join(scratch, f"pip-{platform}", "hostcaps")
    check(os.path.isfile(os.path.join(installed, "_hostcaps.pyd")), "pip installed no _hostcaps.pyd")
    # pip's --target puts the scripts in bin/ (Scripts/ of an installation),
    # beside the hostcaps command it writes for the entry point.
    scripts = os.path.join(scratch, f"pip-{platform}", "bin")
    listed = sorted(os.listdir(scripts)) if os.path.isdir(scripts) else []
    check(listed == sorted(SCRIPTS + ["hostcaps"]), f"pip installed the scripts {listed}")
    for other, result in results.items():
        if other != platform:
            check(result.returncode != 0, f"pip installs the {platform} wheel for {other}")


def main(argv):
    split = argv.index("--")
    (source_dir, build_dir, pointer_size, tool), emulator = argv[:split], argv[split + 1:]
    platform = PLATFORMS[pointer_size]
    version = source_version(source_dir)
    with tempfile.TemporaryDirectory() as scratch:
        dist = os.path.join(scratch, "dist")
        made = subprocess.run([sys.executable, os.path.join(source_dir, "scripts", "windows_wheel.py"),
                               build_dir, "--dist-dir", dist], capture_output=True, text=True)
        if made.returncode != 0:
            print(made.stdout, made.stderr)
            return 1
        wheel = made.stdout.strip().splitlines()[-1]
        expected = f"hostcaps-{version}-cp310-abi3-{platform}.whl"
        check(os.listdir(dist) == [expected], f"dist holds {os.listdir(dist)}, not {expected}")
        check(os.path.basename(wheel) == expected, f"the script names {wheel}")
        info = f"hostcaps-{version}.dist-info"
        with zipfile.ZipFile(os.path.join(dist, expected)) as archive:
            names = archive.namelist()
            wheel_lines = archive.read(f"{info}/WHEEL").decode("ascii").splitlines()
            check("Root-Is-Purelib: false" in wheel_lines, f"WHEEL: {wheel_lines}")
            check([l for l in wheel_lines if l.startswith("Tag:")] == [f"Tag: cp310-abi3-{platform}"],
                  f"WHEEL tags: {wheel_lines}")
            check("Wheel-Version: 1.0" in wheel_lines, f"WHEEL: {wheel_lines}")
            head = archive.read(f"{info}/METADATA").decode("utf-8").split("\n\n", 1)[0].splitlines()
            check("Name: hostcaps" in head and f"Version: {version}" in head, f"METADATA: {head}")
            check("License: MIT" in head and any(l.startswith("Author: ") for l in head) and
                  "Requires-Python: >=3.10" in head, f"METADATA: {head}")
            check(not any(l.startswith(("Project-URL:", "Home-page:")) for l in head) and
                  "example" not in "\n".join(head), f"METADATA has an address: {head}")
            classifiers = [l[len("Classifier: "):] for l in head if l.startswith("Classifier: ")]
            check(classifiers == setup_classifiers(source_dir), f"METADATA classifiers: {classifiers}")
            check(archive.read(f"{info}/LICENSE").startswith(b"MIT License"), "no LICENSE in the .dist-info")

            package = sorted(n[len("hostcaps/"):] for n in names if n.startswith("hostcaps/"))
            sources = sorted(n for n in os.listdir(os.path.join(source_dir, "python", "hostcaps"))
                             if n.endswith((".py", ".pyi")) or n in ("py.typed", "report.schema.json"))
            check(package == sorted(sources + ["FeatProbe.dll", "_hostcaps.pyd"]), f"the package holds {package}")
            scripts_dir = f"hostcaps-{version}.data/scripts"
            scripts = sorted(n[len(scripts_dir) + 1:] for n in names if n.startswith(scripts_dir + "/"))
            check(scripts == SCRIPTS, f"the scripts are {scripts}")
            for name in scripts:
                mode = archive.getinfo(f"{scripts_dir}/{name}").external_attr >> 16
                check(bool(mode & 0o111) == (name in PROGRAMS), f"{name}: mode {mode:o}")
            for name in names:
                check(name.startswith(("hostcaps/", f"{info}/", scripts_dir + "/")) and not name.startswith("/") and
                      ".." not in name.split("/") and "\\" not in name and "__pycache__" not in name,
                      f"member {name}")
            paths = {os.path.realpath(source_dir), os.path.realpath(build_dir), os.path.abspath(build_dir)}
            for name in names:
                data = archive.read(name)
                for path in paths:
                    for encoded in (path.encode("utf-8"), path.encode("utf-16-le")):
                        check(encoded not in data, f"{name} holds the path {path}")
            check_record(archive, info)
            check_libraries(archive, build_dir, platform, tool, emulator, scratch, scripts_dir, version)
        check_pip(os.path.join(dist, expected), platform, scratch)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{expected}: {'ok' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
