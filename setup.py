"""The wheel's build: setuptools runs the project's CMake build and takes the
package folder from its install rules (component "python": the extension
module, FeatProbe beside it, the Python sources, the stub and py.typed).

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

ROOT = os.path.dirname(os.path.abspath(__file__))
# The oldest Python whose stable ABI the module is built for (Py_LIMITED_API
# in CMakeLists.txt): the wheel's tag, cp310-abi3-<platform>.
LIMITED_API = "cp310"


_WORK = tempfile.mkdtemp(prefix="hostcaps-build-")
atexit.register(shutil.rmtree, _WORK, ignore_errors=True)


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
        cmake = _cmake()
        tree = tempfile.mkdtemp(prefix="cmake-", dir=_WORK)
        stage = tempfile.mkdtemp(prefix="stage-", dir=_WORK)
        configure = [cmake, "-S", ROOT, "-B", tree,
                     "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF",
                     "-DPython3_EXECUTABLE=" + sys.executable,
                     "-DHOSTCAPS_INSTALL_PYTHONDIR=."]
        configure += shlex.split(os.environ.get("HOSTCAPS_CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        for command in (configure,
                        [cmake, "--build", tree, "--parallel", jobs, "--target", "_hostcaps", "FeatProbe"],
                        [cmake, "--install", tree, "--prefix", stage, "--component", "python", "--strip"]):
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


def _long_description():
    """The README up to its marker: the quick start, the use from Python and
    the command; installation, development and the layout stay in the
    checkout."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    return text.split("<!-- end of the package description -->", 1)[0].rstrip() + "\n"


setup(
    long_description=_long_description(),
    long_description_content_type="text/markdown",
    # Home-page, which `pip show` shows (pyproject.toml's [project.urls] are
    # Project-URL lines only).
    url="https://hostcaps.example/",
    ext_modules=[NativePart()],
    cmdclass={"build_ext": build_cmake},
    options={
        "build": {"build_base": os.path.join(_WORK, "build")},
        "egg_info": {"egg_base": _WORK},
        "bdist_wheel": {"py_limited_api": LIMITED_API},
    },
)
