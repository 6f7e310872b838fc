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

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# The oldest Python whose stable ABI the module is built for (Py_LIMITED_API
# in CMakeLists.txt): the wheel's tag, cp310-abi3-<platform>.
LIMITED_API = "cp310"

# Building a wheel (and its metadata, which setuptools writes through the
# wheel package's command) needs the wheel package, which an interpreter
# other than Debian's may lack: say so in one line, not as an unknown
# command.
if {"bdist_wheel", "dist_info"} & set(sys.argv[1:]) and importlib.util.find_spec("wheel") is None:
    raise SystemExit("hostcaps: the wheel package is missing: apt-get install python3-wheel, or pip install wheel")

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
    return text.split("<!-- The package's description ends here", 1)[0].rstrip() + "\n"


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
