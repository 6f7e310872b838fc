"""The wheel's build: setuptools runs the project's CMake build and takes the
package folder from its install rules (component "python": the extension
module, FeatProbe beside it, the Python sources, the stub and py.typed), the
programs pip puts on the PATH (component "scripts": hostcaps-report,
cpuid-replay and the probe library the report loads from beside itself) and
the man page hostcaps(1) (component "man", made by sphinx-build from
docs/man/hostcaps.md; HOSTCAPS_CMAKE_ARGS=-DHOSTCAPS_MAN_PAGE=OFF leaves it
out).

The metadata is in pyproject.toml; what is here is only what setuptools
cannot be told there: the native part and the stable-ABI tag of the wheel.

The CMake tree and setuptools' own build folders live in a temporary folder
that is removed afterwards: a build leaves nothing in the checkout, two
builds do not share state, and no path of the build tree ends up in the wheel
(a Release build, stripped on install). HOSTCAPS_CMAKE_ARGS adds options to
the configure step (split like a shell would); CMAKE_BUILD_PARALLEL_LEVEL
sets the number of jobs (default: every processor).
"""

import atexit
import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


def _interpreter_problem(implementation, version, executable, isolated_venv, lacking):
    """What keeps this interpreter from building the package, in one line,
    or None. implementation: sys.implementation.name; version: its
    (major, minor, micro); isolated_venv: a venv made without the system's
    packages; lacking: the build's modules it cannot import ("setuptools",
    "wheel")."""
    if implementation != "cpython" or tuple(version[:2]) < (3, 10):
        return ("hostcaps needs CPython 3.10 or later; %s is %s %s" %
                (executable, _IMPLEMENTATIONS.get(implementation, implementation),
                 ".".join(str(part) for part in version[:3])))
    if not lacking:
        return None
    missing = " and ".join("the %s package" % name for name in lacking)
    if isolated_venv:
        return ("hostcaps: %s cannot import %s: it is a venv made without the system's packages. Build "
                "the wheel with the system's interpreter and install the file (python3 -m build --wheel "
                "--no-isolation, then pip install dist/hostcaps-*.whl), or make the venv with "
                "--system-site-packages" % (executable, missing))
    return "hostcaps: %s is missing for %s: apt-get install %s, or pip install %s" % (
        missing, executable, " ".join("python3-" + name for name in lacking), " ".join(lacking))


# How _interpreter_problem names an implementation (sys.implementation.name).
_IMPLEMENTATIONS = {"cpython": "CPython", "pypy": "PyPy", "graalpy": "GraalPy", "ironpython": "IronPython"}


def _isolated_venv():
    """Whether this interpreter is a venv's made without the system's
    packages (pyvenv.cfg's include-system-site-packages false)."""
    if sys.prefix == getattr(sys, "base_prefix", sys.prefix):
        return False
    try:
        with open(os.path.join(sys.prefix, "pyvenv.cfg"), encoding="utf-8") as config:
            for line in config:
                key, _, value = line.partition("=")
                if key.strip() == "include-system-site-packages":
                    return value.strip().lower() != "true"
    except OSError:
        pass
    return True


# Building a wheel (and its metadata, which setuptools writes through the
# wheel package's command) needs setuptools and the wheel package: say in
# one line what this interpreter lacks and how to go on, not as an import
# error or an unknown command.
_NEEDED = ["setuptools"] + (["wheel"] if {"bdist_wheel", "dist_info"} & set(sys.argv[1:]) else [])
_PROBLEM = _interpreter_problem(sys.implementation.name, tuple(sys.version_info[:3]), sys.executable,
                                _isolated_venv(), [name for name in _NEEDED if importlib.util.find_spec(name) is None])
if _PROBLEM:
    raise SystemExit(_PROBLEM)

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
try:
    from setuptools.command.build_scripts import build_scripts
except ImportError:  # a setuptools without one of its own: its distutils' command
    from distutils.command.build_scripts import build_scripts
from setuptools.command.install_scripts import install_scripts

ROOT = os.path.dirname(os.path.abspath(__file__))
# The oldest Python whose stable ABI the module is built for (Py_LIMITED_API
# in CMakeLists.txt): the wheel's tag, cp310-abi3-<platform>.
LIMITED_API = "cp310"


# Trove classifiers (https://pypi.org/classifiers/), here rather than in
# pyproject.toml (see there); scripts/windows_wheel.py reads them from here.
# Trove has none for a processor architecture: the wheels' platform tags say
# it (linux_x86_64, linux_aarch64, win32, win_amd64).
CLASSIFIERS = [
    "Development Status :: 4 - Beta",
    "Environment :: Console",
    "Intended Audience :: Developers",
    "Intended Audience :: System Administrators",
    "License :: OSI Approved :: MIT License",
    "Operating System :: POSIX :: Linux",
    "Operating System :: Microsoft :: Windows",
    "Programming Language :: C++",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: 3 :: Only",
    "Programming Language :: Python :: 3.10",
    "Programming Language :: Python :: 3.11",
    "Programming Language :: Python :: 3.12",
    "Programming Language :: Python :: 3.13",
    "Programming Language :: Python :: Implementation :: CPython",
    "Topic :: System :: Hardware",
    "Topic :: System :: Monitoring",
    "Typing :: Typed",
]


_WORK = tempfile.mkdtemp(prefix="hostcaps-build-")
atexit.register(shutil.rmtree, _WORK, ignore_errors=True)
# What CMake installs for the wheel: hostcaps/, bin/ and share/man/.
_STAGE = os.path.join(_WORK, "stage")
# The native programs of the wheel's scripts, beside the probe library
# hostcaps-report loads (not a program: installed without the executable bit).
PROGRAMS = ["hostcaps-report", "cpuid-replay"]
_PROBE = "FeatProbe.so.1"
_MAN_PAGE = os.path.join(_STAGE, "share", "man", "man1", "hostcaps.1")
_CMAKE_ARGS = shlex.split(os.environ.get("HOSTCAPS_CMAKE_ARGS", ""))


def _man_page_wanted(cmake_args):
    """Whether the configure options leave the man page in: the last
    -DHOSTCAPS_MAN_PAGE[:TYPE]=VALUE decides, and only a false one of CMake's
    (OFF, 0, NO, FALSE, N, IGNORE) leaves it out."""
    wanted = True
    for argument in cmake_args:
        name, equals, value = argument.partition("=")
        if equals and name.split(":", 1)[0] == "-DHOSTCAPS_MAN_PAGE":
            wanted = value.upper() not in ("OFF", "0", "NO", "FALSE", "N", "IGNORE", "")
    return wanted


def _man_page_problem(sphinx_build, myst_missing):
    """What keeps the man page from being built, in one line, or None.
    sphinx_build: the sphinx-build found on the PATH, or None; myst_missing:
    whether the Python that runs it cannot import myst_parser."""
    fix = ("apt-get install python3-sphinx python3-myst-parser (or pip install sphinx myst-parser), or build "
           "without the man page: HOSTCAPS_CMAKE_ARGS=-DHOSTCAPS_MAN_PAGE=OFF")
    if sphinx_build is None:
        return "hostcaps: the man page is made by Sphinx with MyST, and there is no sphinx-build on the PATH: " + fix
    if myst_missing:
        return "hostcaps: the man page is made by Sphinx with MyST, and %s cannot import myst_parser: %s" % (
            sphinx_build, fix)
    return None


def _myst_missing(sphinx_build):
    """Whether the interpreter of sphinx-build's #! line cannot import
    myst_parser (False when that cannot be told: Sphinx then says it)."""
    try:
        with open(sphinx_build, "rb") as script:
            first = script.readline(4096).decode("utf-8", "replace")
        if not first.startswith("#!"):
            return False
        found = subprocess.run(shlex.split(first[2:]) + ["-c", "import myst_parser"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except (OSError, ValueError, subprocess.SubprocessError):
        return False
    return found.returncode != 0


_WITH_MAN_PAGE = _man_page_wanted(_CMAKE_ARGS)


def _cmake():
    found = shutil.which("cmake")
    if found:
        return found
    try:  # the cmake package from a package index, when it is installed
        import cmake  # type: ignore
        return os.path.join(cmake.CMAKE_BIN_DIR, "cmake")
    except ImportError:
        raise SystemExit("hostcaps: building the package needs CMake 3.20 or later, a C++17 compiler and "
                         "the Python headers (on Debian: apt-get install cmake g++ python3-dev)")


class NativePart(Extension):
    """The CMake-built part of the package: no sources for setuptools."""

    def __init__(self):
        super().__init__("hostcaps._hostcaps", sources=[], py_limited_api=True)


class build_cmake(build_ext):
    """Builds the module and the probe library with CMake and installs the
    package folder into setuptools' build folder."""

    def run(self):
        if self.inplace:
            raise SystemExit("hostcaps: no in-place (editable) build: the package folder of the checkout "
                             "holds the sources only. Build with CMake and use PYTHONPATH=build/python, or "
                             "pip install the checkout.")
        if _WITH_MAN_PAGE:
            sphinx_build = shutil.which("sphinx-build")
            problem = _man_page_problem(sphinx_build, sphinx_build is not None and _myst_missing(sphinx_build))
            if problem:
                raise SystemExit(problem)
        cmake = _cmake()
        tree = tempfile.mkdtemp(prefix="cmake-", dir=_WORK)
        stage = _STAGE
        configure = [cmake, "-S", ROOT, "-B", tree,
                     "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF",
                     "-DPython3_EXECUTABLE=" + sys.executable,
                     "-DHOSTCAPS_INSTALL_PYTHONDIR=.",
                     "-DCMAKE_INSTALL_BINDIR=bin",
                     "-DCMAKE_INSTALL_MANDIR=share/man",
                     "-DHOSTCAPS_MAN_PAGE=" + ("ON" if _WITH_MAN_PAGE else "OFF")]
        configure += _CMAKE_ARGS
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        targets = ["_hostcaps", "FeatProbe"] + PROGRAMS + (["hostcaps_man"] if _WITH_MAN_PAGE else [])
        commands = [configure, [cmake, "--build", tree, "--parallel", jobs, "--target"] + targets]
        for component in ["python", "scripts"] + (["man"] if _WITH_MAN_PAGE else []):
            commands.append([cmake, "--install", tree, "--prefix", stage, "--component", component, "--strip"])
        for command in commands:
            print("hostcaps: " + " ".join(shlex.quote(part) for part in command), flush=True)
            subprocess.run(command, check=True)
        package = os.path.join(self.build_lib, "hostcaps")
        os.makedirs(package, exist_ok=True)
        self._outputs = []
        source = os.path.join(stage, "hostcaps")
        for name in sorted(os.listdir(source)):
            target = os.path.join(package, name)
            shutil.copy2(os.path.join(source, name), target)
            self._outputs.append(target)

    def get_outputs(self):
        return list(getattr(self, "_outputs", []))


class build_programs(build_scripts):
    """The wheel's scripts: the native programs CMake installed (build_ext
    runs before), not scripts of the checkout to copy or rewrite."""

    def get_source_files(self):
        return []  # nothing of the checkout: the sdist takes the sources whole

    def run(self):
        self.mkpath(self.build_dir)
        for name in PROGRAMS + [_PROBE]:
            self.copy_file(os.path.join(_STAGE, "bin", name), os.path.join(self.build_dir, name))


class install_programs(install_scripts):
    """Installs the programs executable and the probe library beside them
    not (a library, not a command on the PATH)."""

    def run(self):
        super().run()
        for path in self.get_outputs():
            if os.path.basename(path) == _PROBE:
                os.chmod(path, 0o644)


def _long_description():
    """The README up to its marker: what the package is, its installation,
    the recipes, the commands and the surprises; the links into docs/, the
    development section and the layout stay in the checkout."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    return text.split("<!-- end of the package description -->", 1)[0].rstrip() + "\n"


setup(
    long_description=_long_description(),
    long_description_content_type="text/markdown",
    classifiers=CLASSIFIERS,
    ext_modules=[NativePart()],
    scripts=PROGRAMS,
    data_files=[("share/man/man1", [_MAN_PAGE])] if _WITH_MAN_PAGE else [],
    cmdclass={"build_ext": build_cmake, "build_scripts": build_programs, "install_scripts": install_programs},
    options={
        "build": {"build_base": os.path.join(_WORK, "build")},
        "egg_info": {"egg_base": _WORK},
        "bdist_wheel": {"py_limited_api": LIMITED_API},
    },
)
