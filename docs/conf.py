# Sphinx configuration of the hostcaps documentation: MyST Markdown pages,
# the API from the package's own docstrings (autodoc, against the built
# module: PYTHONPATH=<build>/python), the examples run as doctests, and the
# manual page hostcaps(1) from man/hostcaps.md.
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "_ext"))

# The pages document the built module. The man page alone (-t man_only, as
# the wheel's build makes it, before the module exists) needs only the
# version, read from the package's one place for it.
if not tags.has("man_only"):  # noqa: F821 (tags: given by Sphinx, -t among them)
    try:
        import hostcaps  # noqa: F401
    except ImportError as error:
        raise RuntimeError("the docs document the built module: build it (cmake --build BUILD) and run "
                           "sphinx-build with PYTHONPATH=BUILD/python (%s)" % error) from None
_VERSION_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "hostcaps", "_version.py")
with open(_VERSION_FILE, encoding="utf-8") as _file:
    release = version = re.search(r'^__version__ = "([^"]+)"', _file.read(), re.M).group(1)

project = "hostcaps"
author = "the hostcaps developers"
copyright = "the hostcaps developers"

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.doctest",
    "fieldtables",
]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build"]
myst_heading_anchors = 3
# Definition lists: the manual page's options.
myst_enable_extensions = ["deflist"]
# Quotes as written: the pages quote Python strings and command lines.
smartquotes = False

# autodoc: members in the order of the source, type hints in the signature
# of functions only (the field tables give the records' types).
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_default_options = {"members": True}

doctest_global_setup = "import hostcaps"
# The tests are the pages' doctest blocks; the ">>>" lines of a docstring
# are illustrations (their results depend on the machine).
doctest_test_doctest_blocks = ""

html_theme = "alabaster"
html_title = "hostcaps %s" % release
html_static_path = ["_static"]

man_pages = [("man/hostcaps", "hostcaps", "what this machine can do: processor, memory, clocks, temperatures, "
              "displays, GPUs, power and process usage", [], 1)]
